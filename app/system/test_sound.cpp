/*
 * Builds a faded sine tone as WAV bytes in memory, writes them to a temporary file, renames it
 * into place and starts the player on it. `play` returns once the player is started; the running
 * job is held in `playing_`.
 */
#include "app/system/test_sound.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <system_error>

#include <QStandardPaths>

namespace korvel::app {

namespace {

// WAV numbers are little-endian: 0x1234 is written as 34, then 12.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void putText(std::vector<std::uint8_t>& out, const char* text) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
}

}  // namespace

std::vector<std::uint8_t> TestSound::wav(double length) {
    const auto frames = static_cast<std::uint32_t>(length * rate);
    const std::uint32_t bytes = frames * 2;
    std::vector<std::uint8_t> out;
    out.reserve(44 + bytes);
    putText(out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes, hence 36 of the 44 header bytes. Two seconds
    // are 96000 frames, so 192000 data bytes and 192036 here.
    put32(out, 36 + bytes);
    putText(out, "WAVE");
    putText(out, "fmt ");
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, rate);
    put32(out, rate * 2);
    put16(out, 2);
    put16(out, 16);
    putText(out, "data");
    put32(out, bytes);
    // Decibels to a linear peak: -12 gives about 0.251 of full scale, or roughly 8231.
    const double amplitude = std::pow(10.0, dbfs / 20) * 32767;
    const double fade = 0.01 * rate;
    for (std::uint32_t n = 0; n < frames; ++n) {
        // The ramp climbs from 0 over 480 frames and falls back to 0 at the last one. `n` stays
        // below `frames`, so the unsigned subtraction cannot wrap.
        const double ramp = std::min({1.0, n / fade, (frames - 1 - n) / fade});
        const double value = amplitude * ramp * std::sin(2 * std::numbers::pi * hz * n / rate);
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value))));
    }
    return out;
}

TestSound::TestSound(LiveEffects live, Executor& main, std::filesystem::path folder, double length)
    : live_(std::move(live)), main_(main), folder_(std::move(folder)), length_(length > 0 && length < seconds ? length : seconds) {}

std::optional<double> TestSound::play() {
    const QString player = QStandardPaths::findExecutable("pw-play");
    if (player.isEmpty()) return std::nullopt;
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    const auto file = folder_ / "test-sound.wav";
    const auto temporary = folder_ / "test-sound.wav.tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        const auto bytes = wav(length_);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return std::nullopt;
    }
    // Renaming puts the finished file in place in one step, replacing an earlier tone.
    std::filesystem::rename(temporary, file, ignored);
    if (ignored) return std::nullopt;
    // The time-out leaves the player 5 seconds beyond the tone: 7000 ms for a 2 second one.
    auto run = live_.runProgram(player.toStdString(), {file.string()},
                                std::chrono::milliseconds(static_cast<int>((length_ + 5) * 1000)));
    // The task is passed as a parameter so that it lives in the coroutine's own frame; a capture
    // would go away with the temporary lambda.
    playing_ = ScopedJob(spawn(main_, [](Task<std::optional<std::int32_t>> running) -> Task<void> {
        co_await std::move(running);
    }(std::move(run))));
    return length_;
}

}  // namespace korvel::app
