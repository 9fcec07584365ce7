/*
 * Turns output-level samples into a level, a limiter light and a held reduction, and judges from
 * the live frames whether the limiter is busy. Live and status samples both end in `show`, which
 * moves the shared time stamps that `limiterCatching` and `heldReduction` compare with the clock.
 * While the live stream runs, status samples are only stored; `liveLevelStopped` then replays the
 * latest one. No timer runs here, so published values change only when a method is called.
 */
#include "app/store/domains/level_readouts.h"

#include <algorithm>

namespace korvel::app {

double limiterShare(const std::deque<LimiterFrame>& frames, std::chrono::steady_clock::time_point now) {
    using namespace std::chrono;
    const auto start = now - LevelReadouts::frameWindow;
    duration<double> limited{0};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i].limiting) continue;
        auto from = std::max(frames[i].at, start);
        auto to = std::min(frames[i].at + milliseconds(100), now);
        // A frame ends where the next begins, so time is not counted twice: limiting frames at
        // 10.00 s and 10.04 s give the first 0.04 s, not 0.1 s.
        if (i + 1 < frames.size()) to = std::min(to, frames[i + 1].at);
        if (to > from) limited += to - from;
    }
    return limited.count() / duration<double>(LevelReadouts::frameWindow).count();
}

LevelReadouts::LevelReadouts(std::function<Instant()> clock) : clock_(std::move(clock)) {}

void LevelReadouts::show(const std::optional<OutputLevel>& sample, Instant at) {
    // Must be worked out before the stamps below move, as it tells when the light should have gone
    // out under the previous samples.
    const Instant deadline = std::min(levelAt_ + refreshSpacing, limitingAt_ + limitingHold);
    const bool lapsed = at > deadline;
    const auto gap = at - levelAt_;
    levelAt_ = at;
    if (gap > refreshSpacing || level_.peek() != sample) level_.set(sample);
    if (sample && sample->limiting) limitingAt_ = at;
    if (sample && sample->reductionDb && *sample->reductionDb > 0) reductions_.push_back({at, *sample->reductionDb});
    while (!reductions_.empty() && at - reductions_.front().at > limitingHold) reductions_.pop_front();
    const bool catching = limiterCatching();
    // Nothing put the light out between samples, so a lapse is published now as off, then on. With
    // limiting samples at 0 s and 0.7 s, the deadline was 0.5 s.
    if (lapsed && catching && limiterHeld_.peek()) limiterHeld_.set(false);
    if (limiterHeld_.peek() != catching) limiterHeld_.set(catching);
}

void LevelReadouts::liveLevel(const std::optional<OutputLevel>& sample) {
    levelLive_ = true;
    const Instant now = clock_();
    show(sample, now);
    limiterFrames_.push_back({now, sample && sample->limiting});
    while (!limiterFrames_.empty() && limiterFrames_.front().at < now - frameWindow) limiterFrames_.pop_front();
    // The frame just added spans no time yet and counts from the next call on. Busy needs more
    // than 6 s of limiting in the 30 s window.
    frameBusy(limiterShare(limiterFrames_, now) > busyShare);
}

void LevelReadouts::liveLevelStopped(bool framed) {
    if (framed) {
        limiterFrames_.clear();
        frameBusy(false);
    }
    levelLive_ = false;
    // Replayed with its arrival time, not the present, so a status level 0.7 s old still counts as
    // stale and holds no reduction.
    show(statusLevel_, statusLevelAt_);
}

void LevelReadouts::statusLevel(const std::optional<OutputLevel>& sample) {
    statusLevel_ = sample;
    statusLevelAt_ = clock_();
    if (!levelLive_) show(sample, statusLevelAt_);
}

bool LevelReadouts::limiterCatching() const {
    return clock_() <= std::min(levelAt_ + refreshSpacing, limitingAt_ + limitingHold);
}

double LevelReadouts::heldReduction() const {
    const Instant now = clock_();
    if (!level_.peek() || now - levelAt_ > refreshSpacing) return 0;
    double held = 0;
    for (const Reduction& r : reductions_)
        if (now - r.at <= limitingHold) held = std::max(held, r.db);
    return held;
}

LevelReadouts::Instant LevelReadouts::reductionFallsAt() const {
    const Instant now = clock_();
    for (const Reduction& r : reductions_)
        if (r.at + limitingHold > now) return r.at + limitingHold;
    return Instant::max();
}

void LevelReadouts::clearLimiterFrames() {
    // The busy flag can be true only while frames are kept, so an empty record needs no change.
    if (limiterFrames_.empty()) return;
    limiterFrames_.clear();
    frameBusy(false);
}

void LevelReadouts::frameBusy(bool busy) {
    if (limiterFramesBusy_.peek() != busy) limiterFramesBusy_.set(busy);
}

}  // namespace korvel::app
