#pragma once
// The clipping report as the latch makes it, before the boost region is added: declared
// with its key table and written with the shared writer ("base/json/record_writer.h").

#include <cstdint>
#include <string_view>
#include <tuple>

#include "base/json/keys.h"

namespace zov::clipping {

struct Report {
    bool active = false;       // the latch is set
    std::uint64_t clipped = 0;  // the engine's clip count
    std::int64_t hold_ms = 0;   // how long the latch stays set after the count last rose
};

}  // namespace zov::clipping

KORVEL_KEYS(zov::clipping::Report, key("active", &T::active), key("clipped", &T::clipped), key("hold_ms", &T::hold_ms));
