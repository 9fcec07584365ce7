// Keep full volume in the running daemon: following the engine's output with the gain
// mover, and undoing what it raised on the way out.

#include "zov/gain/mover.h"
#include "zov/services/daemon.h"
#include "zov/services/daemon_volume.h"
#include "zov/support/log.h"

namespace zov {

void Daemon::move_gain() {
    const korvel::engine::Status now = *engine.last_status.lock();
    std::optional<GainOutput> out;
    {
        auto held = store.lock();
        out = gain_output(*held, now);
    }
    DaemonVolume hw(*this);
    auto held = mover.lock();
    held->sync(hw, out);
}

bool Daemon::prepare_handoff(const std::string& uid) {
    std::optional<gain_move::Moved> saved;
    {
        auto held = store.lock();
        saved = gain_move::recorded(held->output(uid));
    }
    DaemonVolume hw(*this);
    auto held = mover.lock();
    return held->prepare_handoff(hw, uid, saved);
}

void Daemon::undo_gain_moves() {
    DaemonVolume hw(*this);
    gain_move::QuitOutcome outcome = gain_move::QuitOutcome::NothingRaised;
    {
        auto held = mover.lock_even_poisoned();
        outcome = held->quit(hw);
    }
    if (auto line = gain_move::quit_line(outcome)) log::line(*line);
}

}  // namespace zov
