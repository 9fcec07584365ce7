#pragma once
// The first-run check's test sound: a short tone the application plays through the
// desktop's sound server, so that the daemon hears it on its way out. The sound is made
// here, written whole as a 16-bit WAV file beside the application's logs, and played by
// the sound server's own player. Main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/system/live_effects.h"

namespace korvel::app {

class TestSound {
public:
    static constexpr double seconds = 2, hz = 440, dbfs = -12;
    static constexpr int rate = 48000;

    // The tone of `length` seconds as a WAV file's bytes: mono 16-bit PCM at `rate`,
    // faded in and out over 10 ms so that it starts and stops without a click.
    static std::vector<std::uint8_t> wav(double length = seconds);

    // `folder` holds the file; the player is found on the PATH. The tone lasts `length`
    // seconds when that is shorter than `seconds` (a test that waits one out), `seconds`
    // otherwise.
    TestSound(LiveEffects live, Executor& main, std::filesystem::path folder, double length = seconds);
    // Starts the tone (one at a time: a new one ends the last) and answers its length;
    // none when it cannot be written or there is no player.
    std::optional<double> play();

private:
    LiveEffects live_;
    Executor& main_;
    std::filesystem::path folder_;
    double length_;
    ScopedJob playing_;
};

}  // namespace korvel::app
