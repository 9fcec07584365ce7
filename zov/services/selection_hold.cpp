// The selection hold: what was playing when the user last chose a preset by hand, for
// the per-track overlays to tell a choice made for this track from an older one.

#include <utility>

#include "zov/services/daemon.h"

namespace zov {

std::pair<std::optional<korvel::json::Value>, std::uint64_t> Daemon::hold_selection() {
    auto hold = selection_hold.lock();
    ++hold->count;
    std::optional<korvel::json::Value> now;
    if (playing_now) now = playing_now();
    std::optional<korvel::json::Value> before = std::exchange(hold->held, std::move(now));
    return {std::move(before), hold->count};
}

}  // namespace zov
