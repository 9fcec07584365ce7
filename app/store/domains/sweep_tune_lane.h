#pragma once
// `SweepTuneLane`: what the marks and the result of a Sweep Tune session reach of it: the
// session as the windows see it, its document and the tone's frequency, the lane and the
// requests sent in it, the mark queued behind a busy lane, the note, the renewal in flight
// and the session's own jobs. The session implements it and hands it to the two parts it
// owns; nobody else holds it. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/client/zov_client.h"
#include "app/runtime/task.h"
#include "app/store/domains/sweep_tune_reply.h"
#include "app/store/sources/sweep_tune_view.h"
#include "app/wire/output_profile.h"
#include "app/wire/sweep_tune.h"

namespace korvel::app {

class SweepTuneLane {
public:
    // The session as the windows see it: the requests the marks make go through it.
    virtual SweepTuneView& view() = 0;
    virtual const std::optional<SweepTuneState>& state() const = 0;
    // The tone's frequency as last asked for (Hz).
    virtual double frequency() const = 0;
    virtual bool laneTaken() const = 0;
    virtual bool inLane(SweepTuneView::Lane in) const = 0;
    // The mark waits for the lane and is sent once it is free (the latest wins).
    virtual void queueMark(SweepTuneKind kind, double hz) = 0;
    virtual void changed() = 0;
    // Runs `task` as one of the session's jobs, which end with it.
    virtual void spawnHere(Task<void> task) = 0;
    // The sequence number of the next owned request.
    virtual std::int64_t next() = 0;
    virtual ZovClient& client() = 0;
    virtual void stopRenewal() = 0;
    // The body of an owned request; throws when there is no session of this computer's.
    virtual json::Value owned(std::optional<SweepTuneCommand> command, bool revision) const = 0;
    virtual void setNote(std::optional<std::string> note) = 0;
    // Runs the save in a lane of its own (none when the lane was taken).
    virtual Task<std::optional<SweepTuneReply<SweepTuneSaved>>> admitSave(
        std::function<Task<SweepTuneReply<SweepTuneSaved>>(SweepTuneView::Lane)> body) = 0;
    // The save, which ends the session, and the use, bound to none.
    virtual Task<SweepTuneReply<SweepTuneSaved>> sendSave(std::function<Task<SweepTuneSaved>()> op, SweepTuneView::Lane in) = 0;
    virtual Task<SweepTuneReply<OutputProfile>> sendUse(std::function<Task<OutputProfile>()> op, SweepTuneView::Lane in) = 0;

protected:
    ~SweepTuneLane() = default;
};

}  // namespace korvel::app
