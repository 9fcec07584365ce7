#pragma once
// Following one switch of the output device to another sample rate: the engine stays
// muted while the device and the engine settle at the new rate, and the sound fades
// back in once the IO procedure has run for 300 ms at the rate without a restart, a
// sample-time jump or a gap of 200 ms; or after a bounded time (3 s from the request,
// or 3 s of an app writing without the IO being called), when the switch is given up
// and, if the device did take the rate, the user is told.
//
// Threads: the record lives in the supervisor state's `rate_switch` field and is used
// only under that lock (the supervisor thread, the audio watch and the daemon's rate
// thread). Every line goes to standard error with the log stamp.

#include <cstdint>
#include <optional>
#include <string>

#include "eq-macos/engine/rates.h"
#include "platform/audio/clock.h"
#include "platform/audio/types.h"

namespace korvel::engine::switching {

using namespace std::chrono_literals;

inline constexpr audio::Nanos kSteadyFor = 300ms;    // IO calls without trouble before fading in
inline constexpr audio::Nanos kStallGap = 200ms;     // no IO call for this long is a stall
inline constexpr audio::Nanos kWindow = 3s;          // a switch not steady by then is given up
inline constexpr audio::Nanos kWriterWait = 3s;      // how long a fade-in without proof waits
inline constexpr audio::Nanos kPoll = 100ms;         // longest supervisor wait while watching

// The progress of a switch.
struct Phase {
    enum class Kind : std::uint8_t {
        Watching,  // muted; waiting for the engine to run steadily at the rate
        Unproven,  // faded in without proof that audio flows
        Done,      // over; the record goes at the next look
    };
    Kind kind = Kind::Watching;
    audio::Instant since{};                 // Unproven: when it faded in on the writer-wait
    std::optional<audio::Instant> writer;   // Unproven: when an app was first seen writing after that
};

// What the switch reads of the running engine, under the engine lock.
struct Snapshot {
    double rate = 0;
    double last_jump = 0;  // frames of the last sample-time jump
    audio::ObjectId device = 0;
    std::uint32_t jumps = 0;
    std::uint32_t timed_cycles = 0;
};

// What the supervisor looks at for `Switch::next`.
struct Look {
    std::optional<double> dac_rate;        // the default output's nominal rate
    std::optional<double> aggregate_rate;  // the engine's aggregate's nominal rate
    std::optional<Snapshot> engine;
    std::optional<audio::ObjectId> output;  // the default output device
    bool processing = false;                // the engine wanted plays a chain
    bool writing = false;                   // an app writes
};

class Switch {
public:
    // Starts following a switch of `device` to `rate_hz`, asked at `asked`.
    Switch(audio::ObjectId device, audio::Instant asked, double rate_hz);

    // An engine started running on `device` at `rate_hz`.
    void started(audio::ObjectId device, audio::Instant now, double rate_hz);
    // Looks at the running engine.
    void observe(const Snapshot& engine, audio::Instant now);
    // The supervisor's look while the switch is followed; true when the user must be
    // told that the switch did not take cleanly.
    bool next(audio::Instant now, const Look& look);
    // Fades in (once); true the first time.
    bool fade_in(audio::Instant now);
    // Ends the switch without proof; true when the user must be told.
    bool give_up(audio::Instant now, const Look& look, const std::string& reason);
    // A request for another rate ends the switch.
    void cancel(audio::Instant now);
    // Writes one switch line.
    void say(audio::Instant now, const std::string& message) const;
    // "korvel: switch to 44100 Hz +12 ms: ": the head of the lines the reconcile and
    // the apps pass write while the switch is followed.
    std::string head(audio::Instant now) const;

    // Steady: watching, and the IO procedure ran long enough at the rate. An IO
    // procedure that is stalled now is never steady, however long ago the stall began.
    bool steady_by(audio::Instant now) const {
        return phase.kind == Phase::Kind::Watching && due && now >= *due && !stalled;
    }
    // How long the supervisor may sleep while this switch is followed.
    std::optional<audio::Nanos> wait(audio::Instant now) const;

    audio::Instant started_at;
    audio::Instant last_io;
    std::optional<audio::Instant> due;
    std::optional<audio::Instant> ran_at;
    Phase phase;
    double rate;
    audio::ObjectId device;
    std::uint32_t jumps_seen = 0;
    std::uint32_t cycles_seen = 0;
    std::uint32_t stalls = 0;
    bool stalled = false;
    bool faded = false;

private:
    void runs_at_rate(audio::Instant now, std::uint32_t jumps, std::uint32_t cycles);
    std::string phase_text() const;
    std::int64_t ms_since(audio::Instant then, audio::Instant now) const;
};

}  // namespace korvel::engine::switching
