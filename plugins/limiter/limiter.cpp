#include "plugins/limiter/limiter.h"

#include <algorithm>
#include <cmath>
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
      delay_((hold_frames_for(sample_rate_hz) + kCentre - 1) * channels, 0.0),
      targets_(hold_frames_for(sample_rate_hz), 1.0),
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
}

double Limiter::channel_peak(const double* window, bool bass_active) const noexcept {
    // Each phase's sum still runs over n in order; only the phases are interleaved.
    std::array<double, 8> acc{};
    for (std::size_t n = 0; n < kTaps; ++n)
        for (std::size_t i = 0; i < 8; ++i) acc[i] += taps_[n][i] * window[n];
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

double Limiter::tick(double* frame, std::size_t count) noexcept {
    bool bass_active = false;
    if (bass_ && !bass_->idle()) {
        if (bass_->may_flip()) bass_->flip(line());
        bass_->tick(frame, count);
        bass_active = bass_->on() && bass_->cut_db() > 0.0;
    }

    const std::size_t n = std::min(channels_, count);
    history_pos_ = (history_pos_ + 1) % kRing;
    double a = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        double* ring = &history_[k * kRing * 2];
        ring[history_pos_] = frame[k];
        ring[history_pos_ + kRing] = frame[k];
        const double peak = channel_peak(ring + history_pos_ + 1, bass_active);
        if (peak > a) a = peak;
    }

    const double t = a > kCeiling ? kCeiling / a : 1.0;
    targets_[ring_pos_] = t;
    double m = 1.0;
    for (double v : targets_)
        if (v < m) m = v;  // NaN never wins

    if (gain_ > m) {
        gain_ = m;
    } else {
        gain_ += (m - gain_) * release_;
        if (gain_ > kUnitySnap) gain_ = 1.0;
    }

    smoothed_[ring_pos_] = gain_;
    ring_pos_ = (ring_pos_ + 1) % hold_;
    // The moving average, taken about the newest gain: when the window holds one value
    // throughout (a held peak, or unity), the average is that value to the last bit,
    // which a plain sum divided by the length would miss by rounding.
    // Four partial sums keep the adds from queueing behind one another.
    std::array<double, 4> spread{};
    std::size_t i = 0;
    for (; i + 4 <= hold_; i += 4)
        for (std::size_t j = 0; j < 4; ++j) spread[j] += smoothed_[i + j] - gain_;
    for (; i < hold_; ++i) spread[0] += smoothed_[i] - gain_;
    const double g = gain_ + ((spread[0] + spread[1]) + (spread[2] + spread[3])) /
                                 static_cast<double>(hold_);

    double* slot = &delay_[delay_pos_ * channels_];
    for (std::size_t k = 0; k < n; ++k) {
        const double out = slot[k];
        slot[k] = frame[k];
        frame[k] = out * g;
    }
    delay_pos_ = (delay_pos_ + 1) % delay_frames();
    return g;
}

void Limiter::inherit_state(const Limiter& old) noexcept {
    if (old.channels_ != channels_ || old.sample_rate_hz_ != sample_rate_hz_) return;
    if (bass_) bass_->take_over(old.bass(), old.line());
    std::copy(old.history_.begin(), old.history_.end(), history_.begin());
    std::copy(old.delay_.begin(), old.delay_.end(), delay_.begin());
    std::copy(old.targets_.begin(), old.targets_.end(), targets_.begin());
    std::copy(old.smoothed_.begin(), old.smoothed_.end(), smoothed_.begin());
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

std::uint64_t Limiter::history_frames() const noexcept {
    std::uint64_t frames = 3 * hold_ + 71 + settle_frames(1.0 - release_);
    if (bass_ && bass_->on())
        frames += bass_->delay_frames() + settle_frames(1.0 - bass_->release()) +
                  settle_frames(bass_->decay());
    return frames;
}

}  // namespace korvel_limiter::limiter
