#pragma once
// The daemon's settings file did not read at this start and it started from its backup:
// the "recovered_from_backup" member of the state. Declared once here with its key
// table; the daemon writes it with the shared writer ("base/json/record_writer.h"), keys
// sorted, and the application reads it with its own reader. A plain value; any thread.

#include <string>
#include <string_view>
#include <tuple>

#include "base/json/keys.h"

namespace korvel::state {

struct Recovered {
    std::string error;  // "<path of zov.json>: <reader's message>"
    std::string kept;   // where the damaged file was set aside
    friend bool operator==(const Recovered&, const Recovered&) = default;
};

}  // namespace korvel::state

KORVEL_KEYS(korvel::state::Recovered, key("error", &T::error), key("kept", &T::kept));
