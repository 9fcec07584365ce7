// Keep full volume in the running daemon: following the engine's output with the gain
// mover, and undoing what it raised on the way out.

#include "zov/gain/mover.h"
#include "zov/services/volume_service.h"
#include "zov/services/daemon_volume.h"
#include "zov/support/log.h"

namespace zov {

void VolumeService::move_gain() {
    const korvel::engine::Status now = *engine_.last_status.lock();
    std::optional<GainOutput> out;
    {
        auto held = store_.lock();
        out = gain_output(*held, now);
    }
    DaemonVolume hw(*this, store_, engine_);
    auto held = mover.lock();
    held->sync(hw, out);
}

bool VolumeService::prepare_handoff(const std::string& uid) {
    std::optional<gain_move::Moved> saved;
    {
        // A reader: a store write flushing to disk meanwhile does not hold the hand-off.
        auto held = store_.read();
        saved = gain_move::recorded(held->output(uid));
    }
    DaemonVolume hw(*this, store_, engine_);
    auto held = mover.lock();
    return held->prepare_handoff(hw, uid, saved);
}

void VolumeService::undo_gain_moves() {
    DaemonVolume hw(*this, store_, engine_);
    gain_move::QuitOutcome outcome = gain_move::QuitOutcome::NothingRaised;
    {
        auto held = mover.lock_even_poisoned();
        outcome = held->quit(hw);
    }
    if (auto line = gain_move::quit_line(outcome)) log::line(*line);
}

}  // namespace zov
