#include "plugins/limiter/limiter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/saturate.h"

namespace korvel_limiter::limiter {
namespace {

constexpr double kLookAheadSeconds = 0.002;
constexpr double kReleaseSeconds = 0.1;
constexpr std::size_t kRing = kTaps;      // samples in each channel's history ring
constexpr std::size_t kCentre = kTaps / 2;  // W[24]: the sample being judged
constexpr double kKaiserHalfWidth = 24.0;
constexpr double kKaiserBeta = 3.0;
// A recovering gain this close to unity is unity.
constexpr double kUnitySnap = 0.999999999;
// ln(1e-30): a decay counts as over once it has fallen by 600 dB.
constexpr double kLnSettled = -69.07755278982137;

// 24th-order binomial high-pass: (-1)^n C(24, n) / 2^24. While the bass cut works the
// shelf can move energy into the top octave; this term keeps such peaks counted.
constexpr std::array<double, 25> kHighPass = [] {
    std::array<double, 25> taps{};
    double binomial = 1.0;
    for (std::size_t n = 0; n <= 24; ++n) {
        taps[n] = (n % 2 == 0 ? binomial : -binomial) / 16777216.0;
        binomial = binomial * static_cast<double>(24 - n) / static_cast<double>(n + 1);
    }
    return taps;
}();

// Modified Bessel function of order 0 by its first twenty series terms.
double bessel_i0(double z) {
    double sum = 0.0;
    double term = 1.0;  // (z/2)^k / k!
    for (int k = 0; k < 20; ++k) {
        if (k > 0) term *= (z / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    return std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

// The seven phases' sums over one window, side by side in eight lanes (the eighth is
// zero), as two vectors of four. Each lane adds its products in tap order, as a plain
// loop over one phase would, so vectors of any width give the same bits as scalar code.
typedef double Lanes __attribute__((vector_size(32)));

__attribute__((target_clones("avx2", "default")))
void phase_sums(const double* taps, const double* window, double* out) noexcept {
    Lanes low = {}, high = {};
    for (std::size_t n = 0; n < kTaps; ++n) {
        Lanes a, b;
        std::memcpy(&a, taps + 8 * n, sizeof a);
        std::memcpy(&b, taps + 8 * n + 4, sizeof b);
        low += a * window[n];
        high += b * window[n];
    }
    std::memcpy(out, &low, sizeof low);
    std::memcpy(out + 4, &high, sizeof high);
}

// Taps [kNearFirst, kNearEnd) lie around the interpolated points and carry most of the
// weight; the others reach at most `far_reach` times the window's largest magnitude.
constexpr std::size_t kNearFirst = 16;
constexpr std::size_t kNearEnd = 32;

// Whether a window's estimate is certainly at most `ceiling`, found from sums taken in
// any order: four partial sums per phase, so the adds do not wait on one another.
// Whatever the order, each sum is within 49 rounding units of the sum of the absolute
// products (at most reach x the largest magnitude) of the true one, far inside `slack`.
// The near taps are summed first: while their sums and the far taps' largest reach
// stay below the ceiling, the far taps are not summed.
// A window with a sample beyond 1e6 in magnitude, infinite or NaN is never certain: the
// order of the adds could then decide between a number, an overflow and a NaN.
__attribute__((target_clones("avx2", "default")))
bool certainly_within(const double* taps, const double* high_pass, const double* window, bool bass_active,
                      double reach, double far_reach, double ceiling) noexcept {
    // Four-lane vectors (the widths the compiler keeps in registers): phases 1-4 in the
    // low half, 5-7 and the zero lane in the high half.
    using V = Lanes;
    typedef long long Bits __attribute__((vector_size(32)));
    V largest = {};
    V finite = {};  // NaN in a lane that met an infinite or NaN sample
    for (std::size_t n = 0; n < kTaps; n += 4) {
        V samples;
        std::memcpy(&samples, window + n, sizeof samples);
        const V magnitude = (V)((Bits)samples & 0x7fffffffffffffffLL);
        largest = magnitude > largest ? magnitude : largest;
        finite += samples - samples;
    }
    double most = 0.0, check = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        most = std::max(most, largest[i]);
        check += finite[i];
    }
    if (!(check == 0.0) || !(most <= 1e6)) return false;
    double slack = 1e-12 * (reach * most + 1.0);
    double bass_term = 0.0;
    if (bass_active) {
        double hp[4] = {};
        for (std::size_t n = 0; n < 25; ++n) hp[n % 4] += high_pass[n] * window[11 + n];
        bass_term = 2.0 * std::fabs((hp[0] + hp[1]) + (hp[2] + hp[3]));
        slack += 1e-12 * (2.0 * most + 1.0);
    }
    // Four partial sums of each half; the near taps first, then the far ones if needed.
    V lo[4] = {}, hi[4] = {};
    constexpr std::size_t kRanges[3][2] = {{kNearFirst, kNearEnd}, {0, kNearFirst}, {kNearEnd, kTaps}};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t n = kRanges[r][0]; n < kRanges[r][1]; n += 4) {
            for (std::size_t j = 0; j < 4; ++j) {
                V low, high;
                std::memcpy(&low, taps + 8 * (n + j), sizeof low);
                std::memcpy(&high, taps + 8 * (n + j) + 4, sizeof high);
                lo[j] += low * window[n + j];
                hi[j] += high * window[n + j];
            }
        }
        if (r == 1) continue;  // the far taps come in two ranges
        const V low = (lo[0] + lo[1]) + (lo[2] + lo[3]);
        const V high = (hi[0] + hi[1]) + (hi[2] + hi[3]);
        double peak = std::fabs(window[kTaps / 2 - 1]);
        for (std::size_t i = 0; i < 4; ++i) peak = std::max(peak, std::fabs(low[i]));
        for (std::size_t i = 0; i < kPhases - 4; ++i) peak = std::max(peak, std::fabs(high[i]));
        if (r == 0 && peak + most * far_reach + bass_term + slack <= ceiling) return true;
        if (r == 2) return peak + bass_term + slack <= ceiling;
    }
    return false;
}

// The quick bound on stereo windows: groups of kGroup window slots, judged kBlock
// frames at a time.
constexpr std::size_t kGroup = 4;
constexpr std::size_t kGroups = kTaps / kGroup;
constexpr std::size_t kBlock = 256;
// Quiet frames in a row, at rest, worth taking as a resting run.
constexpr std::size_t kRestRun = 16;
// A channel's samples for a block: the kTaps - 1 before it, the block's, and zeros to
// the end (what the four-wide passes read past the block).
constexpr std::size_t kBlockSamples = kBlock + kTaps + 4;

// For each of `frames` windows of one channel (frame f's window is samples[f, f + 48),
// oldest first), whether its estimate is certainly at most the ceiling by its groups'
// largest magnitudes alone: no phase's sum exceeds the sum over the groups of
// `group_reach` times the group's largest magnitude, nor does the sample judged, so
// where that is at most `limit` the estimate is at most the ceiling, which leaves the
// target at unity just as the estimate itself would. The magnitudes are compared as
// bits (a non-negative double's bits order as it does, and NaN's lie above infinity's),
// so a NaN or infinite sample makes the bound NaN or infinite and never quiet. A window
// with no sample louder than `floor` (the loudness bits' floor) is quiet too.
__attribute__((target_clones("avx2", "default")))
void quiet_windows(const double* samples, std::size_t frames, const double* group_reach, double limit,
                   double floor, bool* quiet) noexcept {
    typedef long long Bits __attribute__((vector_size(32)));
    // most[j]: the largest magnitude of samples[j, j + kGroup).
    alignas(32) double most[kBlock + kTaps];
    const std::size_t starts = frames + kTaps - kGroup;
    for (std::size_t j = 0; j < starts; j += 4) {
        Bits m = {};
        for (std::size_t i = 0; i < kGroup; ++i) {
            Bits b;
            std::memcpy(&b, samples + j + i, sizeof b);
            b &= 0x7fffffffffffffffLL;
            m = b > m ? b : m;
        }
        std::memcpy(most + j, &m, sizeof m);
    }
    for (std::size_t f = 0; f < frames; f += 4) {
        Lanes bound = {};
        Bits loudest = {};
        for (std::size_t g = 0; g < kGroups; ++g) {
            Lanes m;
            std::memcpy(&m, most + f + kGroup * g, sizeof m);
            bound += m * group_reach[g];
            loudest = (Bits)m > loudest ? (Bits)m : loudest;
        }
        for (std::size_t i = 0; i < 4 && f + i < frames; ++i)
            quiet[f + i] = bound[i] <= limit || std::bit_cast<double>(loudest[i]) <= floor;
    }
}

// Of `frames` stereo frames, how many eights of them in a row from the first have no
// sample louder than `floor` (NaN is never loud), in frames.
__attribute__((target_clones("avx2", "default")))
std::size_t quiet_eights(const double* frames, std::size_t count, double floor) noexcept {
    typedef long long Bits __attribute__((vector_size(32)));
    std::size_t run = 0;
    for (; run + 8 <= count; run += 8) {
        Bits loud = {};
        for (std::size_t i = 0; i < 16; i += 4) {
            Lanes x;
            std::memcpy(&x, frames + 2 * run + i, sizeof x);
            loud |= (Bits)((Lanes)((Bits)x & 0x7fffffffffffffffLL) > floor);
        }
        if ((loud[0] | loud[1] | loud[2] | loud[3]) != 0) break;
    }
    return run;
}

// `kept` stereo frames into the two channels' history rings from slot `first` on (each
// ring held twice over, so that a window never wraps), and, per channel and floor, the
// bits of the samples louder than the floor in the frames' order (NaN is never loud).
// Four frames at a time in each stretch of the ring that does not wrap: the same stores
// and comparisons as one frame at a time, so the same bits.
__attribute__((target_clones("avx2", "default")))
void into_history(const double* __restrict frames, std::size_t kept, std::size_t first,
                  const std::array<double*, 2>& rings, const std::array<double, 2>& floor_of,
                  std::array<std::array<std::uint64_t, 2>, 2>& in_order) noexcept {
    typedef long long Bits __attribute__((vector_size(32)));
    const std::array<double, 2> floors = floor_of;  // in locals: the ring's stores could alias them
    const Bits lane_bits = {1, 2, 4, 8};
    double* __restrict left = rings[0];
    double* __restrict right = rings[1];
    // Lane l of loud[k][f] gathers the bits of the frames j + l, each at its own place,
    // the four lanes ORed together once at the end.
    Bits loud[2][2] = {};
    std::array<std::array<std::uint64_t, 2>, 2> bits{};
    for (std::size_t j = 0; j < kept;) {
        const std::size_t slot = (first + j) % kRing;
        const std::size_t end = j + std::min(kept - j, kRing - slot);
        for (std::size_t at = slot; j + 4 <= end; j += 4, at += 4) {
            Lanes a, b;
            std::memcpy(&a, frames + 2 * j, sizeof a);
            std::memcpy(&b, frames + 2 * j + 4, sizeof b);
            const std::array<Lanes, 2> channel = {__builtin_shufflevector(a, b, 0, 2, 4, 6),
                                                  __builtin_shufflevector(a, b, 1, 3, 5, 7)};
            for (std::size_t k = 0; k < 2; ++k) {
                double* ring = k == 0 ? left : right;
                std::memcpy(ring + at, &channel[k], sizeof(Lanes));
                std::memcpy(ring + at + kRing, &channel[k], sizeof(Lanes));
                const Lanes magnitude = (Lanes)((Bits)channel[k] & 0x7fffffffffffffffLL);
                for (std::size_t f = 0; f < 2; ++f)
                    loud[k][f] |= ((Bits)(magnitude > floors[f]) & lane_bits) << static_cast<long long>(j);
            }
        }
        for (; j < end; ++j) {
            const std::size_t at = (first + j) % kRing;
            for (std::size_t k = 0; k < 2; ++k) {
                const double x = frames[2 * j + k];
                double* ring = k == 0 ? left : right;
                ring[at] = x;
                ring[at + kRing] = x;
                for (std::size_t f = 0; f < 2; ++f)
                    bits[k][f] |= static_cast<std::uint64_t>(std::fabs(x) > floors[f]) << j;
            }
        }
    }
    for (std::size_t k = 0; k < 2; ++k)
        for (std::size_t f = 0; f < 2; ++f)
            bits[k][f] |= static_cast<std::uint64_t>(loud[k][f][0] | loud[k][f][1] | loud[k][f][2] | loud[k][f][3]);
    in_order = bits;
}

// `n` samples through a stretch of the delay line: each slot's sample comes out times
// `g` and the one going in takes its place.
__attribute__((target_clones("avx2", "default")))
void through_line(double* __restrict slots, double* __restrict samples, std::size_t n, double g) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const double out = slots[i];
        slots[i] = samples[i];
        samples[i] = out * g;
    }
}

// Sets or clears a sample's slot in a channel's loudness bits, without and with the
// bass term.
inline void mark_loud(std::array<std::uint64_t, 2>& bits, double magnitude, std::uint64_t slot,
                      const std::array<double, 2>& floors) noexcept {
    // Without a branch: whether a sample is loud follows the music, not a pattern.
    for (std::size_t b = 0; b < 2; ++b) {
        const std::uint64_t loud = magnitude > floors[b];  // NaN is never loud: it never counts
        bits[b] = (bits[b] & ~slot) | (slot & (0 - loud));
    }
}

// The held-and-released gain after one frame whose held target is `m`.
inline double recovered(double gain, double m, double release, double snap) noexcept {
    if (gain > m) return m;
    // At the target, recovery would add (m - gain) x release = +0 and leave the gain as
    // it is: only the snap to unity applies. Skipping the arithmetic keeps the frames
    // from waiting on one another while the gain rests.
    if (gain != m) gain += (m - gain) * release;
    return gain > snap ? 1.0 : gain;
}

// Frames a one-pole fall by `per_frame` takes to settle, as an unsigned count.
std::uint64_t settle_frames(double per_frame) noexcept {
    return korvel::saturate<std::uint64_t>(std::ceil(kLnSettled / std::log(per_frame)));
}

}  // namespace

std::size_t hold_frames_for(double sample_rate_hz) noexcept {
    const double product = kLookAheadSeconds * sample_rate_hz;
    const auto look_ahead = korvel::saturate<std::size_t>(product > 0.0 ? std::ceil(product) : 0.0);
    // The interpolator's 24 frames of reach come out of the 2 ms; 6 frames of margin.
    const std::size_t reach = look_ahead + 6;
    return std::max<std::size_t>(reach > 24 ? reach - 24 : 0, 1);
}

Limiter::Limiter(std::size_t channels, double sample_rate_hz)
    : history_(channels * kRing * 2, 0.0),
      loud_(channels),
      delay_((hold_frames_for(sample_rate_hz) + kCentre - 1) * channels, 0.0),
      targets_(hold_frames_for(sample_rate_hz)),
      smoothed_(hold_frames_for(sample_rate_hz), 1.0),
      channels_(channels),
      sample_rate_hz_(sample_rate_hz),
      release_(1.0 - std::exp(-1.0 / (kReleaseSeconds * sample_rate_hz))),
      hold_(hold_frames_for(sample_rate_hz)) {
    // Windowed-sinc phases at i/8 of the way from W[24] to W[25], each scaled to unit
    // DC gain so a steady level is never over- or under-estimated.
    for (std::size_t i = 1; i <= kPhases; ++i) {
        std::array<double, kTaps> phase{};
        double sum = 0.0;
        for (std::size_t n = 0; n < kTaps; ++n) {
            const double x = 23.0 + static_cast<double>(i) / 8.0 - static_cast<double>(n);
            const double r = x / kKaiserHalfWidth;
            const double window = bessel_i0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r)));
            phase[n] = sinc(x) * window;
            sum += phase[n];
        }
        for (std::size_t n = 0; n < kTaps; ++n) taps_[n][i - 1] = phase[n] / sum;
    }
    for (std::size_t i = 0; i < hold_; ++i) smoothed_sum_.add(1.0);
    own_history_ = 3 * hold_ + 71 + settle_frames(1.0 - release_);
    // A window's estimate is at most its largest magnitude times the largest sum of
    // absolute weights of any phase (at least 1, for the sample itself), plus twice the
    // high-pass's (which is 1) while the bass cut works. The margin covers the rounding
    // of 48 products and their sum many times over.
    double reach = 1.0;
    for (std::size_t i = 0; i < kPhases; ++i) {
        double sum = 0.0;
        for (std::size_t n = 0; n < kTaps; ++n) sum += std::fabs(taps_[n][i]);
        reach = std::max(reach, sum);
    }
    constexpr double kMargin = 1.0 + 1e-12;
    loud_floor_ = {kCeiling / (reach * kMargin), kCeiling / ((reach + 2.0) * kMargin)};
    reach_ = reach;
    // The far taps' largest sum of absolute weights, a little above its rounded value.
    double far = 0.0;
    for (std::size_t i = 0; i < kPhases; ++i) {
        double sum = 0.0;
        for (std::size_t n = 0; n < kTaps; ++n)
            if (n < kNearFirst || n >= kNearEnd) sum += std::fabs(taps_[n][i]);
        far = std::max(far, sum);
    }
    far_reach_ = far * kMargin;
    for (std::size_t g = 0; g < kGroups; ++g) {
        double most = g == (kCentre - 1) / kGroup ? 1.0 : 0.0;
        for (std::size_t i = 0; i < kPhases; ++i) {
            double sum = 0.0;
            for (std::size_t n = kGroup * g; n < kGroup * (g + 1); ++n) sum += std::fabs(taps_[n][i]);
            most = std::max(most, sum);
        }
        group_reach_[g] = most * kMargin;
    }
    // The margin covers the bound's own rounding and the estimate's, as above.
    group_limit_ = kCeiling / (1.0 + 1e-9) - 1e-12;
}

double Limiter::channel_peak(const double* window, bool bass_active) const noexcept {
    alignas(64) std::array<double, 8> acc;
    phase_sums(taps_[0].data(), window, acc.data());
    double peak = std::fabs(window[kCentre - 1]);
    for (std::size_t i = 0; i < kPhases; ++i)
        if (std::fabs(acc[i]) > peak) peak = std::fabs(acc[i]);  // NaN never wins
    if (bass_active) {
        double acc = 0.0;
        for (std::size_t n = 0; n < kHighPass.size(); ++n) acc += kHighPass[n] * window[11 + n];
        peak += 2.0 * std::fabs(acc);
    }
    return peak;
}

double Limiter::loud_peak(const double* window, bool bass_active) const noexcept {
    if (certainly_within(taps_[0].data(), kHighPass.data(), window, bass_active, reach_, far_reach_, kCeiling))
        return 0.0;
    return channel_peak(window, bass_active);
}

inline double Limiter::follow(double a, std::uint64_t& ticks, double& gain, std::size_t& ring_pos,
                              double mean) noexcept {
    const double t = a > kCeiling ? kCeiling / a : 1.0;
    gain = recovered(gain, targets_.push(t, ticks++), release_, kUnitySnap);
    // The moving average: the exact sum of the window over its length, rounded once.
    double& leaving = smoothed_[ring_pos];
    if (++ring_pos == hold_) ring_pos = 0;
    if (leaving == gain) return mean;
    smoothed_sum_.subtract(leaving);
    smoothed_sum_.add(gain);
    smoothed_below_ += static_cast<std::size_t>(gain != 1.0) - static_cast<std::size_t>(leaving != 1.0);
    leaving = gain;
    return smoothed_sum_.mean(hold_);
}

__attribute__((always_inline)) inline double Limiter::step(double* frame, std::size_t count) noexcept {
    bool bass_active = false;
    if (bass_ && !bass_->idle()) {
        if (bass_->may_flip()) bass_->flip(line());
        bass_->tick(frame, count);
        bass_active = bass_->on() && bass_->cut_db() > 0.0;
    }

    const std::size_t n = std::min(channels_, count);
    if (++history_pos_ == kRing) history_pos_ = 0;
    const std::uint64_t slot = std::uint64_t{1} << history_pos_;
    std::uint64_t loud = 0;
    for (std::size_t k = 0; k < n; ++k) {
        double* ring = &history_[k * kRing * 2];
        ring[history_pos_] = frame[k];
        ring[history_pos_ + kRing] = frame[k];
        mark_loud(loud_[k], std::fabs(frame[k]), slot, loud_floor_);
        loud |= loud_[k][bass_active ? 1 : 0];
    }
    // The estimate decides the gain only where it exceeds the ceiling. A channel is
    // estimated in full only when neither its loudness bits nor a quick estimate show
    // that it stays below.
    double a = 0.0;
    if (loud != 0) {
        for (std::size_t k = 0; k < n; ++k) {
            if (loud_[k][bass_active ? 1 : 0] == 0) continue;
            const double peak = loud_peak(&history_[k * kRing * 2] + history_pos_ + 1, bass_active);
            if (peak > a) a = peak;
        }
    }

    smoothed_mean_ = follow(a, ticks_, gain_, ring_pos_, smoothed_mean_);
    const double g = smoothed_mean_;

    double* slot_frame = &delay_[delay_pos_ * channels_];
    for (std::size_t k = 0; k < n; ++k) {
        const double out = slot_frame[k];
        slot_frame[k] = frame[k];
        frame[k] = out * g;
    }
    if (++delay_pos_ == delay_frames()) delay_pos_ = 0;
    return g;
}

double Limiter::tick(double* frame, std::size_t count) noexcept { return step(frame, count); }

void Limiter::tick_frames(double* frames, std::size_t frames_count, std::size_t count) noexcept {
    std::size_t f = 0;
    if (channels_ == 2 && count == 2) f = stereo_frames(frames, frames_count);
    for (; f < frames_count; ++f) step(frames + f * count, count);
}

std::size_t Limiter::stereo_frames(double* frames, std::size_t frames_count) noexcept {
    // step() for two channels while dynamic bass rests, with the positions, the gain and
    // the loudness bits held in locals (the frames written could otherwise alias them).
    std::size_t history_pos = history_pos_, delay_pos = delay_pos_, ring_pos = ring_pos_;
    std::uint64_t ticks = ticks_;
    double gain = gain_, mean = smoothed_mean_;
    std::array<std::array<std::uint64_t, 2>, 2> loud_bits = {loud_[0], loud_[1]};
    const std::array<double*, 2> rings = {&history_[0], &history_[2 * kRing]};
    const std::size_t delay_length = delay_frames();
    // Nothing here wakes dynamic bass: resting at the start, it rests throughout.
    if (bass_ && !bass_->idle()) return 0;
    std::size_t f = stereo_resting(frames, frames_count);
    if (f != 0) {
        history_pos = history_pos_, delay_pos = delay_pos_, ring_pos = ring_pos_;
        ticks = ticks_;
        loud_bits = {loud_[0], loud_[1]};
    }
    // A block at a time: first the quick bound on each of its windows, then its frames.
    alignas(32) double samples[2][kBlockSamples];
    bool quiet[2][kBlock];
    for (std::size_t end = f; f < frames_count;) {
        const std::size_t block = std::min(kBlock, frames_count - f);
        for (std::size_t k = 0; k < 2; ++k) {
            std::copy_n(rings[k] + history_pos + 2, kTaps - 1, samples[k]);
            for (std::size_t j = 0; j < block; ++j) samples[k][kTaps - 1 + j] = frames[2 * (f + j) + k];
            std::fill(samples[k] + kTaps - 1 + block, samples[k] + kBlockSamples, 0.0);
            quiet_windows(samples[k], block, group_reach_.data(), group_limit_, loud_floor_[0], quiet[k]);
        }
        end = f + block;
        // calm[j]: frames in a row from the block's j-th whose windows are all quiet.
        // Without a branch: whether a window is quiet follows the music, not a pattern.
        std::uint16_t calm[kBlock];
        for (std::size_t j = block, run = 0; j-- > 0;) {
            run = (run + 1) * static_cast<std::size_t>(quiet[0][j] & quiet[1][j]);
            calm[j] = static_cast<std::uint16_t>(run);
        }
        for (const std::size_t start = f; f < end; ++f) {
            // At rest, quiet windows leave the gain, the minimum and the average as they
            // are: a long enough run of them is taken as a resting run.
            const std::size_t run = calm[f - start];
            if (run >= kRestRun && gain == 1.0 && smoothed_below_ == 0 && targets_.empty()) {
                history_pos_ = history_pos, delay_pos_ = delay_pos, ring_pos_ = ring_pos;
                ticks_ = ticks;
                smoothed_mean_ = mean;
                loud_[0] = loud_bits[0];
                loud_[1] = loud_bits[1];
                take_resting(frames + 2 * f, run);
                history_pos = history_pos_, delay_pos = delay_pos_, ring_pos = ring_pos_;
                ticks = ticks_;
                loud_bits = {loud_[0], loud_[1]};
                f += run - 1;
                continue;
            }
            double* frame = frames + 2 * f;
            if (++history_pos == kRing) history_pos = 0;
            const std::uint64_t slot = std::uint64_t{1} << history_pos;
            std::uint64_t loud = 0;
            for (std::size_t k = 0; k < 2; ++k) {
                rings[k][history_pos] = frame[k];
                rings[k][history_pos + kRing] = frame[k];
                mark_loud(loud_bits[k], std::fabs(frame[k]), slot, loud_floor_);
                loud |= loud_bits[k][0];
            }
            double a = 0.0;
            if (loud != 0) {
                for (std::size_t k = 0; k < 2; ++k) {
                    if (loud_bits[k][0] == 0 || quiet[k][f - start]) continue;
                    const double peak = loud_peak(rings[k] + history_pos + 1, false);
                    if (peak > a) a = peak;
                }
            }
            mean = follow(a, ticks, gain, ring_pos, mean);
            double* slot_frame = &delay_[2 * delay_pos];
            for (std::size_t k = 0; k < 2; ++k) {
                const double out = slot_frame[k];
                slot_frame[k] = frame[k];
                frame[k] = out * mean;
            }
            if (++delay_pos == delay_length) delay_pos = 0;
        }
    }
    history_pos_ = history_pos;
    delay_pos_ = delay_pos;
    ring_pos_ = ring_pos;
    ticks_ = ticks;
    gain_ = gain;
    smoothed_mean_ = mean;
    loud_[0] = loud_bits[0];
    loud_[1] = loud_bits[1];
    return f;
}

std::size_t Limiter::stereo_resting(double* frames, std::size_t frames_count) noexcept {
    // At rest the gain is unity, no target below it is held and the moving average holds
    // only unity; a frame no louder than the floor then enters a target of unity, leaves
    // the gain, the minimum and the average as they are, and comes out of the delay line
    // times one. Only the history, the loudness bits and the positions move, so the run
    // of such frames is taken as a whole.
    if (gain_ != 1.0 || smoothed_below_ != 0 || !targets_.empty() || (loud_[0][0] | loud_[1][0]) != 0) return 0;
    const double floor = loud_floor_[0];
    // Eight frames at a time while none is loud, then one at a time. NaN is never loud,
    // as in the step.
    std::size_t run = quiet_eights(frames, frames_count, floor);
    while (run < frames_count && !(std::fabs(frames[2 * run]) > floor) && !(std::fabs(frames[2 * run + 1]) > floor))
        ++run;
    if (run != 0) take_resting(frames, run);
    return run;
}

void Limiter::take_resting(double* frames, std::size_t run) noexcept {
    // The run's last frames (at most a ring's worth) into the history and its bits,
    // the bits gathered in the frames' order, one word per floor, and turned into the
    // ring's slots once.
    const std::size_t kept = std::min(run, kRing);
    const std::size_t first_slot = (history_pos_ + (run - kept) + 1) % kRing;
    const auto into_ring = [first_slot](std::uint64_t in_order) {
        constexpr std::uint64_t kSlots = (std::uint64_t{1} << kRing) - 1;
        return ((in_order << first_slot) | (in_order >> (kRing - first_slot))) & kSlots;
    };
    const std::uint64_t taken = into_ring(kept == kRing ? ~std::uint64_t{0} : (std::uint64_t{1} << kept) - 1);
    std::array<std::array<std::uint64_t, 2>, 2> in_order;
    into_history(frames + 2 * (run - kept), kept, first_slot, {&history_[0], &history_[2 * kRing]}, loud_floor_,
                 in_order);
    for (std::size_t k = 0; k < 2; ++k)
        for (std::size_t b = 0; b < 2; ++b) loud_[k][b] = (loud_[k][b] & ~taken) | into_ring(in_order[k][b]);
    history_pos_ = (first_slot + kept + kRing - 1) % kRing;
    // Through the delay line, in stretches that do not wrap.
    const std::size_t delay_length = delay_frames();
    const double g = smoothed_mean_;
    for (std::size_t f = 0; f < run;) {
        const std::size_t stretch = std::min(run - f, delay_length - delay_pos_);
        through_line(&delay_[2 * delay_pos_], frames + 2 * f, 2 * stretch, g);
        f += stretch;
        delay_pos_ += stretch;
        if (delay_pos_ == delay_length) delay_pos_ = 0;
    }
    ring_pos_ = (ring_pos_ + run) % hold_;
    ticks_ += run;
}

void Limiter::inherit_state(const Limiter& old) noexcept {
    if (old.channels_ != channels_ || old.sample_rate_hz_ != sample_rate_hz_) return;
    if (bass_) bass_->take_over(old.bass(), old.line());
    // Equal channels and rates mean equal sizes: these copies never allocate.
    std::copy(old.history_.begin(), old.history_.end(), history_.begin());
    std::copy(old.loud_.begin(), old.loud_.end(), loud_.begin());
    std::copy(old.delay_.begin(), old.delay_.end(), delay_.begin());
    targets_ = old.targets_;
    std::copy(old.smoothed_.begin(), old.smoothed_.end(), smoothed_.begin());
    smoothed_sum_ = old.smoothed_sum_;
    smoothed_below_ = old.smoothed_below_;
    smoothed_mean_ = old.smoothed_mean_;
    ticks_ = old.ticks_;
    history_pos_ = old.history_pos_;
    delay_pos_ = old.delay_pos_;
    ring_pos_ = old.ring_pos_;
    gain_ = old.gain_;
}

std::uint32_t Limiter::latency() const noexcept {
    std::size_t frames = delay_frames();
    if (bass_ && bass_->on()) frames += bass_->delay_frames();
    return korvel::saturate<std::uint32_t>(static_cast<double>(frames));
}

void Limiter::install_bass(bass::Bass module) {
    bass_.emplace(std::move(module));
    bass_history_ = settle_frames(1.0 - bass_->release()) + settle_frames(bass_->decay());
}

std::uint64_t Limiter::history_frames() const noexcept {
    std::uint64_t frames = own_history_;
    if (bass_ && bass_->on()) frames += bass_->delay_frames() + bass_history_;
    return frames;
}

}  // namespace korvel_limiter::limiter
