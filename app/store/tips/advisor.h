#pragma once
// Advice: the tips that fire for the preset being edited, turned into lines for the
// advice line under the graph (one per band a tip is about, by band, then the preset's
// peak warning) and into the one piece of advice the band inspector shows.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/store/tips/tip_state.h"

namespace korvel::app {

struct Advice {
    std::optional<int> band;
    std::string message;
    std::string detail;  // may be empty
    bool warns = false;
    bool operator==(const Advice&) const = default;
};

struct Advisor {
    using Respond = std::function<TipResponse(const TipState&)>;
    static std::vector<Advice> review(const TipState& state, const Respond& respond = TipResponse::of);
    // The advice for one band: (message, detail), none when no tip fires for it.
    static std::optional<std::pair<std::string, std::string>> tip(std::int64_t band, const TipState& state);
};

}  // namespace korvel::app
