#pragma once
// Measuring a plugin stage whose insides are unknown: unit impulses are played through a
// fresh instance one input at a time, their spectra condensed into a `headroom::Gain`,
// and the same instance is tested for being linear and time-invariant. The stage that
// is playing is never touched.
//
// Control thread only (the plugin host's planner); never the audio thread. A
// measurement plays a few seconds of audio through the stage and takes channels^2 FFTs
// of at least 65,536 points, so callers cache its `Gain`.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "eq-core/headroom.h"
#include "eq-core/stage.h"

namespace korvel::eq::headroom {

// The most frames a measurement window holds, and the most spectrum bins over all
// output/input pairs: a stage that would need more (an absurd latency, or an absurd
// rate) is unmeasurable instead of taking gigabytes.
inline constexpr std::uint64_t kMaxWindowFrames = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kMaxSpectrumBins = std::uint64_t{1} << 25;
// The FFT is never shorter than this.
inline constexpr std::size_t kMinFftLength = 65536;

struct Measured {
    // spectra[r][c]: the response of output r to a unit impulse on input c, E/2 + 1 bins.
    std::vector<std::vector<std::vector<std::complex<double>>>> spectra;
    double step = 0.0;     // Hz per bin: fs / E
    bool linear = false;   // passed the linearity and time-invariance test
    bool decayed = false;  // every impulse response ended before the window's last quarter second

    // The four gain curves of the stage.
    Gain gain() const;
};

// The factory built no stage: the stage has no curve.
struct NoStage {
    friend bool operator==(NoStage, NoStage) = default;
};

// The stage was built but cannot be measured; `reason` says why, as a phrase to follow
// "plugin <id>: " in a log line.
struct Unmeasurable {
    std::string reason;
};

using Measurement = std::variant<NoStage, Measured, Unmeasurable>;

// Builds a stage from `factory` for `channels` (1 to 8) at fs_hz and measures it.
Measurement measure(StageFactory& factory, std::size_t channels, double fs_hz);

// Plays `frames` frames through `stage`: sample j of input c, or 0 past its end. Returns
// one list of `frames` output samples per channel. The stage keeps its state.
std::vector<std::vector<double>> play(Stage& stage, const std::vector<std::vector<double>>& inputs,
                                      std::size_t channels, std::size_t frames);

struct Impulses {
    // responses[c][r]: output r's response to an impulse on input c, cut after its last
    // sample above 1e-6 (but never shorter than the latency, nor than 1 sample).
    std::vector<std::vector<std::vector<double>>> responses;
    bool decayed = true;
};

// One impulse per input channel through a window of `window` frames.
Impulses impulses(Stage& stage, std::size_t channels, std::size_t window, std::uint64_t latency,
                  std::size_t quarter);

// The same noise at two levels, 20 dB apart: linear and time-invariant when the louder
// output is ten times the quieter one to within 1e-4 of its peak.
bool lti(Stage& stage, std::size_t channels, std::size_t n, double fs_hz);

}  // namespace korvel::eq::headroom
