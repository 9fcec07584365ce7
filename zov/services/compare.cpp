// Compare: the chain plays a posted version of the preset playing in its place, held
// by a short lease the client renews. Memory only: no revision, no event. And the
// selection hold: what was playing when the user last chose a preset by hand.

#include "zov/engine/control.h"
#include "zov/services/daemon.h"

namespace zov {

namespace {

// The id compare must match: the draft's when there is one, else what plays.
const std::string& playing_id(const Store& store) { return store.draft ? store.draft->id : store.playing().id; }

}  // namespace

Routed Daemon::set_compare(std::optional<NamedPreset> preset) {
    auto held = store.lock();
    if (preset) {
        if (preset->id != playing_id(*held)) return StatusText{409, quoted_id(preset->id) + " isn't the preset playing"};
        held->stand_in = std::move(preset);
    } else {
        *compare_lease.lock() = std::nullopt;
        if (!held->stand_in) return held->state();
        held->stand_in.reset();
    }
    korvel::json::Value reply = held->state();
    held.release();
    if (plan_and_hand) plan_and_hand();
    return reply;
}

void Daemon::renew_compare_lease(std::chrono::steady_clock::time_point now) {
    *compare_lease.lock() = now + kCompareLease;
}

bool Daemon::compare_lapsed(std::chrono::steady_clock::time_point now) {
    {
        auto deadline = compare_lease.lock();
        if (!*deadline || **deadline > now) return false;
    }
    set_compare(std::nullopt);
    return true;
}

std::pair<std::optional<korvel::json::Value>, std::uint64_t> Daemon::hold_selection() {
    auto hold = selection_hold.lock();
    ++hold->count;
    std::optional<korvel::json::Value> now;
    if (playing_now) now = playing_now();
    std::optional<korvel::json::Value> before = std::exchange(hold->held, std::move(now));
    return {std::move(before), hold->count};
}

}  // namespace zov
