#pragma once
// The phone measurement mailbox: the one place where the daemon keeps a phone-driven
// room measurement. The phone reads its state and sends commands and heartbeats; the computer
// application polls it for the next command and posts reports. The daemon owns one,
// behind one lock, never persisted.
//
// `revision` counts what the phone sees (every issued command, every report that
// changes more than its sequence, every change of `available`); `generation` counts
// commands, and the report always carries the current one.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json_fwd.h"
#include "zov/measure/phone_records.h"

namespace zov::phone_measure {

using Instant = std::chrono::steady_clock::time_point;

// The run authorisation of the phone that started or verified the current run; times
// on the stimulus clock.
struct Authorization {
    std::string token;            // 32 characters 0-9 a-f
    std::uint64_t expires_ns = 0;  // lapses here unless a heartbeat moves it
    std::uint64_t confirm_by_ns = 0;  // the run's first test signal must start before it
};

// How long the application has to act on a command. (How long a phone's authorisation
// lasts after its command or heartbeat is the pacing's `measure_authorization`.)
inline constexpr std::uint64_t kCommandNs = 2'000'000'000;

struct Mailbox {
    Report report;  // phase "idle", level_db -120, the rest empty
    std::optional<Authorization> authorization;
    std::optional<Command> pending;  // not fetched yet
    std::optional<Instant> last_poll;
    std::optional<Instant> last_action;
    std::uint64_t revision = 0;
    std::uint64_t generation = 0;
    bool available = false;  // as the last state document showed it

    // A fresh mailbox whose revision is the wall clock's milliseconds since the Unix
    // epoch (0 before it).
    static Mailbox make(std::chrono::system_clock::time_point wall);

    // Starts a new generation with a command, replacing an unfetched one: drops the
    // authorisation, raises revision and generation, moves the report to the new
    // generation with sequence 0 and no error, and leaves the command with the deadline
    // `now_ns` + 2 s. The caller sets the phase that follows.
    void issue(std::string action, std::optional<std::string> input_uid, bool confirmed, bool one_click,
               std::uint64_t now_ns);

    // The state the phone reads: the report without "sequence", with "revision" and
    // "available" (the application polled less than 2 whole seconds before `now`); a
    // change of "available" raises the revision first. Records the revision for the
    // reply's header unless one is recorded already.
    korvel::json::Value state(Instant now);
};

// Whether the application polled within the last 2 s: the whole seconds since its last
// poll are at most 1.
bool polled_recently(const std::optional<Instant>& last_poll, Instant now);

}  // namespace zov::phone_measure
