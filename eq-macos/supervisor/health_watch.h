#pragma once
// The audio watch's view of the engine's running, spanning every engine the daemon
// runs: whether the output stopped calling the engine (one second without a new IO
// cycle on the same engine while an app plays and no rate switch is followed, with a
// back-off between stalls of 5 s, doubling up to 60 s, reset once cycles flowed for
// 60 s past the last hold-off); once a second, the meter's period folded into totals
// and figures, with a relock line after a rate switch and a glitch line when the
// period went wrong.
//
// Threads: the audio-watch thread, under the supervisor state's `health` lock; the
// handle's `health` copies the report out under the same lock.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "eq-macos/io/health.h"
#include "platform/audio/clock.h"
#include "platform/audio/types.h"

namespace korvel::engine::health {

// What one pass of the audio watch saw of the running engine.
struct Progress {
    audio::ObjectId engine = 0;  // the engine's aggregate device
    std::uint32_t cycles = 0;    // its timed IO cycles
    std::uint32_t jumps = 0;     // its sample-time jumps
    bool switching = false;      // a rate switch is followed
    bool playing = false;        // some app plays
    // How long before the pass the output last called the engine; 0 counts the pass
    // itself as the moment of the last cycle.
    audio::Nanos since_cycle{0};
};

// What the watch takes of a meter for one report period.
struct Period {
    bool rates_valid = false;
    std::int64_t rate_ppb = kUnset, rate_min_ppb = 0, rate_max_ppb = 0;
    std::int64_t measured = kUnset;  // kBrokenOff, a value, or kUnset: nothing new
    std::array<std::uint32_t, kBuckets> gaps{};
    std::uint32_t late = 0, largest_gap = 0, buffer_us = 0, largest_duration = 0, dsp_p99_us = 0, cycles = 0;
    std::uint32_t output_glitches = 0, input_glitches = 0, audible_jumps = 0;
    bool unsettled = false;  // the switch sequence was odd when it was taken
};

// The events that happened during a period besides the audio.
struct Events {
    std::uint32_t edits = 0, volume_moves = 0, app_level_changes = 0, engine_starts = 0;
    bool switching = false;
};

// The health report, as the daemon serves it.
struct Health {
    std::optional<double> buffer_ms, rate_ppm, rate_min_ppm, rate_max_ppm, measured_ppm, gap_p50_ms, gap_p99_ms,
        gap_max_ms, tap_rate;
    std::optional<std::string> last_glitch;
    std::uint64_t cycles = 0, late = 0, overloads = 0, restarts = 0, jumps = 0, stalls = 0, starts = 0;
    double dsp_max_ms = 0, dsp_p99_ms = 0, dsp_peak_ms = 0;
    std::optional<bool> converting;
};

inline constexpr std::chrono::seconds kStallAfter{1};
inline constexpr std::chrono::seconds kFirstBackoff{5};
inline constexpr std::chrono::seconds kLongestBackoff{60};
inline constexpr std::chrono::seconds kReportEvery{1};
// A report and a stall judgement due less than this apart are taken in one look, at
// the later of the two.
inline constexpr std::chrono::milliseconds kLookTogether{125};

// The items of the relock line ("3 late cycle(s), 1 IO restart(s)"); empty when all
// three tallies are 0.
std::string relocked(std::uint64_t late, std::uint64_t overloads, std::uint64_t restarts);
// The "during:" part of a glitch line: the events, the switch, the daemon's CPU
// share and the load average when known; "nothing else" without any.
std::string during(const Events& events, std::optional<double> cpu_percent, std::optional<double> load);

class Watch {
public:
    explicit Watch(audio::Instant now = {}) : reported_at_(now), progress_at_(now) {}

    // The percentile routine of the report: the value in µs at `percent` of a
    // half-octave histogram (0 when it is empty); the last bucket answers `largest`.
    static std::uint32_t clock(const std::array<std::uint64_t, kBuckets>& buckets, unsigned percent,
                               std::uint32_t largest);
    // Whether the output stopped calling the engine; counts cycles, restarts and stalls.
    bool stalled(const Progress& progress, audio::Instant now);
    // Whether `stalled` reads `progress.playing` this pass: only while the same
    // engine's cycles stand still, or its last cycle is a second old, outside a rate
    // switch. Asking the audio server whether some app plays costs far more than the
    // rest of the pass.
    bool needs_playing(const Progress& progress) const;
    // When a watch that sees the cycles flow must look again: the next report, or the
    // moment a stall could first be declared should the output make no further call,
    // whichever comes first (both in one look when they are `kLookTogether` apart).
    audio::Instant next_look() const;
    // No engine (or a silent one): forgets the last pass and the running engine's
    // figures; totals, DSP figures, the last glitch and the back-off stay.
    void forget(audio::Instant now);
    // Takes the meter's period once a whole second has passed since the last report
    // (none before). Marks the meter unsettled while `switching`, settled again once a
    // period is taken with neither a switch nor a pending hand-off.
    std::optional<Period> take(Meter& meter, bool switching, bool pending, audio::Instant now);
    // Folds a period into the report: answers the relock line and the glitch line,
    // each when due. `cpu_ns` is the process CPU time, none when unreadable; `load`
    // the one-minute load average, none when unknown.
    std::pair<std::optional<std::string>, std::optional<std::string>> report(
        const Period& period, std::uint64_t overloads, const Events& events, audio::Instant now,
        std::optional<std::int64_t> cpu_ns, std::optional<double> load);

    // The running engine's tap format (copied by the audio watch each pass).
    void set_tap(std::optional<double> rate, std::optional<bool> converting) {
        report_.tap_rate = rate;
        report_.converting = converting;
    }
    // Keeps the last glitch line with its stamp.
    void set_last_glitch(std::string line) { report_.last_glitch = std::move(line); }

    const Health& health() const { return report_; }

private:
    void clear_engine_figures();

    Health report_;
    std::optional<std::uint64_t> meter_;
    audio::Instant reported_at_;
    std::optional<std::pair<audio::Instant, std::int64_t>> cpu_;
    std::uint64_t relock_late_ = 0, relock_overloads_ = 0, relock_restarts_ = 0;
    std::array<std::uint64_t, kBuckets> gap_history_{};
    std::uint32_t gap_largest_ = 0;

    audio::Instant progress_at_;
    audio::Nanos backoff_ = kFirstBackoff;
    std::optional<audio::Instant> next_stall_;
    std::optional<Progress> last_seen_;
    bool switched_ = false;
};

}  // namespace korvel::engine::health
