// The selection hold: what was playing when the user last chose a preset by hand, for
// the per-track overlays to tell a choice made for this track from an older one.

#include <utility>

#include "zov/services/now_playing_service.h"

namespace zov {

std::pair<std::optional<now_playing::State>, std::uint64_t> NowPlayingService::hold_selection() {
    auto hold = selection_hold.lock();
    ++hold->count;
    std::optional<now_playing::State> before = std::exchange(hold->held, playback_.playing_state());
    return {std::move(before), hold->count};
}

void NowPlayingService::undo_hold(std::pair<std::optional<now_playing::State>, std::uint64_t> taken) {
    auto hold = selection_hold.lock();
    if (hold->count != taken.second) return;  // a newer hold stays
    hold->held = std::move(taken.first);
    ++hold->count;
}

}  // namespace zov
