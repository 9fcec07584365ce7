/*
 * Decides, from engine counters handed in at each look, when a muted rate switch may sound again
 * or must be abandoned. Nothing here touches the device or the gain: results come back as return
 * values and as the phase, and the caller acts on them. A start or a first look at the wanted rate
 * sets the deadline `due`, and later restarts and stalls push it back. `next` takes in the newest
 * counters through `observe` before it judges, while `fade_in` records that the sound returned.
 * Done is final for the phase; no method leaves it.
 */
#include "eq-macos/supervisor/switch.h"

#include <algorithm>
#include <cstdio>

#include "eq-macos/support/log.h"

namespace korvel::engine::switching {

namespace {

std::string optional_rate(const std::optional<double>& rate) {
    return rate ? "Some(" + rate_text(*rate) + ")" : "None";
}

Phase done_phase() { return Phase{Phase::Kind::Done, {}, std::nullopt}; }

// Keeps a deadline from moving backwards: an unset one takes the new time, a set one only grows.
audio::Instant later(const std::optional<audio::Instant>& a, audio::Instant b) { return a ? std::max(*a, b) : b; }

}  // namespace

Switch::Switch(audio::ObjectId device_, audio::Instant asked, double rate_hz)
    : started_at(asked), last_io(asked), rate(rate_hz), device(device_) {}

// Whole milliseconds, cut off rather than rounded, and 0 when `then` lies after `now`.
std::int64_t Switch::ms_since(audio::Instant then, audio::Instant now) const {
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count());
}

void Switch::say(audio::Instant now, const std::string& message) const {
    log::line("korvel: switch to " + rate_text(rate) + " Hz (device " + std::to_string(device) + ") +" +
              std::to_string(ms_since(started_at, now)) + " ms: " + message);
}

std::string Switch::head(audio::Instant now) const {
    return "korvel: switch to " + rate_text(rate) + " Hz +" + std::to_string(ms_since(started_at, now)) + " ms: ";
}

std::string Switch::phase_text() const {
    switch (phase.kind) {
    case Phase::Kind::Watching: return "Watching";
    case Phase::Kind::Done: return "Done";
    case Phase::Kind::Unproven: break;
    }
    const std::string writer =
        phase.writer ? "Some(+" + std::to_string(ms_since(started_at, *phase.writer)) + " ms)" : "None";
    return "Unproven { since: +" + std::to_string(ms_since(started_at, phase.since)) + " ms, writer: " + writer + " }";
}

// Starts the steady period and the counters' baseline together, so only what changes after this
// moment counts as a call or a restart. Running at the rate 400 ms after the request gives a `due`
// of 700 ms.
void Switch::runs_at_rate(audio::Instant now, std::uint32_t jumps, std::uint32_t cycles) {
    due = now + kSteadyFor;
    last_io = now;
    ran_at = now;
    jumps_seen = jumps;
    cycles_seen = cycles;
    stalled = false;
    stalls = 0;
    say(now, "the engine runs at the rate");
}

void Switch::started(audio::ObjectId engine_device, audio::Instant now, double rate_hz) {
    if (engine_device != device) {
        if (phase.kind != Phase::Kind::Done) say(now, "the engine is on device " + std::to_string(engine_device) + " now: over");
        phase = done_phase();
        return;
    }
    // The baseline is zero here, so calls and jumps the engine has counted by the first look show
    // up there as new. A `due` already set is kept, as a second start must not reset the counts.
    if (rate_hz == rate && !due) runs_at_rate(now, 0, 0);
}

void Switch::observe(const Snapshot& e, audio::Instant now) {
    if (e.device != device || phase.kind == Phase::Kind::Done) return;
    if (!due) {
        if (e.rate != rate) return;
        // No start was reported at this rate, so the engine's present counts become the baseline
        // and its earlier jumps are left out.
        runs_at_rate(now, e.jumps, e.timed_cycles);
    }
    if (e.timed_cycles != cycles_seen) {
        // After a fade-in without proof, one changed cycle count is the proof that was awaited.
        // Jumps and stalls no longer matter then, hence the early return.
        if (phase.kind == Phase::Kind::Unproven) {
            say(now, "the IO is called, " + std::to_string(ms_since(phase.since, now)) +
                         " ms after it faded in on the writer-wait: audio flows");
            phase = done_phase();
            return;
        }
        if (stalled) {
            say(now, "the IO is called again, after " + std::to_string(ms_since(last_io, now)) + " ms");
            stalled = false;
        }
        cycles_seen = e.timed_cycles;
        last_io = now;
    }
    if (e.jumps != jumps_seen) {
        char jump_ms[32];
        // Frames to milliseconds: 480 frames at 48000 Hz are 10.0 ms. The test keeps a zero rate
        // out of the division.
        std::snprintf(jump_ms, sizeof jump_ms, "%.1f", e.rate > 0 ? e.last_jump / e.rate * 1000.0 : 0.0);
        say(now, "IO restart x" + std::to_string(e.jumps - jumps_seen) + " (" + std::to_string(e.jumps) +
                     " since the engine ran), jump " + rate_text(e.last_jump) + " frames (" + jump_ms + " ms)");
        jumps_seen = e.jumps;
        due = later(due, now + kSteadyFor);
    }
    // The flag makes one long gap count as one stall, however many looks fall into it; it clears
    // when the cycle count moves again.
    if (now >= last_io + kStallGap && !stalled) {
        stalled = true;
        ++stalls;
        say(now, "the IO stalled: not called for " + std::to_string(ms_since(last_io, now)) + " ms");
        due = later(due, now + kSteadyFor);
    }
}

bool Switch::next(audio::Instant now, const Look& look) {
    if (look.engine) observe(*look.engine, now);
    if (phase.kind == Phase::Kind::Done) return false;
    // These two tests come after `observe`, so a switch just proven ends as such and not as over
    // for another cause. The phase is written to the log before it is replaced.
    if (!look.processing) {
        say(now, "the EQ no longer plays (" + phase_text() + "): over");
        phase = done_phase();
        return false;
    }
    if (!look.output || *look.output != device) {
        say(now, "the output changed (" + phase_text() + "): over");
        phase = done_phase();
        return false;
    }
    if (phase.kind == Phase::Kind::Watching) {
        if (due) {
            if (steady_by(now)) return false;  // the fade-in is the next regain's or steady's
            // Silence from the IO may only mean that nobody plays. With the engine at the rate, no
            // app writing and 300 ms without a call, staying muted could prove nothing, so the
            // phase moves on and leaves the fade-in to the caller.
            if (!look.writing && now >= last_io + kSteadyFor && now < started_at + kWindow) {
                say(now, "the IO not called for " + std::to_string(ms_since(last_io, now)) +
                             " ms and no app plays: it waits for a writer; fading in, the player may play");
                phase = Phase{Phase::Kind::Unproven, now, std::nullopt};
                return false;
            }
        }
        if (now < started_at + kWindow) return false;
        return give_up(now, look, "CAP");
    }
    if (!phase.writer) {
        if (look.writing) {
            say(now, "an app writes, " + std::to_string(ms_since(phase.since, now)) +
                         " ms after it faded in: its IO is due within " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(kWriterWait).count()) +
                         " ms");
            // Stamped once and kept even if the app stops writing. From here the writer's own 3 s
            // count: faded in at 1 s and a writer seen at 2.5 s means giving up at 5.5 s, not at 4
            // s.
            phase.writer = now;
        } else if (now >= phase.since + kWriterWait) {
            say(now, "nobody played within " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(kWriterWait).count()) +
                         " ms: not judged");
            phase = done_phase();
        }
        return false;
    }
    if (now >= *phase.writer + kWriterWait) return give_up(now, look, "an app writes, the IO isn't called");
    return false;
}

bool Switch::give_up(audio::Instant now, const Look& look, const std::string& reason) {
    phase = done_phase();
    const std::string rates = "engine at " + optional_rate(look.engine ? std::optional(look.engine->rate) : std::nullopt) +
                              " Hz, aggregate at " + optional_rate(look.aggregate_rate) + ", DAC at " +
                              optional_rate(look.dac_rate);
    // An unread DAC rate counts as a different one. Either way the user is not told, and false is
    // returned although the switch is over.
    if (!look.dac_rate || *look.dac_rate != rate) {
        say(now, "the DAC isn't at the rate by " + reason + " (" + rates + "): not ours, fading in");
        return false;
    }
    std::string detail;
    if (!ran_at || !due) {
        detail = "the engine never ran at the rate";
    } else {
        detail = "not steady " + std::to_string(ms_since(*ran_at, now)) + " ms after the engine ran at the rate: " +
                 std::to_string(jumps_seen) + " restart(s), " + std::to_string(stalls) + " stall(s)";
        if (stalled) detail += ", the IO not called for " + std::to_string(ms_since(last_io, now)) + " ms now";
    }
    say(now, "gave up (" + reason + "): " + detail + " (" + rates + "); fading in, telling the user");
    return true;
}

// Steadiness is not tested here: in Watching the caller must have checked `steady_by` first, or
// the line would report a steady engine wrongly. Unproven is left as it is, so that later looks go
// on waiting for the IO or a writer.
bool Switch::fade_in(audio::Instant now) {
    if (faded) return false;
    faded = true;
    std::string text;
    switch (phase.kind) {
    case Phase::Kind::Watching:
        text = "steady (" + std::to_string(jumps_seen) + " restart(s), " + std::to_string(stalls) + " stall(s))";
        phase = done_phase();
        break;
    case Phase::Kind::Unproven: text = "on the writer-wait"; break;
    case Phase::Kind::Done: text = "over"; break;
    }
    say(now, text + ": faded in");
    return true;
}

void Switch::cancel(audio::Instant now) {
    if (phase.kind == Phase::Kind::Done) return;
    say(now, "cancelled (" + phase_text() + ")");
    phase = done_phase();
}

std::optional<audio::Nanos> Switch::wait(audio::Instant now) const {
    auto until = [&](audio::Instant t) {
        return std::max(audio::Nanos::zero(), std::chrono::duration_cast<audio::Nanos>(t - now));
    };
    switch (phase.kind) {
    case Phase::Kind::Done: return std::nullopt;
    case Phase::Kind::Unproven: return kPoll;
    case Phase::Kind::Watching: break;
    }
    audio::Instant end = started_at + kWindow;
    // A `due` already past, as during a long stall, is left out, or it would hide the end of the
    // window. With `due` 40 ms ahead the wait is 40 ms; with 250 ms it is cut to the 100 ms poll.
    if (due && *due > now) end = std::min(end, *due);
    // A window already over (the switch is given up at the next look) polls too.
    return end > now ? std::min(until(end), kPoll) : kPoll;
}

}  // namespace korvel::engine::switching
