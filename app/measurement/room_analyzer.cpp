/*
 * Turns recorded samples into band levels in two ways that share `average`, which adds a frame's
 * band power times its duration to a running sum. In plain mode `append` transforms frames as they
 * fill and keeps only the remainder; against the noise it stores the recording and leaves all the
 * work to `finish`. In both, `averaged_` holds the seconds that went into the sums, and `finish`
 * divides by it to get a mean. Samples must all be appended before `finish` is called.
 */
#include "app/measurement/room_analyzer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "app/measurement/measurement_error.h"
#include "app/measurement/room_run_length.h"
#include "eq-core/measurement_noise.h"
#include "eq-core/real_fft.h"

namespace korvel::app {

namespace {

// A recording read against the noise is kept whole, up to this long.
constexpr double kLongestRecording = 16.0;
// The level the recording followed is read over blocks of this length.
constexpr double kLevelBlockSeconds = 0.25;

}  // namespace

RoomAnalyzer::RoomAnalyzer(double sampleRate, bool againstNoise)
    : sampleRate_(sampleRate), power_(RoomRun::kPoints, 0.0), againstNoise_(againstNoise) {
    // The finite test comes first because a NaN rate would pass both range comparisons.
    if (!std::isfinite(sampleRate) || sampleRate < 44100 || sampleRate > 192000)
        throw MeasurementError(MeasurementError::Kind::invalidRun);
    // At 48 kHz, 48000 / 0.7 is about 68571, just over 2^16, so the frame is 2^17 = 131072
    // samples: 2.73 s long, with bins 0.37 Hz apart.
    const auto logCount = static_cast<int>(std::ceil(std::log2(sampleRate / 0.7)));
    count_ = std::size_t{1} << logCount;
    try {
        fft_ = std::make_unique<eq::RealFft>(count_);
    } catch (const std::bad_alloc&) {
        throw MeasurementError(MeasurementError::Kind::unavailable);
    }
    pending_.reserve(2 * count_);
}

RoomAnalyzer::~RoomAnalyzer() = default;

void RoomAnalyzer::append(std::span<const float> samples) {
    if (invalid_) return;
    // The whole span is checked before any total changes, so a bad span adds nothing to the count,
    // the level or the stored samples.
    if (std::any_of(samples.begin(), samples.end(), [](float x) { return !std::isfinite(x); })) {
        invalid_ = true;
        return;
    }
    frames_ += samples.size();
    for (float x : samples) squares_ += static_cast<double>(x) * static_cast<double>(x);
    if (againstNoise_) {
        const auto room = static_cast<std::size_t>(kLongestRecording * sampleRate_);
        // The inner `min` keeps the unsigned subtraction from wrapping once the recording is full.
        // At 48 kHz the room is 768000 samples; later ones still count in `frames_` and `squares_`
        // but are not stored.
        const std::size_t take = std::min(samples.size(), room - std::min(room, heard_.size()));
        heard_.insert(heard_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        return;
    }
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::size_t used = 0;
    while (pending_.size() - used >= count_) {
        average(std::span<const float>(pending_).subspan(used, count_), power_);
        averaged_ += static_cast<double>(count_) / sampleRate_;
        used += count_;
    }
    // Whole frames are consumed by index and erased together, leaving fewer than `count_` samples
    // for the next call or for `finish`.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

// Adds one frame's band powers to `power`. A frame may be shorter than the FFT: the window spans
// its real length and zeros fill the rest. Frames under two samples are skipped, since the window
// divides by `length - 1`, and callers leave them out of `averaged_` too.
void RoomAnalyzer::average(std::span<const float> frame, std::vector<double>& power) {
    const std::size_t length = frame.size();
    if (length < 2) return;
    auto input = fft_->input();
    double windowPower = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(length - 1));
        windowPower += w * w;
        input[i] = static_cast<double>(static_cast<float>(w) * frame[i]);
    }
    std::fill(input.begin() + static_cast<std::ptrdiff_t>(length), input.end(), 0.0);
    fft_->run();
    const auto out = fft_->output();
    const double duration = static_cast<double>(length) / sampleRate_;
    const double spacing = sampleRate_ / static_cast<double>(count_);
    // Bins run from 1 to `count_ / 2 - 1`, leaving out DC and the Nyquist bin, so the factor of
    // two below, for the negative frequencies, holds for each bin used.
    const auto top = static_cast<std::ptrdiff_t>(count_ / 2 - 1);
    const double half = 1.0145453349375237;  // 2^(1/48)
    const auto& grid = RoomRun::frequencies();
    for (std::size_t j = 0; j < grid.size(); ++j) {
        const double lo = grid[j] / half, hi = grid[j] * half;
        const auto first = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(std::floor(lo / spacing)), 1);
        const auto last = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(std::ceil(hi / spacing)), top);
        double band = 0;
        for (std::ptrdiff_t k = first; k <= last; ++k) {
            const double from = (static_cast<double>(k) - 0.5) * spacing, to = (static_cast<double>(k) + 0.5) * spacing;
            // The overlap in Hz of the bin with the band. With bins 0.366 Hz apart, a band around
            // 20 Hz starts at 19.71 Hz; bin 54 covers 19.59 to 19.96 Hz and so counts with a
            // weight of about 0.25 Hz.
            const double weight = std::max(0.0, std::min(to, hi) - std::max(from, lo));
            band += std::norm(out[static_cast<std::size_t>(k)]) * weight;
        }
        // Dividing by the window's power makes full and short frames comparable, and multiplying
        // by the duration weights them by time once `finish` divides by `averaged_`.
        power[j] += 2 * band / (windowPower * sampleRate_) * duration;
    }
}

std::vector<double> RoomAnalyzer::againstNoise() {
    namespace noise = eq::measurement_noise;
    const std::size_t period = noise::period(sampleRate_), total = heard_.size();
    const std::vector<float> played = noise::one_period(sampleRate_);
    std::vector<double> heard(RoomRun::kPoints, 0.0), sent(RoomRun::kPoints, 0.0);
    auto frames = [&](const std::vector<float>& samples, std::vector<double>& power) {
        // Reset on each call because the lambda runs over two signals of equal length; otherwise
        // the seconds would be counted twice and every level would come out 3 dB low.
        averaged_ = 0;
        for (std::size_t at = 0; at < samples.size(); at += count_) {
            const std::size_t length = std::min(count_, samples.size() - at);
            average(std::span<const float>(samples).subspan(at, length), power);
            if (length >= 2) averaged_ += static_cast<double>(length) / sampleRate_;
        }
    };
    // Without a full period of recording there is nothing to align, so the recording's own band
    // power is returned undivided.
    if (played.size() != period || total < period) {
        frames(heard_, heard);
        return heard;
    }
    // Where each frame lies in the noise, found from the period that starts the frame
    // (for a frame shorter than a period, the recording's last period): a cycle the
    // output or the microphone dropped moves the noise against the recording, and each
    // frame follows it.
    std::vector<float> reference(total);
    for (std::size_t at = 0; at < total; at += count_) {
        const std::size_t length = std::min(count_, total - at);
        const std::size_t from = at + period <= total ? at : total - period;
        const std::size_t offset = noise::offset_of(std::span<const float>(heard_).subspan(from, period), sampleRate_);
        // Chosen so that index `from` lands on `offset` in the period. With a period of 1000,
        // `from` 2300 and offset 50, the shift is 750, and (2300 + 750) % 1000 is 50. Adding the
        // period first keeps the unsigned subtraction from wrapping.
        const std::size_t shift = (offset + period - from % period) % period;
        for (std::size_t i = at; i < at + length; ++i) reference[i] = played[(i + shift) % period];
    }
    // The level the recording followed, block by block, drawn between the blocks'
    // middles.
    const auto block = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(kLevelBlockSeconds * sampleRate_)));
    const std::size_t blocks = total / block;
    // A recording shorter than one block keeps a single level of 1, leaving the reference
    // unscaled.
    std::vector<double> level(std::max<std::size_t>(blocks, 1), 1.0);
    for (std::size_t b = 0; b < blocks; ++b) {
        double got = 0, gave = 0;
        for (std::size_t i = b * block; i < (b + 1) * block; ++i) {
            got += static_cast<double>(heard_[i]) * heard_[i];
            gave += static_cast<double>(reference[i]) * reference[i];
        }
        level[b] = gave > 0 ? std::sqrt(got / gave) : 0.0;
    }
    for (std::size_t i = 0; i < total; ++i) {
        // Position measured in blocks from the first block's middle. At 48 kHz a block is 12000
        // samples, so sample 6000 takes `level[0]` and sample 12000 lies halfway to `level[1]`.
        // Before the first middle and after the last, both clamped indices meet and the level
        // stays flat, which also covers a tail too short for its own block.
        const double at = (static_cast<double>(i) + 0.5) / static_cast<double>(block) - 0.5;
        const auto lower = static_cast<std::ptrdiff_t>(std::floor(at));
        const auto end = static_cast<std::ptrdiff_t>(level.size()) - 1;
        const double a = level[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(lower, 0, end))];
        const double b = level[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(lower + 1, 0, end))];
        const double within = std::clamp(at - static_cast<double>(lower), 0.0, 1.0);
        reference[i] = static_cast<float>(reference[i] * (a + (b - a) * within));
    }
    frames(reference, sent);
    frames(heard_, heard);
    // Each band as heard over the noise sent into it, at the noise's mean band power.
    double mean = 0;
    for (double p : sent) mean += p;
    mean /= static_cast<double>(sent.size());
    std::vector<double> power(RoomRun::kPoints);
    // The ratio removes the noise's own shape, and the mean restores an overall power, still
    // summed over time as `finish` expects. With a mean of 4, a band sent at 2 and heard at 1
    // becomes 2.
    for (std::size_t j = 0; j < power.size(); ++j) power[j] = heard[j] / std::max(sent[j], 1e-300) * mean;
    return power;
}

RoomRun RoomAnalyzer::finish(const std::optional<MicCalibration>& calibration) {
    const double length = roomRunSeconds();
    if (invalid_ || static_cast<double>(frames_) / sampleRate_ < length)
        throw MeasurementError(MeasurementError::Kind::invalidRun);
    if (againstNoise_) {
        power_ = againstNoise();
    } else if (!pending_.empty()) {
        average(pending_, power_);
        if (pending_.size() >= 2) averaged_ += static_cast<double>(pending_.size()) / sampleRate_;
        pending_.clear();
    }
    // The earlier check counts samples received, this one the seconds actually analysed, which the
    // storage limit or a skipped leftover sample can make fewer. The small tolerance absorbs
    // rounding in the summed durations.
    if (averaged_ < length - 1e-6) throw MeasurementError(MeasurementError::Kind::invalidRun);
    const auto& grid = RoomRun::frequencies();
    std::vector<double> db(grid.size());
    for (std::size_t j = 0; j < grid.size(); ++j)
        db[j] = 10 * std::log10(std::max(power_[j] / averaged_, 1e-30)) - (calibration ? calibration->response(grid[j]) : 0.0);
    // The overall level is the mean square of every accepted sample, without window or
    // calibration; the floor of 1e-30 turns silence into -300 dB instead of minus infinity.
    const double level = 10 * std::log10(std::max(squares_ / static_cast<double>(frames_), 1e-30));
    return RoomRun(std::move(db), static_cast<double>(frames_) / sampleRate_, level);
}

}  // namespace korvel::app
