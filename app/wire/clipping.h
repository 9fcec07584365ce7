#pragma once
// The daemon's clipping report: in the GET /state reply and as the "clipping" event.
// The store skips a report equal to the one it holds.

#include <cstdint>
#include <optional>
#include <string>

#include "app/json/keys.h"

namespace korvel::app {

// The loudest boost of the chain, which the graph marks as the likely cause.
struct BoostRegion {
    double peakHz = 0;
    double loHz = 0;
    double hiHz = 0;
    double peakDb = 0;
    std::string source;  // the plugin id of the stage that boosts
    bool operator==(const BoostRegion&) const = default;
};

struct Clipping {
    std::int64_t clipped = 0;            // the engine's clip counter
    std::optional<bool> active;          // clipping now (the daemon's latch)
    std::optional<std::int64_t> holdMs;  // how long the latch stays set after a clip
    std::optional<BoostRegion> region;
    bool operator==(const Clipping&) const = default;
};

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(BoostRegion,
    key("peak_hz", &T::peakHz), key("lo_hz", &T::loHz), key("hi_hz", &T::hiHz), key("peak_db", &T::peakDb),
    key("source", &T::source));
KORVEL_APP_KEYS(Clipping,
    key("clipped", &T::clipped), key("active", &T::active), key("hold_ms", &T::holdMs), key("region", &T::region));

// Their readers and writers are compiled once, in clipping.cpp.
extern template struct RecordCoding<BoostRegion>;
extern template struct RecordCoding<Clipping>;

}  // namespace korvel::app::json
