#pragma once
// What the supervisor loop and the handle ask of the engine proper: observing an
// output, the reconcile that keeps, retunes, rebuilds or stops the engine, the apps
// pass, following a rate switch, refreshing a chain the IO procedure did not take,
// the audio watch and the teardown. The loop decides when; this decides what.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "eq-macos/engine/engine.h"
#include "eq-macos/support/error.h"
#include "eq-macos/volume/volume.h"
#include "platform/audio/clock.h"
#include "platform/audio/types.h"

namespace korvel::engine {

class Supervised;

// What the supervisor learns of one output device.
struct OutputObservation {
    std::optional<std::string> uid;  // none when unreadable
    VolumeReading reading;           // keeps its failure
    Transport transport = Transport::Other;  // other when unreadable
};

// What the reconcile pass hands to `Supervised::apply`: its latest look at the
// default output and at the running engine's aggregate.
struct Observation {
    // The running aggregate's nominal rate, as just read (none without an engine or
    // when unreadable).
    std::optional<double> aggregate_rate;
    // The running aggregate's input streams, as just read; none without an engine.
    std::optional<Result<std::vector<Input>>> inputs;
    std::vector<double> available_rates;  // the rates the output offers
    std::optional<std::string> uid;       // the default output's UID; none when unreadable
    // Its volume reading (with its sequence number); none without an output.
    std::optional<VolumeReading> reading;
    // The default output device with its nominal rate (none when that could not be
    // read), or the failure {"find default output device", status}.
    std::variant<std::pair<audio::ObjectId, std::optional<double>>, Error> output;
    bool alive = true;  // the running engine's output and aggregate devices are alive
    bool dac = false;   // the output can be switched between rates
    Transport transport = Transport::Other;  // the output's transport kind; other when unreadable
    // The sentence that names the program holding the output for itself; none when free.
    std::optional<std::string> held;
    // The sentence that names the players the session manager left linked to nothing;
    // none while every one is linked.
    std::optional<std::string> unlinked;

    // The default output device, when one was found.
    std::optional<audio::ObjectId> device() const {
        if (const auto* found = std::get_if<0>(&output)) return found->first;
        return std::nullopt;
    }
    // Its nominal rate, when it was found and read.
    std::optional<double> output_rate() const {
        if (const auto* found = std::get_if<0>(&output)) return found->second;
        return std::nullopt;
    }
};

class EngineWork {
public:
    virtual ~EngineWork() = default;

    // Supervisor thread: the UID, a consistent volume reading and the transport.
    virtual OutputObservation observe(audio::ObjectId device) = 0;
    // Supervisor thread, after an audio-server restart: forget the watched output
    // and the tracked processes without removing their listeners.
    virtual void forget_after_restart() = 0;
    // Supervisor thread: the reconcile proper (watch the output, scan processes,
    // decide and act on the running engine, place the apps, publish).
    virtual void apply(const Observation& observation) = 0;
    // Supervisor thread: the apps pass; true when it needs a reconcile.
    virtual bool apps_pass() = 0;
    // Supervisor thread: follow a rate switch (or end a hush that ran out).
    virtual void follow_switch(audio::Instant now) = 0;
    // Supervisor thread: refresh a chain that the IO procedure did not adopt.
    virtual void refresh_chain() = 0;
    // Supervisor thread: how long the followed rate switch lets the loop sleep.
    virtual std::optional<audio::Nanos> switch_wait(audio::Instant now) = 0;
    // Supervisor thread: an engine runs and the chain last handed over does not
    // play yet.
    virtual bool handoff_pending() = 0;
    // Supervisor thread: the running engine is silenced on its output for a change of
    // output that is not made yet.
    virtual bool silenced_for_change() = 0;
    // Audio-watch thread, every 250 ms while something is under way, else when due.
    virtual void look_at_audio() = 0;
    virtual void refresh_stimulus() = 0;
    // Audio-watch thread: nothing is left to look at until something wakes the
    // watch: no engine, or one whose output calls no cycles (a hand-off waits for
    // them), with nothing playing, no rate switch under way, no hand-off left for
    // the daemon to release, no test signal and no quiet engine to let go.
    virtual bool at_rest() = 0;
    // Audio-watch thread, after a look that did not find it at rest: while the engine
    // plays steadily with nothing under way (no hand-off, rate switch, test signal,
    // woken output, lingering engine, pair to collect or latency to tell), the moment
    // the watch must look again: the next health report, or when a stall could first
    // be declared. None while something is under way: the watch looks every 250 ms.
    virtual std::optional<audio::Instant> steady_until() = 0;
    // Any thread: the running engine's live fault count (0 without one), read under
    // the engine lock.
    virtual std::uint64_t live_faults() = 0;
    // The thread that stops the handle, after both engine threads ended: stop
    // listening on the output, forget the processes, tear the engine down.
    virtual void teardown() = 0;
};

}  // namespace korvel::engine
