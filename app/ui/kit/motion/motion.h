#pragma once
// The application's one vocabulary of movement: named springs, timing curves and lengths.
// A `Motion` turns the time since a change began into the fraction of the way covered
// (0 at the start, 1 when settled; a spring may overshoot past 1 on the way).

namespace korvel::app::ui {

struct Motion {
    enum class Kind { curve, spring, linear };
    Kind kind = Kind::linear;
    // A curve: a cubic Bézier from (0, 0) to (1, 1) through two control points.
    double c1x = 0, c1y = 0, c2x = 1, c2y = 1;
    // A curve's or a linear motion's duration, in seconds.
    double duration = 0;
    // A spring: its response (seconds) and damping fraction (1: no overshoot).
    double response = 0, damping = 1;
    // Seconds before the movement starts.
    double delay = 0;

    static constexpr Motion curve(double c1x, double c1y, double c2x, double c2y, double seconds) {
        return Motion{Kind::curve, c1x, c1y, c2x, c2y, seconds, 0, 1, 0};
    }
    static constexpr Motion springOf(double response, double damping) {
        return Motion{Kind::spring, 0, 0, 1, 1, 0, response, damping, 0};
    }
    static constexpr Motion linear(double seconds) { return Motion{Kind::linear, 0, 0, 1, 1, seconds, 0, 1, 0}; }
    constexpr Motion delayed(double seconds) const {
        Motion out = *this;
        out.delay = seconds;
        return out;
    }
    constexpr Motion lasting(double seconds) const {
        Motion out = *this;
        out.duration = seconds;
        return out;
    }

    // The fraction covered `t` seconds after the change (delay included).
    double progress(double t) const;
    // Seconds from the change until the movement has settled (delay included); a spring
    // counts as settled once it stays within 0.001 of its end.
    double length() const;

    // The named values.
    static const Motion settle, nudge, release, switchTravel, snap, standard, entrance, exit, crossfade;
    // Lengths in points: how far an appearing view travels into place, and the on/off
    // switch's knob at rest and while pressed.
    static constexpr double enterOffset = 6, switchKnob = 18, switchKnobPressed = 22;
};

// The motion a change uses under the user's reduce-motion setting: none (an immediate
// change) unless it only fades.
Motion underReduceMotion(const Motion& motion, bool reduceMotion, bool fade = false);

// How a view comes in and goes out: its opacity (and, coming in, its vertical offset) at a
// time after the change.
struct Transition {
    Motion in, out;
    // Where an appearing view starts, in points above its place.
    double enterOffset = 0;

    double opacityIn(double t) const { return in.progress(t); }
    double offsetIn(double t) const { return -enterOffset * (1 - in.progress(t)); }
    double opacityOut(double t) const { return 1 - out.progress(t); }

    // Appearing views fade in (and, unless motion is reduced, slide 6 down into place) once
    // a leaving view has gone; leaving views fade out.
    static Transition reveal(bool reduceMotion);
    // The outgoing view is gone before the incoming one starts: never both at once.
    static Transition fadeThrough();
};

}  // namespace korvel::app::ui
