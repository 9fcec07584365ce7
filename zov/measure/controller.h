#pragma once
// The phone measurement controller's steps on a locked mailbox, given the instants they
// run at: the application's poll and report, the phone's command, heartbeat and stop,
// and the authorisation's expiry. The daemon's routes lock the mailbox, read the
// clocks, run a step and stop the test signal when a step says so.

#include <cstdint>
#include <variant>

#include "base/json_fwd.h"
#include "zov/measure/mailbox.h"
#include "zov/support/status_text.h"

namespace zov::phone_measure {

struct Clocks {
    Instant now;               // monotonic
    std::uint64_t stimulus_ns;  // the stimulus clock
};

using Answer = std::variant<korvel::json::Value, StatusText>;

// The authorisation's expiry: once the stimulus clock reaches its end, a "stop" is
// issued, the phase becomes "stopping" with the error that says why. Whether it
// expired (the caller then stops the test signal).
bool expire(Mailbox& box, std::uint64_t now_ns);

// GET /measure/controller/next: records the poll and hands out the pending command
// once: {"generation", "sequence", "command" (or null)}.
korvel::json::Value next(Mailbox& box, Instant now);

// POST /measure/controller: the checks in order, then the command is issued; the
// state document, or the refusal.
Answer command(Mailbox& box, const Request& request, Clocks at);

// POST /measure/controller/heartbeat: keeps the phone's authorisation 3 s more.
Answer heartbeat(Mailbox& box, const Heartbeat& beat, Clocks at);

// POST /measure/controller/report, after `valid`: a report of the current generation
// with a higher sequence replaces the kept one (raising the revision when it changes
// more than the sequence; dropping the authorisation when its phase is at rest); any
// other is ignored. The state document.
korvel::json::Value take_report(Mailbox& box, Report report, Instant now);

// POST /measure/controller/stop: issues "stop" (not confirmed, one click) and the phase
// becomes "stopping". The state document; the caller stops the test signal.
korvel::json::Value stop(Mailbox& box, Clocks at);

// Whether a phone-driven stimulus request of `generation` may go on: it is the current
// generation, the phase is "starting", "measuring" or "verifying", the application
// polled within 2 s and a phone authorisation is held.
bool serves_stimulus(const Mailbox& box, std::uint64_t generation, Instant now);

// A run authorisation as the phone sends it: exactly 32 characters 0-9 or a-f.
bool well_formed_token(const std::optional<std::string>& token);

}  // namespace zov::phone_measure
