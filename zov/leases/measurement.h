#pragma once
// The room measurement's lease: the output its test signal plays on and until when.
// The daemon keeps one slot behind its own lock; the stimulus route writes it, POST
// /measure/stop, the phone controller's stop and a volume change end it, and the draft
// route and the output settings read it. Lock order: the Sweep Tune session slot and
// the phone measurement mailbox first, then this slot, then the store.
//
// The slot only decides whether a renewal may go on: the engine's own lease (1 s, or
// the capture deadline) stops the sound without the daemon's help, so no timer ends it.

#include <chrono>
#include <optional>
#include <string>

namespace zov::measure {

using LeaseClock = std::chrono::steady_clock;

struct Lease {
    std::string device;           // uid of the output the signal plays on
    LeaseClock::time_point until;  // live while now is before it
};

struct LeaseSlot {
    std::optional<Lease> lease;
    LeaseClock::time_point renewed_at{};  // when the last granted request arrived
    bool closing = false;  // the daemon shuts down; never cleared

    // A lease that is live at `now`, on any output (`device` none) or on that one.
    bool live(LeaseClock::time_point now, const std::optional<std::string>& device = std::nullopt) const {
        return lease && now < lease->until && (!device || lease->device == *device);
    }
};

}  // namespace zov::measure
