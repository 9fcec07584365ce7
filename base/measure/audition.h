#pragma once
// The frequency region heard alone: the body of POST /audition, and the "audition"
// member of the state while one plays. Declared once here with its key table; the
// daemon reads it with its measurement reader and writes it with the shared writer
// ("base/json/record_writer.h"), keys sorted, and the application reads and writes it
// with its own. A plain value; any thread.

#include <string>
#include <string_view>
#include <tuple>

#include "base/json/keys.h"

namespace korvel::measure {

struct Audition {
    double frequency = 0.0;  // centre of the region in Hz
    double bandwidth = 0.0;  // width in octaves
    std::string owner;       // who may end it
    friend bool operator==(const Audition&, const Audition&) = default;
};

}  // namespace korvel::measure

KORVEL_KEYS(korvel::measure::Audition,
    key("frequency", &T::frequency), key("bandwidth", &T::bandwidth), key("owner", &T::owner));
