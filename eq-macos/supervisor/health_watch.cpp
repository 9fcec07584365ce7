/*
 * Turns the audio watch's passes into stall verdicts and, at most once a second, a meter's
 * counters into report figures and text lines. `stalled` compares a pass with the one before it
 * and dates the last progress; `take` drains the meter into a `Period`, and `report` folds that
 * period into `report_`. `take` goes by `reported_at_`, which only `report` advances, so a period
 * that was taken has to be reported. A rate switch that `stalled` saw stays in `switched_` until
 * the next `report`, which then counts that period's trouble towards the relock line instead of
 * the totals.
 */
#include "eq-macos/supervisor/health_watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/saturate.h"

namespace korvel::engine::health {

namespace {

// How much a counter grew; its whole value when it went backwards (a new count).
std::uint64_t growth(std::uint32_t before, std::uint32_t after) { return after >= before ? after - before : after; }

// The smallest value a bucket above 0 holds, in µs.
std::uint32_t bucket_floor(std::size_t b) {
    // One above the rounded upper edge of the bucket below, the edge that `Watch::clock` answers.
    // Bucket 10: 2^4.5 - 1 is 21.6, rounded to 22, so its smallest value is 23.
    return korvel::saturate<std::uint32_t>(std::round(std::pow(2.0, (static_cast<double>(b) - 1.0) / 2.0) - 1.0)) + 1;
}

// The highest non-empty bucket above 0.
template <typename T>
std::optional<std::size_t> highest(const std::array<T, kBuckets>& buckets) {
    // The decrement happens in the test, so the body sees the last bucket first and bucket 1 last.
    // Bucket 0 is not looked at: a caller that must tell an empty histogram from one with only
    // zeros checks it separately.
    for (std::size_t b = kBuckets; b-- > 1;)
        if (buckets[b] != 0) return b;
    return std::nullopt;
}

std::optional<double> ms(std::optional<std::uint32_t> micros) {
    if (!micros) return std::nullopt;
    return *micros / 1000.0;
}

std::string printf_text(const char* format, double value) {
    // `snprintf` cuts longer text to fit. `format` must consume exactly one double.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// "1 edit", "3 edits".
std::string counted(std::uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Makes the meter's switch sequence odd (`odd`) or even, adding 1 when it is not.
void make_parity(std::atomic<std::uint32_t>& seq, bool odd) {
    std::uint32_t seen = seq.load();
    // A failed exchange reloads `seen`, so the parity is judged again and nothing is added if
    // another thread has already set it. The sequence only ever moves forward.
    while (((seen & 1) != 0) != odd && !seq.compare_exchange_weak(seen, seen + 1)) {
    }
}

}  // namespace

// Walks up the buckets until the running count reaches `percent` of the total, then answers that
// bucket's upper edge, 2^(j/2) - 1. With 98 values in bucket 4 and 2 in bucket 10, 50 percent
// stops at bucket 4 and gives 3 µs; 99 percent needs 99 values, so it goes on to bucket 10 and
// gives 31 µs. The sums are 128 bits wide so that multiplying by the percentage cannot overflow.
std::uint32_t Watch::clock(const std::array<std::uint64_t, kBuckets>& buckets, unsigned percent, std::uint32_t largest) {
    unsigned __int128 total = 0;
    for (std::uint64_t n : buckets) total += n;
    if (total == 0) return 0;
    unsigned __int128 running = 0;
    for (std::size_t j = 0; j < kBuckets; ++j) {
        running += buckets[j];
        if (running * 100 < total * percent) continue;
        // The last bucket is open-ended, so the largest value seen stands in for its upper edge.
        if (j == kBuckets - 1) return largest;
        return korvel::saturate<std::uint32_t>(std::round(std::pow(2.0, static_cast<double>(j) / 2.0) - 1.0));
    }
    return largest;
}

std::string relocked(std::uint64_t late, std::uint64_t overloads, std::uint64_t restarts) {
    std::vector<std::string> items;
    if (late) items.push_back(std::to_string(late) + " late cycle(s)");
    if (overloads) items.push_back(std::to_string(overloads) + " overload(s)");
    if (restarts) items.push_back(std::to_string(restarts) + " IO restart(s)");
    return joined(items);
}

std::string during(const Events& events, std::optional<double> cpu_percent, std::optional<double> load) {
    std::vector<std::string> items;
    if (events.edits) items.push_back(counted(events.edits, "edit"));
    if (events.volume_moves) items.push_back(counted(events.volume_moves, "volume move"));
    if (events.app_level_changes) items.push_back(counted(events.app_level_changes, "app level change"));
    if (events.engine_starts) items.push_back(counted(events.engine_starts, "engine start"));
    if (events.switching) items.emplace_back("a rate switch");
    if (cpu_percent) items.push_back(printf_text("zov CPU %.0f%%", *cpu_percent));
    if (load) items.push_back(printf_text("load %.1f", *load));
    return items.empty() ? "nothing else" : joined(items);
}

// Compares with the pass before, so it must be asked before `stalled` stores the same progress;
// afterwards the cycles would look as if they stood still.
bool Watch::needs_playing(const Progress& progress) const {
    return last_seen_ && last_seen_->engine == progress.engine &&
           (last_seen_->cycles == progress.cycles || progress.since_cycle >= kStallAfter) && !progress.switching;
}

audio::Instant Watch::next_look() const {
    const audio::Instant report = reported_at_ + kReportEvery;
    audio::Instant stall = progress_at_ + kStallAfter;
    // During a hold-off no stall can be declared, so there is no need to look for one before it
    // ends.
    if (next_stall_) stall = std::max(stall, *next_stall_);
    const auto [first, last] = std::minmax(report, stall);
    // With the report due at 1.000 s, a stall judgement due at 1.100 s moves the look to 1.100 s;
    // one due at 1.200 s leaves it at 1.000 s.
    return last - first <= kLookTogether ? last : first;
}

bool Watch::stalled(const Progress& progress, audio::Instant now) {
    // Has to come before the exchange below, which overwrites the pass it compares with.
    const bool asked_playing = needs_playing(progress);
    const std::optional<Progress> old = std::exchange(last_seen_, progress);
    bool made = true;
    if (old && old->engine == progress.engine) {
        report_.cycles += growth(old->cycles, progress.cycles);
        // A jump counts as a restart only when neither end of the interval lies in a rate switch.
        if (!old->switching && !progress.switching) report_.restarts += growth(old->jumps, progress.jumps);
        made = progress.cycles != old->cycles;
        // New cycles date the progress from the last of them, so that a pass long
        // after it still declares the stall a second after the output's last call.
        if (progress.switching || (asked_playing && !progress.playing))
            progress_at_ = now;
        else if (made)
            progress_at_ = std::max(progress_at_, now - progress.since_cycle);
    } else {
        // A different engine has its own counters, so nothing is counted as growth and its second
        // of grace starts now.
        progress_at_ = now;
    }
    // Kept until the next report, so a switch that begins and ends between two reports still marks
    // that period.
    switched_ |= progress.switching;

    if (next_stall_ && made && now >= *next_stall_ + kLongestBackoff) {
        next_stall_.reset();
        backoff_ = kFirstBackoff;
    }
    // Progress and counters above are kept up to date during the hold-off; only the verdict is
    // withheld.
    if (next_stall_ && now < *next_stall_) return false;
    if (now - progress_at_ < kStallAfter) return false;
    next_stall_ = now + backoff_;
    // Stalls that follow one another are held off for 5, 10, 20, 40 and then 60 s.
    backoff_ = std::min<audio::Nanos>(2 * backoff_, kLongestBackoff);
    progress_at_ = now;
    ++report_.stalls;
    return true;
}

void Watch::clear_engine_figures() {
    report_.rate_ppm.reset();
    report_.rate_min_ppm.reset();
    report_.rate_max_ppm.reset();
    report_.measured_ppm.reset();
    report_.gap_p50_ms.reset();
    report_.gap_p99_ms.reset();
    report_.gap_max_ms.reset();
    gap_history_ = {};
    gap_largest_ = 0;
}

void Watch::forget(audio::Instant now) {
    // Without a last pass the next `stalled` starts afresh, even if the same device id comes back
    // with other counts.
    last_seen_.reset();
    progress_at_ = now;
    clear_engine_figures();
    report_.buffer_ms.reset();
    report_.tap_rate.reset();
    report_.converting.reset();
}

std::optional<Period> Watch::take(Meter& meter, bool switching, bool pending, audio::Instant now) {
    // A new meter number means another engine, whose gaps must not mix with the history of the one
    // before.
    if (meter_ != meter.number) {
        meter_ = meter.number;
        clear_engine_figures();
    }
    // Done before the early return, so a switch is marked on the pass that sees it and not only
    // when a report is due.
    if (switching) make_parity(meter.switch_seq, true);
    if (now - reported_at_ < kReportEvery) return std::nullopt;

    Period p;
    std::array<std::uint64_t, kBuckets> durations{};
    for (std::size_t b = 0; b < kBuckets; ++b) {
        // Exchanging with 0 takes a count and starts the next period in one step, so an increment
        // made meanwhile falls into one period or the other. The buffer size and the rates below
        // are standing values and are only read.
        durations[b] = meter.durations[b].exchange(0);
        p.gaps[b] = meter.gaps[b].exchange(0);
        p.cycles += static_cast<std::uint32_t>(durations[b]);
    }
    p.largest_duration = meter.largest_duration.exchange(0);
    p.largest_gap = meter.largest_gap.exchange(0);
    p.late = meter.late.exchange(0);
    p.buffer_us = meter.buffer_us.load();
    p.rate_ppb = meter.rate_ppb.load();
    p.rate_min_ppb = meter.rate_min_ppb.load();
    p.rate_max_ppb = meter.rate_max_ppb.load();
    p.measured = meter.measured_ppb.exchange(kUnset);
    p.output_glitches = meter.output_glitches.exchange(0);
    p.input_glitches = meter.input_glitches.exchange(0);
    p.audible_jumps = meter.audible_jumps.exchange(0);
    p.dsp_p99_us = Watch::clock(durations, 99, p.largest_duration);
    p.rates_valid = p.rate_max_ppb >= p.rate_min_ppb && p.rate_ppb != kUnset;
    // Read before the sequence may be made even below: the period in which a switch settles still
    // counts as unsettled, and the next is the first whose gaps are used.
    p.unsettled = (meter.switch_seq.load() & 1) != 0;
    if (!switching && !pending) make_parity(meter.switch_seq, false);
    return p;
}

std::pair<std::optional<std::string>, std::optional<std::string>> Watch::report(
    const Period& period, std::uint64_t overloads, const Events& events, audio::Instant now,
    std::optional<std::int64_t> cpu_ns, std::optional<double> load) {
    reported_at_ = now;
    if (period.rates_valid) {
        report_.rate_ppm = period.rate_ppb / 1000.0;
        report_.rate_min_ppm = period.rate_min_ppb / 1000.0;
        report_.rate_max_ppm = period.rate_max_ppb / 1000.0;
    } else {
        report_.rate_ppm.reset();
        report_.rate_min_ppm.reset();
        report_.rate_max_ppm.reset();
    }
    const bool switching = events.switching || switched_;
    switched_ = false;

    std::uint64_t late = period.late, audible_jumps = period.audible_jumps;
    std::optional<std::string> relock;
    if (switching) {
        // What happens while the DAC relocks is no glitch of ours.
        relock_late_ += late;
        relock_overloads_ += overloads;
        relock_restarts_ += audible_jumps;
        // With these at 0, neither the totals nor the glitch tests below see what happened during
        // the switch.
        late = overloads = audible_jumps = 0;
    } else {
        if (!period.unsettled) {
            for (std::size_t b = 0; b < kBuckets; ++b) gap_history_[b] += period.gaps[b];
            gap_largest_ = std::max(gap_largest_, period.largest_gap);
            // The largest gap and the buckets are taken from the meter separately, so the maximum
            // is raised to at least what the highest filled bucket proves.
            if (auto b = highest(gap_history_)) gap_largest_ = std::max(gap_largest_, bucket_floor(*b));
            const bool empty = !highest(gap_history_) && gap_history_[0] == 0;
            if (empty) {
                report_.gap_p50_ms.reset();
                report_.gap_p99_ms.reset();
                report_.gap_max_ms.reset();
            } else {
                // A percentile is a bucket's upper edge and can exceed every gap seen: a single
                // gap of 25 µs lies in bucket 10, whose edge is 31, and is reported as 25.
                report_.gap_p50_ms = ms(std::min(clock(gap_history_, 50, gap_largest_), gap_largest_));
                report_.gap_p99_ms = ms(std::min(clock(gap_history_, 99, gap_largest_), gap_largest_));
                report_.gap_max_ms = ms(gap_largest_);
            }
            if (period.measured == kBrokenOff)
                report_.measured_ppm.reset();
            else if (period.measured != kUnset)
                report_.measured_ppm = period.measured / 1000.0;
        }
        // Tallies from all the periods of a switch come out together in the first report without
        // one.
        const std::string items = relocked(relock_late_, relock_overloads_, relock_restarts_);
        relock_late_ = relock_overloads_ = relock_restarts_ = 0;
        if (!items.empty())
            relock = "korvel audio: rate switch: " + items + ": while the DAC relocked, zov's output silent: not glitches";
    }

    std::optional<double> cpu_percent;
    if (cpu_ns) {
        // Needs an earlier reading, so the first report has no share. 50 ms of CPU time over one
        // second gives 5 percent; several busy threads can pass 100. After an unreadable time the
        // next share spans the longer interval.
        if (cpu_ && now > cpu_->first) {
            const double wall = std::chrono::duration<double, std::nano>(now - cpu_->first).count();
            cpu_percent = static_cast<double>(*cpu_ns - cpu_->second) / wall * 100.0;
        }
        cpu_ = std::pair{now, *cpu_ns};
    }

    report_.late += late;
    report_.overloads += overloads;
    report_.starts += events.engine_starts;
    report_.buffer_ms = period.buffer_us ? std::optional<double>(period.buffer_us / 1000.0) : std::nullopt;
    report_.dsp_max_ms = period.largest_duration / 1000.0;
    report_.dsp_p99_ms = period.dsp_p99_us / 1000.0;
    report_.dsp_peak_ms = std::max(report_.dsp_peak_ms, report_.dsp_max_ms);
    // Only jumps beyond those of the input count as added here, and `jumps` grows by one per such
    // period, however many there were.
    const bool added = period.output_glitches > period.input_glitches;
    if (added) ++report_.jumps;

    // Doubled in 64 bits so that it cannot wrap. With a 10000 µs buffer, 5000 µs does not count
    // and 5001 µs does; an unknown buffer size of 0 never does.
    const bool over_half = period.buffer_us > 0 && 2ull * period.largest_duration > period.buffer_us;
    if (!(late > 0 || overloads > 0 || audible_jumps > 0 || added || over_half)) return {relock, std::nullopt};
    std::vector<std::string> wrong;
    if (late > 0) {
        std::uint32_t longest = period.largest_gap;
        if (auto b = highest(period.gaps))
            longest = std::max(longest, korvel::saturate<std::uint32_t>(
                                            std::floor(std::pow(2.0, (static_cast<double>(*b) - 1.0) / 2.0))));
        wrong.push_back(std::to_string(late) + " late cycle" + (late == 1 ? "" : "s") +
                        printf_text(" (longest gap %.1f ms)", longest / 1000.0));
    }
    if (overloads > 0) wrong.push_back(std::to_string(overloads) + " overload(s)");
    if (audible_jumps > 0) wrong.push_back(std::to_string(audible_jumps) + " IO restart(s)");
    if (added)
        wrong.push_back("output jumped " + std::to_string(period.output_glitches) + " time(s), input " +
                        std::to_string(period.input_glitches));
    char figures[160];
    std::snprintf(figures, sizeof figures, "; DSP max %.2f ms, p99 %.2f ms of a %.1f ms buffer (%u cycles); during: ",
                  report_.dsp_max_ms, report_.dsp_p99_ms, period.buffer_us / 1000.0, period.cycles);
    // The caller's flag may miss a switch that ended before the report, so the line shows the
    // combined one.
    Events shown = events;
    shown.switching = switching;
    // `wrong` is empty only when the DSP time alone brought the period here.
    std::string line = "korvel audio: glitch: " + (wrong.empty() ? std::string("DSP over half the buffer") : joined(wrong)) +
                       figures + during(shown, cpu_percent, load);
    return {relock, line};
}

}  // namespace korvel::engine::health
