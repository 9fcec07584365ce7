#pragma once
// An impulse response read from a sound file (WAV and what libsndfile reads). Control
// thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace korvel_convolver {

// Bounds of what an impulse file may hold: 64 MiB, 8 channels, 20 s at its rate, and
// 8 Mi samples (frames times channels) once decoded: 64 MiB of doubles, 20 s of stereo
// at 192 kHz.
inline constexpr std::uintmax_t kLargestFile = std::uintmax_t(64) << 20;
inline constexpr std::size_t kMostSamples = std::size_t(8) << 20;
inline constexpr std::size_t kMostChannels = 8;
inline constexpr double kLongestSeconds = 20.0;

struct Impulse {
    double rate_hz = 0.0;
    std::vector<std::vector<double>> channels;  // one response per channel of the file

    // The response for output channel `c`: the file's channel c, wrapping round.
    const std::vector<double>& channel(std::size_t c) const { return channels[c % channels.size()]; }
};

// The impulse in a regular file, or a sentence saying why it does not read. The file is
// opened once, never through a link (a link is refused), without blocking on a FIFO or
// a device.
std::variant<Impulse, std::string> read_impulse(const std::filesystem::path& path);

}  // namespace korvel_convolver
