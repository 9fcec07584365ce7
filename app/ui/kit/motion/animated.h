#pragma once
// A number that moves to its targets with a `Motion`, frame by frame on a frame source.
// Reading it gives where it is now; `onFrame` is told on every frame while it moves (a
// widget redraws there). Main thread only.

#include <functional>

#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/motion/motion.h"

namespace korvel::app::ui {

class Animated {
public:
    explicit Animated(double value = 0) : from_(value), to_(value) {}

    // Moves from where it is now to `target`; an immediate motion (or no source) jumps.
    void animate(double target, const Motion& motion, FrameSource* source, std::function<void()> onFrame);
    // Puts it at `value` at once, ending any movement.
    void jump(double value);

    double value() const;
    double target() const { return to_; }
    bool moving() const { return frames_.active(); }

private:
    double from_, to_;
    Motion motion_;
    double start_ = 0;
    FrameSource* source_ = nullptr;
    FrameSource::Subscription frames_;
};

}  // namespace korvel::app::ui
