#pragma once
// A real player of a real file for tests: pw-play playing a WAV file the test writes
// (a quiet 1 kHz tone, integer samples at a given rate and bit depth) on the private
// PipeWire the test runs, as its own process.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace korvel::testing {

// A stereo WAV of `seconds` of a -20 dBFS 1 kHz tone, `bits` (16, 24 or 32) per sample;
// `left_only`: the right side holds silence, as a sound panned hard left does.
void write_wav(const std::filesystem::path& path, std::uint32_t rate_hz, std::uint32_t bits, double seconds,
               bool left_only = false);

class WavPlayer {
public:
    // pw-play playing `file`; null when it could not be started.
    static std::unique_ptr<WavPlayer> start(const std::filesystem::path& file);
    ~WavPlayer();
    WavPlayer(const WavPlayer&) = delete;
    WavPlayer& operator=(const WavPlayer&) = delete;
    pid_t pid() const { return pid_; }
    // Whether it still plays (it ends with its file).
    bool playing();

private:
    WavPlayer() = default;
    pid_t pid_ = -1;
};

}  // namespace korvel::testing
