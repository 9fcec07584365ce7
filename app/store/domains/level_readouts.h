#pragma once
// The panel's output level, limiter and gain-reduction readouts, with the short holds that
// keep them from flickering, and the 30-second record of limiter activity behind the
// limiter tip. Samples come from the live spectrum stream or, without one, from the
// daemon's status reports. Main thread only; time comes from the monotonic `clock`.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/runtime/observed.h"
#include "app/wire/volume.h"

namespace korvel::app {

struct LimiterFrame {
    std::chrono::steady_clock::time_point at;
    bool limiting = false;
};

// The share (0 to 1) of the 30 s before `now` during which the frames say the limiter was
// limiting: each limiting frame counts until the next frame, at most 0.1 s and never past
// `now`, clipped to the window.
double limiterShare(const std::deque<LimiterFrame>& frames, std::chrono::steady_clock::time_point now);

class LevelReadouts {
public:
    using Clock = std::chrono::steady_clock;
    using Instant = Clock::time_point;

    static constexpr Clock::duration refreshSpacing = std::chrono::milliseconds(500);
    static constexpr Clock::duration limitingHold = std::chrono::milliseconds(1000);
    static constexpr Clock::duration frameWindow = std::chrono::seconds(30);
    static constexpr double busyShare = 0.2;

    explicit LevelReadouts(std::function<Instant()> clock = [] { return Clock::now(); });

    const Observed<std::optional<OutputLevel>>& level() const { return level_; }  // the level readout
    const Observed<bool>& limiterHeld() const { return limiterHeld_; }  // the limiter readout is lit
    // Limiting over 20 % of the last 30 s of live frames.
    const Observed<bool>& limiterFramesBusy() const { return limiterFramesBusy_; }

    // One sample at `at`: republished when the previous one is over 0.5 s old, else set only
    // when it changed; the limiter readout follows (seen to light again after a lapse).
    void show(const std::optional<OutputLevel>& sample, Instant at);
    // A level of the live stream, now.
    void liveLevel(const std::optional<OutputLevel>& sample);
    // The live stream ended (`framed`: it had delivered frames); back to the status level.
    void liveLevelStopped(bool framed);
    // The status path's sample, kept for when the live stream stops; shown unless live.
    void statusLevel(const std::optional<OutputLevel>& sample);

    // A sample came within 0.5 s and the limiter limited within 1.0 s.
    bool limiterCatching() const;
    // The largest reduction of the last second (0 when the level is none or stale).
    double heldReduction() const;
    // When `heldReduction` next changes; the far future when it will not.
    Instant reductionFallsAt() const;
    // When the newest sample came.
    Instant levelAt() const { return levelAt_; }

    bool levelLive() const { return levelLive_; }
    const std::deque<LimiterFrame>& limiterFrames() const { return limiterFrames_; }
    // Forgets the limiter's recent frames (the limiter was switched off).
    void clearLimiterFrames();

private:
    // Publishes the busy flag only when it changes.
    void frameBusy(bool busy);

    std::function<Instant()> clock_;
    Observed<std::optional<OutputLevel>> level_;
    Observed<bool> limiterHeld_;
    Observed<bool> limiterFramesBusy_;
    Instant levelAt_{};
    Instant limitingAt_{};
    std::optional<OutputLevel> statusLevel_;
    Instant statusLevelAt_{};
    bool levelLive_ = false;
    struct Reduction {
        Instant at;
        double db;
    };
    std::deque<Reduction> reductions_;  // above 0 dB, the last second, oldest first
    std::deque<LimiterFrame> limiterFrames_;
};

}  // namespace korvel::app
