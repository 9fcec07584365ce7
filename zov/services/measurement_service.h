#pragma once
// The measurement service: the room measurement's test signal, its lease
// (leases/measurement.h) behind its own lock, the phone measurement controller's
// mailbox, the room fit, auditions (one frequency region heard alone), and the end of
// measuring that a volume or output change asks for. The test signal's routes are
// routes/measure.cpp, the controller's routes/phone_measure.cpp, the auditions'
// routes/audition.cpp.
//
// Lock order: the Sweep Tune session slot, then the mailbox, then the lease slot, then
// the store; the engine's status and handle locks are taken one at a time inside.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "zov/http/reply.h"
#include "zov/leases/measurement.h"
#include "zov/measure/audition.h"
#include "zov/measure/mailbox.h"
#include "zov/measure/room_fit.h"
#include "zov/measure/stimulus_request.h"
#include "zov/services/engine_service.h"
#include "zov/services/plugin_service.h"
#include "zov/services/store_service.h"
#include "zov/support/channel.h"
#include "zov/support/poison_lock.h"

namespace zov {

class MeasurementService {
public:
    MeasurementService(StoreService& store, EngineService& engine, PluginService& plugins)
        : store_(store), engine_(engine), plugins_(plugins) {}
    MeasurementService(const MeasurementService&) = delete;
    MeasurementService& operator=(const MeasurementService&) = delete;

    // The measurement slot: the stimulus lease and whether the daemon is closing.
    PoisonLock<measure::LeaseSlot>::Guard lock() { return slot_.lock(); }
    // Stops any measurement sound (a Sweep Tune or sound-check tone first) and answers
    // the slot still locked, so that nothing starts one before the caller's volume
    // change is done.
    PoisonLock<measure::LeaseSlot>::Guard end_measuring();

    // POST /measure/stimulus: the checks in order, then the engine plays (or keeps
    // playing) the test signal and the lease moves. {"device", "level_db", "lease_ms"}.
    Routed stimulate(const measure::StimulusRequest& request);
    // The engine hand-off of `stimulate`: raises `stop_epoch`, then a capture lease
    // ending at `deadline_ns`, a renewal or a start of 1 s. The engine's refusal.
    //
    // A capture start that finds the output at rest wakes it, and waits (at most
    // `kWakeWithin`) for the engine to play there: its lease then starts when it is
    // granted, as long as it was asked for, and `deadline_ns` moves with it (never past
    // `latest_ns`).
    std::optional<StatusText> engine_stimulate(const std::string& device, double level_db, bool renew,
                                               std::optional<std::uint64_t>& deadline_ns,
                                               std::uint64_t latest_ns = UINT64_MAX);
    // How long a capture start waits for an output it woke: a suspended sink's device
    // opens within a few hundred milliseconds.
    static constexpr std::chrono::milliseconds kWakeWithin{1500};
    // Ends the lease and the engine's test signal; `closing` (the way out) refuses every
    // later start. Always {"device": null, "level_db": null, "lease_ms": 1000}.
    korvel::json::Value stop_stimulus(bool closing);
    // POST /measure/fit: a bounded grid goes to the "personal-autoeq" plugin, whose
    // reply is the answer.
    Routed room_fit(const room_fit::RoomFitRequest& request);

    // The phone measurement controller's mailbox. Taken before the lease slot, and held
    // by a phone-driven stimulus request to its end.
    PoisonLock<phone_measure::Mailbox> mailbox{phone_measure::Mailbox::make(std::chrono::system_clock::now())};
    // The controller's routes. Each locks the mailbox for its whole run and, but for
    // the stop, lets a lapsed phone authorisation expire first.
    korvel::json::Value controller_next();
    korvel::json::Value controller_state();
    Routed controller_command(const phone_measure::Request& request);
    Routed controller_heartbeat(const phone_measure::Heartbeat& beat);
    Routed controller_report(phone_measure::Report report);
    korvel::json::Value controller_stop();
    // The authorisation's expiry on the locked mailbox; stops the test signal when the
    // phone's authorisation lapsed.
    void controller_expire(phone_measure::Mailbox& box);

    // --- auditions (routes/audition.cpp) ---
    // The band being auditioned, who asked for it and when its lease ends; none while
    // no audition runs. Taken after the store lock, never with another of the daemon's
    // locks.
    struct RunningAudition {
        Audition band;
        std::string owner;
        std::chrono::steady_clock::time_point until;
    };
    mutable PoisonLock<std::optional<RunningAudition>> audition_slot;
    // Ends the running audition, if any.
    void end_audition() { audition_slot.lock()->reset(); }
    // POST /audition: the region plays alone for 10 s, replacing any other audition;
    // the published state.
    Routed audition(const measure::Audition& request);
    // DELETE /audition: ends the audition when `owner` holds it; the state.
    korvel::json::Value end_audition(const std::string& owner);
    // Ends the audition when its lease ended at `now`; whether it did. Takes the store,
    // then the audition slot.
    bool audition_lapse(std::chrono::steady_clock::time_point now);
    // The "audition-lease" thread's body: sleeps until the audition's lease end (until
    // one starts, without one) and lapses it, until the daemon stops.
    void audition_worker();
    // Wakes the "audition-lease" thread: an audition started.
    Channel<Nudge> audition_started;

private:
    PoisonLock<measure::LeaseSlot> slot_;
    StoreService& store_;
    EngineService& engine_;
    PluginService& plugins_;
};

}  // namespace zov
