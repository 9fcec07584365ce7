/*
 * Writes a stereo PCM WAV through put, and runs pw-play on a file as a child process whose pid the
 * WavPlayer owns. That pid stays positive until playing() or the destructor reaps the child.
 */
#include "tests/platform/pipewire/wav_player.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

namespace korvel::testing {

namespace {

// Least significant byte first, as RIFF wants, whatever the host's order: 48000 (0xBB80) in 4
// bytes goes out as 80 BB 00 00.
void put(std::ofstream& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

void write_wav(const std::filesystem::path& path, std::uint32_t rate_hz, std::uint32_t bits, double seconds,
               bool left_only) {
    const std::uint32_t channels = 2, bytes = bits / 8;
    const auto frames = static_cast<std::uint32_t>(seconds * rate_hz);
    const std::uint32_t data = frames * channels * bytes;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // The 36 is "WAVE" (4), the fmt chunk (8 + 16) and the data header (8).
    put(out, 36 + data, 4);
    out.write("WAVEfmt ", 8);
    put(out, 16, 4);
    put(out, 1, 2);  // integer PCM
    put(out, channels, 2);
    put(out, rate_hz, 4);
    put(out, rate_hz * channels * bytes, 4);
    put(out, channels * bytes, 2);
    put(out, bits, 2);
    out.write("data", 4);
    put(out, data, 4);
    // The largest positive sample: 32767 at 16 bits, so the tone peaks at 3277.
    const double full = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double x = 0.1 * std::sin(2 * std::numbers::pi * 1000.0 * i / rate_hz);
        const auto sample = static_cast<std::int64_t>(std::lround(x * full));
        for (std::uint32_t c = 0; c < channels; ++c)
            put(out, static_cast<std::uint64_t>(c > 0 && left_only ? 0 : sample), static_cast<int>(bytes));
    }
}

std::unique_ptr<WavPlayer> WavPlayer::start(const std::filesystem::path& file) {
    std::unique_ptr<WavPlayer> p(new WavPlayer());
    p->pid_ = fork();
    if (p->pid_ == 0) {
        execlp("pw-play", "pw-play", "--volume", "1.0", file.c_str(), nullptr);
        // Reached only when exec fails; _exit keeps the forked copy from running the test's exit
        // handlers.
        _exit(127);
    }
    if (p->pid_ < 0) return nullptr;
    return p;
}

bool WavPlayer::playing() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG gives 0 while the child runs. Once reaped, its pid may be reused, so it is forgotten
    // and never signalled.
    if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
}

WavPlayer::~WavPlayer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

}  // namespace korvel::testing
