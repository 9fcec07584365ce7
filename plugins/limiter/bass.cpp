#include "plugins/limiter/bass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/saturate.h"

namespace korvel_limiter::bass {
namespace {

constexpr double kDelaySeconds = 0.003;
constexpr double kMeterFallSeconds = 0.05;
constexpr double kAttackSeconds = 0.001;
constexpr double kReleaseSeconds = 0.15;
// Most signals a fade keeps a dry copy of; channels past it fade from silence.
constexpr std::size_t kScratch = 8;
// Smallest cut still worth a shelf once the target is back at zero.
constexpr double kCutFloorDb = 0.001;
// Filter states and meters below this (about -600 dB) are flushed to zero, so a long
// silence never leaves the filters running on subnormal numbers.
constexpr double kFlushBelow = 1e-30;

inline double flushed(double v) noexcept { return std::fabs(v) < kFlushBelow ? 0.0 : v; }

// One direct-form-I step; `s` is the state (x1, x2, y1, y2), `c` is b0 b1 b2 a1 a2.
inline double df1(const std::array<double, 5>& c, double* s, double x) noexcept {
    const double y = c[0] * x + c[1] * s[0] + c[2] * s[1] - c[3] * s[2] - c[4] * s[3];
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    return y;
}

}  // namespace

std::size_t delay_frames_for(double sample_rate_hz) noexcept {
    const double product = sample_rate_hz * kDelaySeconds;
    // std::round rounds halves away from zero; NaN and negatives give 0.
    const auto frames = korvel::saturate<std::size_t>(product > 0.0 ? std::round(product) : 0.0);
    return std::max<std::size_t>(frames, 1);
}

Bass::Bass(bool on, std::size_t channels, double max_cut_db, double sample_rate_hz,
           double ceiling)
    : detector_(channels * 4, 0.0),
      shelf_(channels * 4, 0.0),
      delay_(delay_frames_for(sample_rate_hz) * channels, 0.0),
      channels_(channels),
      delay_frames_(delay_frames_for(sample_rate_hz)),
      sample_rate_hz_(sample_rate_hz),
      ceiling_(ceiling),
      max_cut_db_(max_cut_db > 0.0 ? max_cut_db : 0.0),
      decay_(std::exp(-1.0 / (kMeterFallSeconds * sample_rate_hz))),
      attack_(1.0 - std::exp(-1.0 / (kAttackSeconds * sample_rate_hz))),
      release_(1.0 - std::exp(-1.0 / (kReleaseSeconds * sample_rate_hz))),
      on_(on),
      wanted_(on) {
    const double w0 = 2.0 * std::numbers::pi * kShelfFreqHz / sample_rate_hz;
    cos_w0_ = std::cos(w0);
    sin_w0_ = std::sin(w0);
    // Butterworth (Q = 1/sqrt 2) low-pass of the cookbook form.
    const double alpha = sin_w0_ / std::numbers::sqrt2;
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - cos_w0_) / 2.0 / a0;
    lowpass_ = {b0, (1.0 - cos_w0_) / a0, b0, -2.0 * cos_w0_ / a0, (1.0 - alpha) / a0};
}

void Bass::measure(const double* frame, std::size_t count) noexcept {
    const std::size_t n = std::min(channels_, count);
    double bass = 0.0;
    double full = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = frame[k];
        const double y = df1(lowpass_, &detector_[k * 4], x);
        // Comparisons written so that a NaN never wins.
        if (std::fabs(y) > bass) bass = std::fabs(y);
        if (std::fabs(x) > full) full = std::fabs(x);
    }
    peak_ = std::max(full, peak_ * decay_);
    bass_peak_ = std::max(bass, bass_peak_ * decay_);
}

double Bass::fade_gain() const noexcept {
    return 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(fade_pos_) /
                                static_cast<double>(fade_len_ + 1));
}

void Bass::reset_filters_and_meters() noexcept {
    std::fill(detector_.begin(), detector_.end(), 0.0);
    std::fill(shelf_.begin(), shelf_.end(), 0.0);
    peak_ = 0.0;
    bass_peak_ = 0.0;
    cut_db_ = 0.0;
    target_cut_db_ = 0.0;
}

void Bass::shelve(double* samples, std::size_t count) noexcept {
    const std::size_t n = std::min(channels_, count);
    if (cut_db_ == 0.0) {
        // Pass through, keeping the state as if the filter had passed the sample, so a
        // cut that starts later continues from the true recent signal.
        for (std::size_t k = 0; k < n; ++k) {
            double* s = &shelf_[k * 4];
            const double x = samples[k];
            s[1] = s[0];
            s[0] = x;
            s[3] = s[2];
            s[2] = x;
        }
        return;
    }
    // Cookbook low shelf, Q = 1/sqrt 2, gain -cut_db.
    const double a = std::pow(10.0, -cut_db_ / 40.0);
    const double sq = 2.0 * std::sqrt(a) * sin_w0_ / std::numbers::sqrt2;
    const double cs = cos_w0_;
    const double a0 = (a + 1.0) + (a - 1.0) * cs + sq;
    const std::array<double, 5> c = {
        a * ((a + 1.0) - (a - 1.0) * cs + sq) / a0,
        2.0 * a * ((a - 1.0) - (a + 1.0) * cs) / a0,
        a * ((a + 1.0) - (a - 1.0) * cs - sq) / a0,
        -2.0 * ((a - 1.0) + (a + 1.0) * cs) / a0,
        ((a + 1.0) + (a - 1.0) * cs - sq) / a0,
    };
    for (std::size_t k = 0; k < n; ++k) samples[k] = df1(c, &shelf_[k * 4], samples[k]);
}

void Bass::tick(double* frame, std::size_t count) noexcept {
    if (countdown_ > 0) --countdown_;
    std::array<double, kScratch> scratch{};

    if (!on_) {
        // Fading out: from the delayed, shelved signal (what the delay line still holds)
        // back to the undelayed input.
        if (fade_pos_ >= fade_len_) return;
        const std::size_t held = std::min(channels_, kScratch);
        for (std::size_t k = 0; k < held; ++k) scratch[k] = delay_[delay_pos_ * channels_ + k];
        if (++delay_pos_ == delay_frames_) delay_pos_ = 0;
        cut_db_ -= release_ * cut_db_;
        if (cut_db_ < kCutFloorDb) cut_db_ = 0.0;
        shelve(scratch.data(), held);
        ++fade_pos_;
        const double f = fade_gain();
        for (std::size_t j = 0; j < count; ++j) {
            const double s = j < kScratch ? scratch[j] : 0.0;
            frame[j] = s + f * (frame[j] - s);
        }
        return;
    }

    for (std::size_t j = 0; j < count; ++j)
        if (!std::isfinite(frame[j])) frame[j] = 0.0;

    measure(frame, count);

    double target = 0.0;
    if (peak_ > ceiling_ && bass_peak_ >= 0.5 * peak_) {
        // The gain on the bass band that takes exactly the excess out of it.
        const double g = std::max(1.0 - (peak_ - ceiling_) / bass_peak_, 0.001);
        target = std::min(max_cut_db_, -20.0 * std::log10(g));
    }
    target_cut_db_ = target;
    cut_db_ += (target - cut_db_) * (target > cut_db_ ? attack_ : release_);
    if (target == 0.0 && cut_db_ < kCutFloorDb) cut_db_ = 0.0;

    const bool fading = fade_pos_ < fade_len_;
    if (fading)
        for (std::size_t j = 0; j < std::min(count, kScratch); ++j) scratch[j] = frame[j];

    const std::size_t n = std::min(channels_, count);
    double* slot = &delay_[delay_pos_ * channels_];
    for (std::size_t k = 0; k < n; ++k) std::swap(frame[k], slot[k]);
    if (++delay_pos_ == delay_frames_) delay_pos_ = 0;

    shelve(frame, count);

    if (fading) {
        double f = 0.0;
        if (hold_ > 0) {
            --hold_;
        } else {
            ++fade_pos_;
            f = fade_gain();
        }
        for (std::size_t j = 0; j < count; ++j) {
            const double dry = j < kScratch ? scratch[j] : 0.0;
            frame[j] = dry + f * (frame[j] - dry);
        }
    }

    double sum = peak_ + bass_peak_ + cut_db_;
    for (double& v : detector_) {
        sum += v;
        v = flushed(v);
    }
    for (double& v : shelf_) {
        sum += v;
        v = flushed(v);
    }
    peak_ = flushed(peak_);
    bass_peak_ = flushed(bass_peak_);
    if (!std::isfinite(sum)) reset_filters_and_meters();
}

void Bass::flip(const FrameLine& limiter_line) noexcept {
    on_ = wanted_;
    const std::size_t m = limiter_line.frames();
    if (on_) {
        const std::size_t k = std::min(delay_frames_, m);
        const std::size_t w = delay_frames_ - k;
        std::fill(delay_.begin(), delay_.end(), 0.0);
        delay_pos_ = 0;
        reset_filters_and_meters();
        const std::size_t line_channels = std::min(channels_, limiter_line.channels);
        for (std::size_t i = 0; i < k; ++i) {
            double* slot = &delay_[(w + i) * channels_];
            for (std::size_t c = 0; c < line_channels; ++c) {
                const double x = limiter_line.sample(m - k + i, c);
                slot[c] = std::isfinite(x) ? x : 0.0;
            }
            // Warm the detector and meters on the primed frames so the cut starts from
            // the recent signal rather than from silence.
            measure(slot, channels_);
        }
        hold_ = w;
        fade_pos_ = 0;
        fade_len_ = std::max<std::size_t>(k, 1);
        countdown_ = fade_len_ + w;
    } else {
        fade_pos_ = 0;
        hold_ = 0;
        fade_len_ = std::clamp<std::size_t>(m, 1, delay_frames_);
        countdown_ = m + fade_len_;
    }
}

void Bass::take_over(const Bass* old, const FrameLine& old_line) noexcept {
    wanted_ = on_;
    if (old != nullptr) {
        on_ = old->on_;
        countdown_ = old->countdown_;
        // Same channel count and rate (the stage checks), hence the same sizes.
        if (old->detector_.size() == detector_.size() && old->delay_.size() == delay_.size()) {
            std::copy(old->detector_.begin(), old->detector_.end(), detector_.begin());
            std::copy(old->shelf_.begin(), old->shelf_.end(), shelf_.begin());
            std::copy(old->delay_.begin(), old->delay_.end(), delay_.begin());
            delay_pos_ = old->delay_pos_;
        }
        peak_ = old->peak_;
        bass_peak_ = old->bass_peak_;
        cut_db_ = old->cut_db_;
        target_cut_db_ = old->target_cut_db_;
        hold_ = old->hold_;
        fade_pos_ = old->fade_pos_;
        fade_len_ = old->fade_len_;
        if (wanted_ == on_) return;
    } else {
        on_ = false;
        if (!wanted_) return;
    }
    if (countdown_ == 0) flip(old_line);
}

}  // namespace korvel_limiter::bass
