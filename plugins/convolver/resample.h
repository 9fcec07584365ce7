#pragma once
// An impulse response brought to another sample rate, by libsoxr. Control thread (or a
// worker of the plugin's own); never the audio thread.

#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

namespace korvel_convolver {

// The samples of a response `count` samples long at `from_hz` once at `to_hz`.
std::size_t resampled_length(std::size_t count, double from_hz, double to_hz);

// `samples` at `from_hz` brought to `to_hz` with libsoxr's very high quality, linear
// phase, its own delay taken out, so the result lines up with the input and holds
// `resampled_length` samples; unchanged when the rates are equal. Values keep their
// level (a sine keeps its amplitude). None when `stop` turns true before the end (it
// is read between blocks) or libsoxr refuses the rates.
std::optional<std::vector<double>> resample(const std::vector<double>& samples, double from_hz, double to_hz,
                                            const std::atomic<bool>* stop = nullptr);

}  // namespace korvel_convolver
