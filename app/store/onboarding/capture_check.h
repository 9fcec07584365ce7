#pragma once
// `CaptureCheck`: whether the application hears what the computer plays, before the
// first-run flow goes on. It starts the sound engine when asked, follows the output's
// peak level that the engine reports, and says "heard" once a level of at least -50 dB
// has held for half a second without a break. Five seconds of silence make it "quiet"
// (a test sound may then be played); a test sound that ends unheard, or an engine that
// cannot tap the system's sound, make it "refused". Main thread only.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"

namespace korvel::app {

class CaptureCheck : public std::enable_shared_from_this<CaptureCheck> {
public:
    enum class State { ask, waiting, quiet, heard, refused };
    using Clock = Executor::Clock;

    // One opened stream of peak levels in dB: each `next` answers a reading (none for a
    // frame without one), or none once the stream has ended; it throws when it fails.
    struct LevelStream {
        std::function<Task<std::optional<std::optional<double>>>()> next;
    };
    struct Hooks {
        std::function<void()> start = [] {};
        std::function<LevelStream()> levels = [] { return LevelStream{}; };
        std::function<bool()> tapFailed = [] { return false; };
        // Plays the test sound; its length in seconds, none when nothing plays.
        std::function<std::optional<double>()> play = [] { return std::optional<double>(); };
    };

    static constexpr double loudDb = -50;
    static constexpr Clock::duration heldFor = std::chrono::milliseconds(500);
    static constexpr Clock::duration quietAfter = std::chrono::seconds(5);
    static constexpr Clock::duration tickEvery = std::chrono::milliseconds(250);
    static constexpr Clock::duration reopenAfter = std::chrono::seconds(1);

    // `main` is the clock and where the watch runs.
    CaptureCheck(Executor& main, Hooks hooks);

    Observed<State> state{State::ask};
    Observed<std::optional<double>> level;
    Observed<bool> tapError{false};

    // "Allow audio capture": starts the engine, then listens (only while still asking).
    void allow();
    // Listens afresh: waiting, timings and any test sound forgotten.
    void listen();
    void hear(std::optional<double> db);
    void tick();
    // Only when quiet, once per listening run.
    void playTest();
    // The application came to the front: a refused check listens again.
    void becameActive();
    // Silence says "quiet" after `after` rather than `quietAfter` (a test that waits it
    // out); a longer time keeps `quietAfter`.
    void quietSooner(Clock::duration after) { quietAfter_ = std::min(after, quietAfter); }

    // Follows the levels (reopened a second after a stream ends) and ticks four times a
    // second until the returned job is cancelled.
    ScopedJob watch();

private:
    static Task<void> followLevels(std::shared_ptr<CaptureCheck> self);
    static Task<void> keepTicking(std::shared_ptr<CaptureCheck> self);
    Executor& main_;
    Hooks hooks_;
    Clock::time_point since_{};
    std::optional<Clock::time_point> loudSince_;
    std::optional<Clock::time_point> settles_;
    Clock::duration quietAfter_ = quietAfter;
};

}  // namespace korvel::app
