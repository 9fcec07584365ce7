/*
 * Measures a stage by playing signals through one fresh instance. `measure` checks the sizes,
 * builds the stage, has `impulses` record its responses and `lti` compare two noise runs, then
 * turns the responses into spectra, which `Measured::gain` condenses into curves. Every run goes
 * through `play`, which clears nothing in the stage, so each run starts from the state the one
 * before it left, and the silence at the end of a run matters.
 */
#include "eq-core/stage_measurement.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "base/max_number.h"
#include "base/number_text.h"
#include "base/saturate.h"
#include "eq-core/real_fft.h"

namespace korvel::eq::headroom {
namespace {

// An absolute sample value: -120 dB against the unit impulse.
constexpr double kSignificant = 1e-6;
constexpr std::size_t kGapFrames = 1009;  // silence between the two noise runs

}  // namespace

std::vector<std::vector<double>> play(Stage& stage, const std::vector<std::vector<double>>& inputs,
                                      std::size_t channels, std::size_t frames) {
    std::vector<std::vector<double>> outputs(channels, std::vector<double>(frames));
    // Holds kMaxChannels samples, so `channels` must not exceed that; `measure` checks it before
    // it builds a stage.
    std::array<double, kMaxChannels> frame{};
    for (std::size_t j = 0; j < frames; ++j) {
        for (std::size_t c = 0; c < channels; ++c) {
            // Missing channels and samples read as 0, so a one-sample impulse needs no padding and
            // an empty `inputs` plays silence.
            frame[c] = c < inputs.size() && j < inputs[c].size() ? inputs[c][j] : 0.0;
        }
        stage.tick(frame.data(), channels);
        for (std::size_t c = 0; c < channels; ++c) outputs[c][j] = frame[c];
    }
    return outputs;
}

Impulses impulses(Stage& stage, std::size_t channels, std::size_t window, std::uint64_t latency,
                  std::size_t quarter) {
    Impulses result;
    result.responses.reserve(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<std::vector<double>> inputs(channels);
        inputs[c] = {1.0};
        // The silence after the impulse also lets the stage ring out before the next input's
        // impulse.
        auto outputs = play(stage, inputs, channels, window);

        std::size_t length = 0;  // last significant index + 1, or 0 when none
        for (const auto& output : outputs) {
            // The scan goes backwards and stops at the longest length found so far, so a later
            // output can only lengthen it.
            for (std::size_t j = output.size(); j > length; --j) {
                if (std::fabs(output[j - 1]) > kSignificant) {
                    length = j;
                    break;
                }
            }
        }
        // The latency never exceeds the window (the caller makes the window from it).
        std::size_t k = std::max<std::size_t>(length, static_cast<std::size_t>(std::min<std::uint64_t>(latency, window)));
        // Keeps one sample even for a stage that stays silent and reports no latency.
        k = std::max<std::size_t>(k, 1);
        for (auto& output : outputs) output.resize(std::min(k, output.size()));
        // At 48,000 Hz with no latency the window is 96,001 frames and the quarter 12,000, so a
        // response longer than 84,001 samples counts as not decayed.
        if (k + quarter > window) result.decayed = false;
        result.responses.push_back(std::move(outputs));
    }
    return result;
}

bool lti(Stage& stage, std::size_t channels, std::size_t n, double fs) {
    const std::size_t noise_frames = korvel::saturate<std::size_t>(std::floor(0.1 * fs));
    std::vector<std::vector<double>> noise(channels, std::vector<double>(noise_frames));
    std::vector<std::vector<double>> quiet = noise;
    // The fixed seed plays the same noise in every measurement; the state runs on from channel to
    // channel, so the channels differ from each other.
    std::uint32_t state = 1;
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t j = 0; j < noise_frames; ++j) {
            state = state * 1664525u + 1013904223u;  // wraps modulo 2^32
            // Maps 0 to -1 and 4294967295 to 1.
            noise[c][j] = static_cast<double>(state) / 4294967295.0 * 2.0 - 1.0;
            quiet[c][j] = noise[c][j] * 0.1;
        }
    }
    // The noise is followed by n frames of silence, so the tail of the response is compared too.
    const std::size_t frames = n + noise_frames;
    // The quiet run goes first, then the gap, then the loud run. The loud run thus starts at
    // another point in the stage's time, which can expose an effect that changes as time passes.
    const auto q = play(stage, quiet, channels, frames);
    (void)play(stage, {}, channels, kGapFrames);
    const auto p = play(stage, noise, channels, frames);

    double largest = 0.0;
    for (const auto& output : p) {
        for (double v : output) largest = max_number(largest, std::fabs(v));
    }
    // Relative to the loud run's peak: a peak of 0.5 allows a difference of 0.00005. A stage that
    // puts out only zeros passes, as 0 <= 0.
    const double tolerance = 1e-4 * largest;
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t j = 0; j < frames; ++j) {
            // Written so that NaN fails.
            if (!(std::fabs(p[c][j] - 10.0 * q[c][j]) <= tolerance)) return false;
        }
    }
    return true;
}

Measurement measure(StageFactory& factory, std::size_t channels, double fs) {
    if (channels == 0 || channels > kMaxChannels) {
        return Unmeasurable{"can't be measured on " + std::to_string(channels) + " channels"};
    }
    const std::uint64_t channel_pairs = channels * channels;
    // With 8 channels there are 64 pairs, so a transform may have up to 524,288 points; with 2
    // channels the window limit of 4,194,304 frames is reached first.
    const auto fits = [&](std::uint64_t window) {
        // The window bound comes first: bit_ceil is only defined up to 2^63.
        return window <= kMaxWindowFrames &&
               channel_pairs * std::max<std::uint64_t>(kMinFftLength, std::bit_ceil(window)) <= kMaxSpectrumBins;
    };
    const auto two_seconds = korvel::saturate<std::uint64_t>(std::floor(2.0 * fs));
    // The window must fit even without any latency, so a hopeless rate is refused before the
    // factory builds anything.
    if (!(std::isfinite(fs) && fs > 0.0) || !fits(add_frames(two_seconds, 1))) {
        return Unmeasurable{"can't be measured at a sample rate of " + float_text(fs) + " Hz"};
    }
    std::unique_ptr<Stage> stage = factory.build(channels, fs);
    if (!stage) return NoStage{};

    const std::uint64_t latency = stage->latency();
    // add_frames saturates, so a huge reported latency fails `fits` instead of wrapping round to a
    // small window.
    const std::uint64_t window = add_frames(add_frames(latency, two_seconds), 1);
    if (!fits(window)) {
        return Unmeasurable{"reports a latency of " + std::to_string(latency) +
                            " frames, too long to measure at this sample rate"};
    }
    const auto quarter = korvel::saturate<std::size_t>(std::floor(0.25 * fs));

    Impulses measured_impulses = impulses(*stage, channels, static_cast<std::size_t>(window), latency, quarter);
    // The longest response over all pairs; it sets both the silence in `lti` and the transform
    // length.
    std::size_t n = 0;
    for (const auto& per_input : measured_impulses.responses) {
        for (const auto& response : per_input) n = std::max(n, response.size());
    }
    Measured result;
    result.decayed = measured_impulses.decayed;
    result.linear = lti(*stage, channels, n, fs);
    stage.reset();

    // A longest response of 70,000 samples gives 131,072 points. n is at most the window, which
    // `fits` has bounded, so bit_ceil is defined here.
    const std::size_t length = std::max(kMinFftLength, std::bit_ceil(n));
    RealFft fft(length);
    result.step = fs / static_cast<double>(length);
    result.spectra.assign(channels, std::vector<std::vector<std::complex<double>>>(channels));
    const auto input = fft.input();
    for (std::size_t r = 0; r < channels; ++r) {
        for (std::size_t c = 0; c < channels; ++c) {
            // Responses are stored by input first and spectra by output first, so the indices
            // swap.
            const auto& response = measured_impulses.responses[c][r];
            // The response fills only the start of the buffer; the rest must be zero, not what an
            // earlier pair left there.
            std::fill(input.begin(), input.end(), 0.0);
            std::copy(response.begin(), response.end(), input.begin());
            fft.run();
            const auto bins = fft.output();
            result.spectra[r][c].assign(bins.begin(), bins.end());
        }
    }
    return result;
}

Gain Measured::gain() const {
    Gain gain;
    gain.step = step;
    // With no spectra the curves stay empty and only the step is set.
    if (spectra.empty() || spectra[0].empty()) return gain;
    const std::size_t outputs = spectra.size();
    const std::size_t bins = spectra[0][0].size();
    gain.peak.assign(bins, 0.0);
    gain.typical.assign(bins, 0.0);
    std::vector<double> mid(bins, 0.0), side(bins, 0.0);
    for (const auto& per_input : spectra) {
        for (std::size_t i = 0; i < bins; ++i) {
            std::complex<double> m = 0.0, s = 0.0;
            double u = 0.0;
            for (std::size_t c = 0; c < per_input.size(); ++c) {
                const std::complex<double> x = i < per_input[c].size() ? per_input[c][i] : 0.0;
                m += x;
                // m adds the inputs in phase, s flips every second one and u ignores phase:
                // contributions of 1 and 0.5 give m = 1.5, s = 0.5 and u = 1.5.
                s += c % 2 == 0 ? x : -x;
                u += std::abs(x);
            }
            const double m2 = std::norm(m), s2 = std::norm(s);
            gain.peak[i] = max_number(gain.peak[i], u);
            // The weights come to 0.25 and 0.75, so an output that passes one input unchanged (m2
            // = s2 = 1) reads 1. Like the peak, this keeps the largest value over the outputs,
            // while mid and side are averaged.
            gain.typical[i] = max_number(gain.typical[i], std::sqrt((0.5 * s2 + 1.5 * m2) * 0.5));
            mid[i] += m2;
            side[i] += s2;
        }
    }
    // Means over the outputs, as magnitudes for the smoothing.
    for (double& v : mid) v = std::sqrt(v / static_cast<double>(outputs));
    for (double& v : side) v = std::sqrt(v / static_cast<double>(outputs));
    gain.mid_power = smoothed_gain(mid, step);
    gain.side_power = smoothed_gain(side, step);
    // Squared again, since the smoothing took magnitudes and these fields hold powers.
    for (double& v : gain.mid_power) v *= v;
    for (double& v : gain.side_power) v *= v;
    return gain;
}

}  // namespace korvel::eq::headroom
