#pragma once
// A colour that moves to its targets with a `Motion`, frame by frame on a frame source,
// for fills and inks that change with a control's state. Reading it gives the colour drawn
// now. Main thread only.

#include <functional>

#include <QColor>

#include "app/ui/kit/motion/animated.h"

namespace korvel::app::ui {

// The colour `t` of the way from `a` to `b`, mixed premultiplied so that a fade to or
// from transparent keeps its hue.
QColor mixColours(const QColor& a, const QColor& b, double t);

class AnimatedColour {
public:
    explicit AnimatedColour(QColor value = QColor(0, 0, 0, 0)) : from_(value), to_(value) {}

    // Moves from the colour drawn now to `target`; an immediate motion (or no source) jumps.
    void animate(const QColor& target, const Motion& motion, FrameSource* source, std::function<void()> onFrame);
    // Puts it at `value` at once, ending any movement.
    void jump(const QColor& value);

    QColor value() const;
    const QColor& target() const { return to_; }
    bool moving() const { return mix_.moving(); }

private:
    QColor from_, to_;
    Animated mix_{1};
};

}  // namespace korvel::app::ui
