/*
 * Makes a level-limited test signal in place of the programme and bounds what leaves the chain
 * while it plays. Control threads post a lease through atomics: the signal settings, a deadline in
 * raw-clock nanoseconds and a generation number that marks a new signal. Each cycle `feed` mixes
 * the signal into the chain's input, then `guard` runs on the output of the same buffer, using the
 * frequency and level `feed` left behind. `guard` alone moves the state from Idle to Sounding,
 * Silent, Fresh and back to Idle, so a signal it starts is first fed in the next cycle. After a
 * signal ends, the output stays silent until a fresh chain is reported.
 */
#include "eq-macos/io/stimulus.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <new>
#include <numbers>

#include "base/cycle_code.h"
#include "eq-core/measurement_noise.h"
#include "eq-macos/io/ramps.h"

namespace korvel::engine::stimulus {

namespace {

// Both the fade at the end of a lease in `shape_frames` and the least time that must remain for a
// signal to start at all.
constexpr std::uint64_t kTenMs = 10'000'000;
// The test signal fades out over this much once stopped.
constexpr double kStopSeconds = 0.01;
// Its frequency glides to a new one with this time constant.
constexpr double kGlideSeconds = 0.02;
// Its level rises at most this fast.
constexpr double kRiseDbPerSecond = 3.0;
// The guard's long window, the time constant its gain recovers with, and the one its
// power estimates are smoothed with.
constexpr double kGuardWindowSeconds = 0.05;
constexpr double kGuardRecoverySeconds = 0.05;
constexpr double kPowerSmoothingSeconds = 0.2;
// A lease lasts at most two seconds however much is asked for, so a holder that stops renewing
// falls silent soon.
constexpr std::uint64_t kLongestLease = 2'000'000'000;

double db_to_amp(double db) noexcept { return std::pow(10.0, db / 20.0); }

// Lowers an atomic deadline to `limit` (never raises it, never to 0 from 0).
void pull_in(std::atomic<std::uint64_t>& value, std::uint64_t limit) noexcept {
    // Zero means no lease, so a deadline that another thread has just cleared must stay cleared. A
    // failed exchange reloads `seen`, and both conditions are then judged again on the new value.
    std::uint64_t seen = value.load();
    while (seen != 0 && seen > limit && !value.compare_exchange_weak(seen, limit)) {
    }
}

}  // namespace

// The deadline a lease ends at. Zero is reserved for "no lease", so a sum that wraps to exactly 0
// becomes 1.
std::uint64_t lease_end(std::uint64_t now, std::uint64_t lease_ns) noexcept {
    const std::uint64_t end = now + std::min(lease_ns, kLongestLease);
    return end == 0 ? 1 : end;
}

std::uint64_t now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

Maximum::Maximum(std::size_t capacity) : times_(capacity), values_(capacity) {}

// Keeps a queue whose values strictly fall from head to tail, so the head is the maximum of the
// window. A new value first drops the tail entries it equals or exceeds, as they can never be the
// maximum again. With a window of 3, pushing 5, 3, 4, 1 at times 0 to 3 returns 5, 5, 5, 4: the 4
// removes the 3, and at time 3 the 5 has expired. Times must not go backwards, since their
// difference is unsigned.
double Maximum::push(std::uint64_t time, std::uint64_t window, double value) noexcept {
    const std::size_t cap = times_.size();
    auto at = [&](std::size_t k) { return (head_ + k) % cap; };
    while (length_ > 0 && value >= values_[at(length_ - 1)]) --length_;
    // A full queue gives up its oldest entry, which is also its largest, rather than growing on
    // the IO thread.
    if (length_ == cap) {
        head_ = at(1);
        --length_;
    }
    times_[at(length_)] = time;
    values_[at(length_)] = value;
    ++length_;
    // The newest entry is kept whatever the window, so there is a value to return.
    while (length_ > 1 && time - times_[head_] >= window) {
        head_ = at(1);
        --length_;
    }
    return values_[head_];
}

// Every buffer gets its full size here, because `feed` and `guard` must not allocate. At 48,000 Hz
// the ring holds 2,402 stereo frames (50 ms plus two), `ramp_` adds 3 dB over 48,000 frames, and
// `step_` crosses the whole envelope in 480 frames.
Stimulus::Stimulus(double rate_hz, NanoClock clock)
    : frequency_now(std::numeric_limits<double>::quiet_NaN()),
      played_db(-std::numeric_limits<double>::infinity()),
      clock_(clock),
      rate_(rate_hz),
      capacity_(static_cast<std::size_t>(std::ceil(kGuardWindowSeconds * rate_hz)) + 2),
      ramp_(std::pow(10.0, kRiseDbPerSecond / rate_hz / 20.0)),
      step_(1.0 / std::max(kStopSeconds * rate_hz, 1.0)),
      level_now_db_(-std::numeric_limits<double>::infinity()),
      log_frequency_(std::log(1000.0)),
      log_frequency_at_buffer_start_(std::log(1000.0)),
      glide_(ramps::one_pole_step(kGlideSeconds, rate_hz)),
      ring_(2 * capacity_) {
    // Two sliding maxima per channel: index 2c follows the long mean square, 2c + 1 the sample
    // peak.
    windows_.reserve(4);
    for (int i = 0; i < 4; ++i) windows_.emplace_back(capacity_);
}

// Stays below half the sample rate: 20,000 Hz at 48,000, but 19,845 Hz at 44,100.
double Stimulus::top_hz() const noexcept { return std::min(0.45 * rate_, 20000.0); }

// Control threads only, as it locks and may allocate. The acquire load is the quick way out once
// the period exists; the lock lets one caller build it. A failed allocation leaves nothing stored,
// so a later call tries again.
bool Stimulus::make_measurement_noise() noexcept {
    if (measurement_noise_.load(std::memory_order_acquire)) return true;
    std::lock_guard making(noise_making_);
    if (noise_owner_) return true;
    try {
        noise_owner_ = eq::measurement_noise::kept_period(rate_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Released only when the vector is complete, so the IO thread, which takes no lock, sees
    // either nothing or finished samples.
    measurement_noise_.store(noise_owner_.get(), std::memory_order_release);
    return true;
}

std::span<const float> Stimulus::measurement_noise() const noexcept {
    const std::vector<float>* period = measurement_noise_.load(std::memory_order_acquire);
    return period ? std::span<const float>(*period) : std::span<const float>();
}

// Starts or renews the measurement noise lease and returns the level asked for before. A renewal
// keeps the generation, so the signal plays on without a new ramp; a changed kind, ceiling or
// side, or a lease that has run out or finished, gets a new one.
double Stimulus::lease(std::uint64_t lease_ns, double level) noexcept {
    make_measurement_noise();
    if (kind.load() != 0 || ceiling_db.load() != -12.0 || side.load() != 0) {
        // The old lease is withdrawn before any setting changes, so that the settings below are
        // not played under it.
        deadline.store(0);
        generation.fetch_add(1);
    }
    kind.store(0);
    ceiling_db.store(-12.0);
    side.store(0);
    hard_end.store(0);
    std::uint64_t t = clock_();
    std::uint64_t d = deadline.load();
    if (d == 0 || d <= t || finished.load() == generation.load()) {
        generation.fetch_add(1);
        leased_at.store(t);
    }
    double previous = level_db.exchange(std::min(level, -12.0));
    // Stored last: a nonzero deadline is what lets the IO thread play, and by then kind, side,
    // ceiling and level are in place.
    deadline.store(lease_end(t, lease_ns));
    return previous;
}

// Leases a tone, sweep or noise and returns its generation, or nothing when the request cannot be
// played: a level or tone frequency that is not finite, or one side of an output with fewer than
// two channels. Unlike `lease`, each accepted call is a new signal and ramps up from the bottom
// again.
std::optional<std::uint64_t> Stimulus::lease_tone(const Signal& signal, std::uint64_t lease_ns) noexcept {
    if (!std::isfinite(signal.level_db)) return std::nullopt;
    if (signal.side != Side::both && channels.load() < 2) return std::nullopt;
    if (signal.kind == Kind::tone && !std::isfinite(signal.frequency_hz)) return std::nullopt;
    if (signal.kind == Kind::tone) frequency.store(signal.frequency_hz);
    double ceiling = signal.quiet ? -20.0 : -12.0;
    // The measurement noise is leased through `lease` only; asked for here, it becomes a tone.
    auto k = static_cast<std::uint8_t>(signal.kind == Kind::measurement ? Kind::tone : signal.kind);
    bool changes = kind.load() != k || ceiling_db.load() != ceiling || side.load() != static_cast<std::uint8_t>(signal.side);
    deadline.store(0);
    generation.fetch_add(1);
    if (changes) generation.fetch_add(1);
    kind.store(k);
    ceiling_db.store(ceiling);
    side.store(static_cast<std::uint8_t>(signal.side));
    std::uint64_t t = clock_();
    // A sweep runs for 30 seconds from its first sounding frame, so its limit leaves two seconds
    // for it to get started; `feed` then pulls the limit in.
    std::uint64_t end = t + (k == static_cast<std::uint8_t>(Kind::sweep) ? 32'000'000'000ull : 60'000'000'000ull);
    hard_end.store(end);
    level_db.store(std::min(signal.level_db, ceiling));
    deadline.store(std::min(end, lease_end(t, lease_ns)));
    return generation.load();
}

// The new generation makes `guard` end a sounding signal as replaced at its next cycle, without
// waiting for the deadline.
void Stimulus::stop() noexcept {
    deadline.store(0);
    generation.fetch_add(1);
}

void Stimulus::end_lease() noexcept {
    // The exchange counts an ending only for the caller that actually took a running lease away,
    // so repeated calls count once.
    if (deadline.exchange(0) != 0) ended.fetch_add(1);
}

void Stimulus::chain_changed() noexcept {
    if (measuring()) end_lease();
}

// Stays true after the deadline is cleared, until the silence and the fade back to the programme
// are over and the state is Idle again.
KORVEL_CYCLE_CODE bool Stimulus::active() const noexcept {
    return deadline.load(std::memory_order_relaxed) != 0 || state_ != State::Idle || envelope_ > 0.0;
}

double Stimulus::noise_sample() noexcept {
    // A xorshift generator: its state must never be zero, or it would stay zero. The scaling maps
    // the 32-bit value to the range from -1 up to, but not including, 1.
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    double white = static_cast<double>(random_) * (1.0 / 2147483648.0) - 1.0;
    auto& b = pink_;
    b[0] = 0.99886 * b[0] + white * 0.0555179;
    b[1] = 0.99332 * b[1] + white * 0.0750759;
    b[2] = 0.96900 * b[2] + white * 0.1538520;
    b[3] = 0.86650 * b[3] + white * 0.3104856;
    b[4] = 0.55000 * b[4] + white * 0.5329522;
    b[5] = -0.7616 * b[5] - white * 0.0168980;
    double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
    // Updated after the sum, so the sum above uses the white sample of the previous call.
    b[6] = white * 0.115926;
    return pink / 1.76;
}

// Crossfades the programme in `buffer` (interleaved stereo) into the test signal, and fades
// `direct`, when given, to silence by the same envelope. Outside the Sounding state it leaves both
// untouched and only resets its own ramp.
bool Stimulus::feed(float* buffer, float* direct, std::size_t frames) noexcept {
    const std::uint64_t t0 = clock_();
    const double ns_per_frame = 1e9 / rate_;
    const auto buffer_ns = static_cast<std::uint64_t>(static_cast<double>(frames) * ns_per_frame);
    const std::uint64_t gen = generation.load();
    auto clamp_log = [&](double hz) {
        return std::isfinite(hz) ? std::log(std::clamp(hz, 20.0, top_hz())) : std::log(20.0);
    };
    // A new generation starts from -60 dB with its own kind, phase and frequency; the kind is read
    // only here, so it cannot change in mid-signal.
    if (gen != fed_generation_) {
        gain_ = 0.001;
        kind_now_ = kind.load();
        phase_ = 0;
        sweep_from_ = 0;
        log_frequency_ = clamp_log(frequency.load());
    } else if (t0 > fed_until_ + std::max<std::uint64_t>(20'000'000, 2 * buffer_ns)) {
        // Not having run for a while also restarts the level ramp, so the signal does not return
        // at full level. For 512 frames at 48,000 Hz, two buffers are about 21.3 ms, which exceeds
        // the 20 ms floor and so is the gap allowed.
        gain_ = 0.001;
    }
    fed_generation_ = gen;
    const double target_log = clamp_log(frequency.load());
    log_frequency_at_buffer_start_ = log_frequency_;
    fed_until_ = t0 + buffer_ns;
    const double target_gain = db_to_amp(level_db.load());
    if (state_ != State::Sounding) {
        envelope_ = 0;
        gain_ = 0.001;
        frequency_now.store(std::numeric_limits<double>::quiet_NaN());
        level_now_db_ = -std::numeric_limits<double>::infinity();
        return true;
    }
    const double top = std::log(top_hz()), bottom = std::log(20.0);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint64_t t = t0 + static_cast<std::uint64_t>(static_cast<double>(i) * ns_per_frame);
        // Read anew for each frame, so a deadline that is pulled in or cleared takes effect within
        // the buffer.
        const std::uint64_t d = deadline.load(std::memory_order_relaxed);
        if (d != 0 && t < d) {
            envelope_ = std::min(1.0, envelope_ + step_);
            // Rises by 3 dB a second at most, but drops to a lower target at once. From -60 dB, a
            // target of -12 dB is reached after 16 seconds.
            gain_ = std::min(gain_ * ramp_, std::max(target_gain, 0.0));
        } else if (envelope_ == 0.0) {
            gain_ = 0.001;
            continue;
        } else {
            envelope_ = std::max(0.0, envelope_ - step_);
        }
        double sample = 0;
        switch (static_cast<Kind>(kind_now_)) {
        case Kind::measurement:
            // The periodic noise whose lines the measurement knows; the pink noise
            // when the rate has none, and silence when its lease could not make it.
            if (const std::vector<float>* period = measurement_noise_.load(std::memory_order_acquire); !period) {
                sample = 0;
            } else if (!period->empty()) {
                sample = (*period)[measurement_at_];
                measurement_at_ = (measurement_at_ + 1) % period->size();
            } else {
                sample = noise_sample();
            }
            break;
        case Kind::noise: sample = noise_sample(); break;
        case Kind::tone:
            // The glide runs on the logarithm of the frequency, so equal ratios take equal time.
            log_frequency_ += (target_log - log_frequency_) * glide_;
            phase_ += 2 * std::numbers::pi * std::exp(log_frequency_) / rate_;
            // One subtraction is enough, because the frequency is at most 0.45 of the sample rate
            // and a step is therefore less than a full turn.
            if (phase_ >= 2 * std::numbers::pi) phase_ -= 2 * std::numbers::pi;
            // The factor gives the sine an RMS of 1, so `gain_` is its RMS level and its peak lies
            // about 3 dB higher.
            sample = std::numbers::sqrt2 * std::sin(phase_);
            break;
        case Kind::sweep: {
            // The 30 seconds count from the first frame that sounds, not from the lease. Both
            // limits are pulled in to that end.
            if (sweep_from_ == 0 && d != 0 && t < d) {
                sweep_from_ = t;
                pull_in(hard_end, t + 30'000'000'000ull);
                pull_in(deadline, t + 30'000'000'000ull);
            }
            double elapsed = sweep_from_ ? static_cast<double>(t - sweep_from_) / 30e9 : 0.0;
            if (elapsed >= 1.0) {
                pull_in(hard_end, t);
                pull_in(deadline, t);
            }
            // Equal time per octave: with a top of 20,000 Hz the sweep passes about 632 Hz after
            // 15 seconds.
            log_frequency_ = bottom + std::min(elapsed, 1.0) * (top - bottom);
            phase_ += 2 * std::numbers::pi * std::exp(log_frequency_) / rate_;
            if (phase_ >= 2 * std::numbers::pi) phase_ -= 2 * std::numbers::pi;
            sample = std::numbers::sqrt2 * std::sin(phase_);
            break;
        }
        }
        sample *= gain_;
        const double keep = 1.0 - envelope_;
        for (std::size_t c = 0; c < 2; ++c) {
            // Side 1 is the first channel and 2 the second. The programme fades out of the other
            // channel too, which then carries silence.
            double s = (side_now_ == 0 || side_now_ == c + 1) ? sample : 0.0;
            buffer[2 * i + c] = static_cast<float>(buffer[2 * i + c] * keep + envelope_ * s);
            if (direct) direct[2 * i + c] = static_cast<float>(direct[2 * i + c] * keep);
        }
    }
    bool tonal = kind_now_ == 1 || kind_now_ == 2;
    frequency_now.store(tonal && envelope_ > 0 ? std::exp(log_frequency_) : std::numeric_limits<double>::quiet_NaN());
    level_now_db_ = envelope_ > 0 ? 20.0 * std::log10(envelope_ * gain_) : -std::numeric_limits<double>::infinity();
    return true;
}

// More than 10 ms must remain, or the signal would begin inside its own closing fade. It also
// waits while a fresh chain is wanted after the last signal.
bool Stimulus::may_sound(std::uint64_t time, std::uint64_t d, std::uint64_t gen) const noexcept {
    return d != 0 && finished.load() != gen && time + kTenMs < d && !wants_fresh.load(std::memory_order_relaxed);
}

// Clears the limiter's whole history, so nothing measured on an earlier signal shapes this one,
// and starts the level bound of `guard` at -60 dB from `time`.
void Stimulus::start(std::uint64_t time) noexcept {
    state_ = State::Sounding;
    ramp_from_ = time;
    ceiling_now_db_ = ceiling_db.load();
    side_now_ = side.load();
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    ring_pos_ = 0;
    short_sum_ = {};
    short_len_ = 0;
    long_sum_ = {};
    for (auto& w : windows_) w.clear();
    limiter_gain_ = {1, 1};
    in_power_ = {};
    out_power_ = {};
    limited_run_ = 0;
    limited.store(false);
    started.store(guarded_generation_);
}

// The reason and lateness are stored before `finished`, so a reader that sees this generation
// finished also sees why.
void Stimulus::end_signal(Ending why, std::uint64_t past_ns) noexcept {
    ended_because.store(static_cast<std::uint8_t>(why), std::memory_order_relaxed);
    ended_past_ns.store(past_ns, std::memory_order_relaxed);
    finished.store(guarded_generation_);
    state_ = State::Silent;
    envelope_ = 0;
    // Cleared before the request is raised, so an earlier arrival is not taken for the answer to
    // this one.
    fresh_arrived.store(false);
    wants_fresh.store(true);
}

// Walks the state machine frame by frame, so a signal can start or end in the middle of a buffer.
// The inner loop repeats after each change of state until one state has handled the frame; the
// flags returned tell `guard` which bound the buffer needs.
Stimulus::Shaped Stimulus::shape_frames(float* buffer, std::size_t frames, std::uint64_t t0, double ns_per_frame,
                                        std::uint64_t d_seen, std::uint64_t gen) noexcept {
    const bool arrived = fresh_arrived.load();
    bool any_sounding = false, any_shaped = false;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint64_t t = t0 + static_cast<std::uint64_t>(static_cast<double>(i) * ns_per_frame);
        float* frame = buffer + 2 * i;
        for (int changes = 0;; ++changes) {
            // The longest regular chain is three changes: Silent to Fresh, a waiting lease refused
            // back to Silent, then Fresh again because `arrived` is read once per buffer. Beyond
            // that the frame is muted, so the loop ends.
            if (changes > 3) {
                if (state_ != State::Silent) end_signal(Ending::stuck);
                stuck.fetch_add(1);
                frame[0] = frame[1] = 0;
                any_shaped = true;
                break;
            }
            const bool dset = d_seen != 0 && finished.load() != gen;
            if (state_ == State::Idle || state_ == State::Fresh) {
                if (may_sound(t, d_seen, gen)) {
                    start(t);
                    continue;
                }
                if (dset) {
                    // A lease that cannot start is marked finished rather than left pending, so
                    // its generation does not begin later.
                    end_signal(Ending::could_not_start);
                    continue;
                }
                if (state_ == State::Fresh) {
                    // The programme returns over 10 ms through the fresh chain instead of jumping
                    // in.
                    restore_ = std::min(1.0, restore_ + step_);
                    frame[0] = static_cast<float>(frame[0] * restore_);
                    frame[1] = static_cast<float>(frame[1] * restore_);
                    any_shaped = true;
                    if (restore_ >= 1.0) state_ = State::Idle;
                }
                break;
            }
            if (state_ == State::Sounding) {
                if (!dset || t >= d_seen) {
                    // The lateness is known only when the deadline itself passed; a withdrawn
                    // lease reports 0.
                    end_signal(Ending::ran_out, dset ? t - d_seen : 0);
                    continue;
                }
                any_sounding = true;
                if (d_seen - t < kTenMs) {
                    // Linear in the time left: with 4 ms to go the gain is 0.4. The caller's check
                    // that t is before the deadline keeps the unsigned difference from wrapping.
                    double g = static_cast<double>(d_seen - t) / static_cast<double>(kTenMs);
                    frame[0] = static_cast<float>(frame[0] * g);
                    frame[1] = static_cast<float>(frame[1] * g);
                }
                // Mutes the unused side after the chain as well, as `feed` only controls what goes
                // in.
                if (side_now_ == 1) frame[1] = 0;
                if (side_now_ == 2) frame[0] = 0;
                break;
            }
            // Silent
            if (arrived) {
                restore_ = 0;
                state_ = State::Fresh;
                fresh_arrived.store(false);
                continue;
            }
            frame[0] = frame[1] = 0;
            any_shaped = true;
            break;
        }
    }
    return {any_sounding, any_shaped};
}

void Stimulus::bound_noise(float* buffer, std::size_t frames, double g) noexcept {
    const double peak_cap = db_to_amp(std::min(g + 6.0, -6.0));
    double ms[2] = {0, 0}, peak = 0;
    for (std::size_t i = 0; i < 2 * frames; ++i) {
        double x = buffer[i];
        ms[i % 2] += x * x;
        // A sample that is not finite counts as an infinite peak, which makes the gain 0 and
        // silences the buffer.
        peak = std::max(peak, std::isfinite(x) ? std::fabs(x) : std::numeric_limits<double>::infinity());
    }
    double mean_square = std::max(ms[0], ms[1]) / static_cast<double>(std::max<std::size_t>(frames, 1));
    double gain = 1.0;
    if (mean_square > 0) gain = std::min(gain, db_to_amp(g) / std::sqrt(mean_square));
    if (peak > 0) gain = std::min(gain, peak_cap / peak);
    for (std::size_t i = 0; i < 2 * frames; ++i) {
        double x = buffer[i];
        buffer[i] = (!std::isfinite(mean_square) || !std::isfinite(x))
                        ? 0.0f
                        : static_cast<float>(std::clamp(x * gain, -peak_cap, peak_cap));
    }
}

// Limits tones and sweeps frame by frame and per channel, with windows fitted to the current
// period so that the gain follows the level and not the waveform. The frequency is interpolated
// between the two ends of the buffer that `feed` recorded.
void Stimulus::limit_sweep(float* buffer, std::size_t frames, double g) noexcept {
    const double level = std::min(level_db.load(), g);
    const double a_rms2 = std::pow(db_to_amp(level - 0.19), 2);
    // A sine peaks 3.01 dB above its RMS, so this hard limit just clears a clean sine at the
    // wanted level.
    const double a_peak = db_to_amp(level + 3.05);
    const double a_sine = std::numbers::sqrt2 * db_to_amp(level + 0.15);
    const double f0 = log_frequency_at_buffer_start_, f1 = log_frequency_;
    const auto hi = static_cast<double>(capacity_ - 1);
    const double long_window = std::clamp(std::round(kGuardWindowSeconds * rate_), 1.0, hi);
    const double rise = ramps::one_pole_step(kGuardRecoverySeconds, rate_);
    const double smooth = ramps::one_pole_step(kPowerSmoothingSeconds, rate_);
    bool limited_now = false;
    for (std::size_t i = 0; i < frames; ++i) {
        double freq = std::exp(f0 + (static_cast<double>(i) + 0.5) * (f1 - f0) / static_cast<double>(frames));
        double period = rate_ / freq;
        // A whole number of periods, as part of one would make the mean square ripple. At 48,000
        // Hz, 1,000 Hz gives 48 frames; 10,000 Hz has a period of 4.8, so 20 periods give 96
        // frames, or 2 ms. The tiny subtraction stops rounding error from adding a period.
        double x_len = period >= 16 ? std::round(period)
                                    : std::round(std::ceil(0.002 * rate_ / period - 1e-9) * period);
        x_len = std::clamp(x_len, 1.0, hi);
        double y_len = std::clamp(std::ceil(period), 1.0, hi);
        auto x_n = static_cast<std::size_t>(x_len), y_n = static_cast<std::size_t>(y_len);
        auto l_n = static_cast<std::size_t>(long_window);
        bool frame_limited = false;
        const std::size_t was = short_len_;
        for (std::size_t c = 0; c < 2; ++c) {
            double x = buffer[2 * i + c];
            // Zero replaces a value that is not finite, which would otherwise stay in the power
            // estimates for good.
            double xs = std::isfinite(x) ? x : 0.0;
            auto back = [&](std::size_t k) {
                // The input `k` frames ago, for `k` from 1 to `capacity_ - 1`; the current one
                // enters the ring only at the end of the frame.
                double v = ring_[2 * ((ring_pos_ + capacity_ - k) % capacity_) + c];
                return v * v;
            };
            // The short sum holds the last `was` inputs; a new period's window
            // lets go of, or takes back, the inputs it no longer or newly covers.
            double short_sum = short_sum_[c] + xs * xs;
            // The window is the current input plus the `x_n - 1` before it. With 48 held, a new
            // length of 47 lets go of the inputs 47 and 48 frames back, while 50 takes back the
            // one 49 frames ago.
            if (x_n <= was) {
                for (std::size_t k = x_n; k <= was; ++k) short_sum -= back(k);
            } else {
                for (std::size_t k = was + 1; k < x_n; ++k) short_sum += back(k);
            }
            // Adding and subtracting leaves rounding errors, which must not turn the sum negative
            // before the square root.
            short_sum_[c] = std::max(0.0, short_sum);
            long_sum_[c] = std::max(0.0, long_sum_[c] + xs * xs - back(l_n));
            // Holding the highest mean square of the last period keeps its ripple out of the gain.
            double m = windows_[2 * c].push(samples_, y_n, long_sum_[c] / long_window);
            double p = windows_[2 * c + 1].push(samples_, std::max(x_n, y_n), std::fabs(xs));
            double wanted = m > a_rms2 ? std::min(std::sqrt(a_rms2 / m), 1.0) : 1.0;
            double short_ms = short_sum_[c] / x_len;
            if (short_ms > 0) wanted = std::min(wanted, a_sine / std::sqrt(2.0 * short_ms));
            if (p > 0) wanted = std::min(wanted, a_sine / p);
            double& lg = limiter_gain_[c];
            // The gain falls at once and recovers with the 50 ms time constant.
            lg = wanted < lg ? wanted : lg + (wanted - lg) * rise;
            double y = std::clamp(xs * lg, -a_peak, a_peak);
            in_power_[c] += (xs * xs - in_power_[c]) * smooth;
            out_power_[c] += (y * y - out_power_[c]) * smooth;
            // Output power more than 1 dB below the input's. Only an unbroken run of 25 ms, 1,200
            // frames at 48,000 Hz, raises `limited`, and the run carries over between buffers.
            if (out_power_[c] < 0.7943282347242815 * in_power_[c]) frame_limited = true;
            buffer[2 * i + c] = static_cast<float>(y);
            ring_[2 * ring_pos_ + c] = static_cast<float>(xs);
        }
        ring_pos_ = (ring_pos_ + 1) % capacity_;
        // Updated after both channels, since each must adjust its sum from the same old length.
        short_len_ = x_n;
        ++samples_;
        limited_run_ = frame_limited ? limited_run_ + 1 : 0;
        if (static_cast<double>(limited_run_) >= 0.025 * rate_) limited_now = true;
    }
    if (limited_now) limited.store(true);
}

// Bounds a buffer of silence or returning programme to -12 dB RMS over both channels together and
// a -6 dB peak; any sample that is not finite mutes it whole.
void Stimulus::bound_shaped(float* buffer, std::size_t frames) noexcept {
    double ms = 0, peak = 0;
    for (std::size_t i = 0; i < 2 * frames; ++i) {
        double x = buffer[i];
        ms += x * x;
        peak = std::max(peak, std::isfinite(x) ? std::fabs(x) : std::numeric_limits<double>::infinity());
    }
    ms /= static_cast<double>(std::max<std::size_t>(2 * frames, 1));
    const double cap = 0.5011872336272722;
    double gain = 1.0;
    if (ms > 0) gain = std::min(gain, db_to_amp(-12.0) / std::sqrt(ms));
    if (peak > 0) gain = std::min(gain, cap / peak);
    bool bad = !std::isfinite(ms) || !std::isfinite(peak);
    for (std::size_t i = 0; i < 2 * frames; ++i)
        buffer[i] = bad ? 0.0f : static_cast<float>(std::clamp(buffer[i] * gain, -cap, cap));
}

void Stimulus::guard(float* buffer, std::size_t frames) noexcept {
    const std::uint64_t t0 = clock_();
    const double ns_per_frame = 1e9 / rate_;
    const auto buffer_ns = static_cast<std::uint64_t>(static_cast<double>(frames) * ns_per_frame);
    const std::uint64_t gen = generation.load();
    // Judged before `guarded_generation_` moves on, so the old generation is marked finished and
    // the new one may still play.
    if (state_ == State::Sounding && gen != guarded_generation_) {
        end_signal(Ending::replaced);
    } else if (gen == guarded_generation_ && t0 > guarded_until_ + std::max<std::uint64_t>(20'000'000, 2 * buffer_ns)) {
        ramp_from_ = t0;
    }
    guarded_generation_ = gen;
    guarded_until_ = t0 + buffer_ns;
    // Read once, so all frames and the clearing at the end judge the same lease.
    const std::uint64_t d_seen = deadline.load();
    const Shaped shaped = shape_frames(buffer, frames, t0, ns_per_frame, d_seen, gen);

    // `start` may have set the ramp's origin to a frame later than the buffer's start, where the
    // unsigned difference would wrap.
    const double seconds = t0 > ramp_from_ ? static_cast<double>(t0 - ramp_from_) / 1e9 : 0.0;
    // The bound rises on its own clock, whatever `feed` produced: -30 dB after 10 seconds, and
    // from 16 seconds on it stays at -12 dB or the lower ceiling.
    double g = std::min({-60.0 + kRiseDbPerSecond * seconds, std::min(ceiling_now_db_, -12.0), ceiling_db.load()});
    if (shaped.sounding) {
        if (kind_now_ == 0 || kind_now_ == 3) {
            if (kind_now_ == 3) g = std::min(g, level_db.load());
            bound_noise(buffer, frames, g);
        } else {
            limit_sweep(buffer, frames, g);
        }
    } else if (shaped.shaped) {
        bound_shaped(buffer, frames);
    }
    played_db.store(std::min(level_now_db_, g));
    if (!shaped.sounding) frequency_now.store(std::numeric_limits<double>::quiet_NaN());
    if (state_ != State::Sounding && d_seen != 0 && (t0 + buffer_ns >= d_seen || finished.load() == gen)) {
        std::uint64_t expected = d_seen;
        // Clears a spent deadline so that `active` can become false. The exchange fails if a
        // control thread has stored a new lease meanwhile, which is thus kept.
        deadline.compare_exchange_strong(expected, 0);
    }
}

}  // namespace korvel::engine::stimulus
