#pragma once
// Reading what the simulated audio world recorded: the stereo float WAV files a device
// writes as it plays ("record") or as a listener hears it ("hear").

#include <sndfile.h>

#include <chrono>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <numbers>
#include <system_error>
#include <thread>
#include <vector>

namespace korvel::testing {

// The left channel of a float WAV file, and its sample rate; empty when it does not open.
struct Recording {
    int rate_hz = 0;
    std::vector<double> left;
};

inline Recording read_recording(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    Recording recording{info.samplerate, {}};
    recording.left.reserve(static_cast<std::size_t>(read));
    for (sf_count_t i = 0; i < read; ++i)
        recording.left.push_back(frames[static_cast<std::size_t>(i * info.channels)]);
    return recording;
}

// The amplitude of the component at `hz` in `frames` samples of `signal` from `start`,
// read from its own DFT bin: the window must hold a whole number of its cycles.
inline double tone_amplitude(const std::vector<double>& signal, std::size_t start, std::size_t frames, double hz,
                             double rate_hz) {
    std::complex<double> sum;
    for (std::size_t n = 0; n < frames; ++n)
        sum += signal[start + n] * std::polar(1.0, -2 * std::numbers::pi * hz * double(n) / rate_hz);
    return 2 * std::abs(sum) / double(frames);
}

// How many bytes a recording holds so far (0 before it exists).
inline std::uintmax_t recorded_bytes(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// Waits until a stereo float recording holds `frames` more frames than it did at `since`
// bytes; false when the world stopped recording before (after a generous deadline).
inline bool wait_recorded(const std::filesystem::path& path, std::uintmax_t since, std::size_t frames,
                          std::chrono::seconds deadline = std::chrono::seconds(60)) {
    const std::uintmax_t wanted = since + frames * 2 * sizeof(float);
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (recorded_bytes(path) < wanted) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Reads a recording while the world still writes it, a tenth of a second of sound at a
// time, until `decided` answers true for what it holds so far: a test that hears a
// change waits as long as the change takes to be heard, not a fixed time. False when
// the deadline passes first or the world stopped recording.
inline bool hear_until(const std::filesystem::path& path, const std::function<bool(const Recording&)>& decided,
                       std::chrono::seconds deadline = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const Recording so_far = read_recording(path);
        if (so_far.rate_hz > 0 && decided(so_far)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const std::size_t tenth = so_far.rate_hz > 0 ? static_cast<std::size_t>(so_far.rate_hz) / 10 : 4800;
        if (!wait_recorded(path, recorded_bytes(path), tenth, left)) return false;
    }
}

}  // namespace korvel::testing
