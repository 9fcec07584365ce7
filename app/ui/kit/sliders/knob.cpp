/*
 * Moves a knob in two stages: input sets `target` at once, and step() brings the drawn `knob`
 * after it frame by frame. KnobMotion holds the state, and the functions of Magnet compute from
 * their arguments alone. KnobDriver takes changes through update(), which starts the frames when
 * there is a way to go; a change made to `motion` directly would start none.
 */
#include "app/ui/kit/sliders/knob.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvel::app::ui {

std::function<double(double)> Detents::step(double n) {
    return [n](double x) { return std::round(x * n) / n; };
}

const std::vector<double> Detents::frequency{32, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
const std::vector<double> Detents::gain{-12, -9, -6, -3, 0, 3, 6, 9, 12};
const std::vector<double> Detents::q{0.5, 0.71, 1, 1.41, 2, 4, 8};
const std::vector<double> Detents::tilt{-1, -0.5, 0, 0.5, 1};
const std::vector<double> Detents::octaves{0.5, 1, 1.5, 2, 3};

namespace {

double mapped(double v, SliderScale scale) {
    return scale == SliderScale::log ? std::log2(std::max(v, std::numeric_limits<double>::min())) : v;
}

// On a tie the earlier mark wins. Without marks there is no result, so callers that dereference it
// check for that first.
std::optional<std::size_t> nearest(double position, const std::vector<double>& marks) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < marks.size(); ++i)
        if (!best || std::abs(marks[i] - position) < std::abs(marks[*best] - position)) best = i;
    return best;
}

std::optional<std::size_t> sittingOn(double position, const std::vector<double>& marks) {
    auto i = nearest(position, marks);
    if (i && std::abs(marks[*i] - position) < 0.004) return i;
    return std::nullopt;
}

}  // namespace

namespace Magnet {

// Both lists grow together, so marks[i] is the position of detents[i]; callers use an index from
// one in the other.
Track::Track(double lo, double up, SliderScale s, const std::vector<double>& detentValues) : lower(lo), upper(up), scale(s) {
    for (double d : detentValues)
        if (d >= lower && d <= upper) {
            detents.push_back(d);
            marks.push_back(position(d));
        }
}

// On a log scale from 1 to 16, the value 4 gives (2 - 0) / (4 - 0) = 0.5. The bounds must differ,
// as their distance is the divisor.
double Track::position(double value) const {
    double v = mapped(std::clamp(value, lower, upper), scale);
    double lo = mapped(lower, scale), up = mapped(upper, scale);
    return (v - lo) / (up - lo);
}

double Track::value(double position) const {
    double lo = mapped(lower, scale), up = mapped(upper, scale);
    double v = lo + (up - lo) * position;
    if (scale == SliderScale::log) v = std::exp2(v);
    return std::clamp(v, lower, upper);
}

double room(double mark, double offset, const std::vector<double>& marks) {
    double r = 0.04;
    // Half the way to the next mark on that side, so that the rooms of neighbours do not overlap.
    // For marks at 0.5 and 0.56, the room above 0.5 is 0.03 and the one below it 0.04.
    for (double e : marks)
        if ((e - mark) * offset > 0) r = std::min(r, std::abs(e - mark) / 2);
    return std::min(r, offset > 0 ? 1 - mark : mark);
}

double aim(double pointer, const std::vector<double>& marks, bool fine) {
    if (fine || marks.empty()) return pointer;
    double m = marks[*nearest(pointer, marks)];
    double g = room(m, pointer - m, marks);
    double h = std::abs(pointer - m);
    // The cube flattens the pull near the mark and equals the pointer at the edge of the room.
    // With a mark at 0.5 and a room of 0.04, a pointer at 0.52 aims at 0.5 + 0.04 * 0.125 = 0.505.
    // At a room of zero the test fails, which avoids dividing by it.
    if (g > h) return m + std::copysign(g * std::pow(h / g, 3), pointer - m);
    return pointer;
}

double settle(double position, const std::vector<double>& marks, bool fine) {
    if (fine || marks.empty()) return position;
    double m = marks[*nearest(position, marks)];
    return std::abs(m - position) < 0.015 ? m : position;
}

double follow(double knob, double target, double seconds, bool held, bool reduceMotion) {
    // Limits the leap after a stalled frame.
    double dt = std::clamp(seconds, 0.0, 0.05);
    // Exponential approach, so the speed hardly depends on the frame rate: two frames of 10 ms go
    // as far as one of 20 ms. A held knob follows more tightly than a free one.
    double a = reduceMotion ? 1 : 1 - std::exp(-dt / (held ? 0.028 : 0.07));
    double next = knob + a * (target - knob);
    // Landing exactly on the target ends the approach; busy() and the frame callback compare the
    // two for equality.
    return std::abs(next - target) <= 0.0004 ? target : next;
}

}  // namespace Magnet

KnobMotion::KnobMotion(double at, std::vector<double> m) : marks(std::move(m)), pointer(at), target(at), knob(at) {
    on = sittingOn(at, marks);
}

void KnobMotion::jump(double to) {
    pointer = target = knob = to;
    on = sittingOn(to, marks);
}

void KnobMotion::press(std::optional<double> at, bool isFine) {
    held = true;
    fine = isFine;
    if (!at) {
        moved = false;
        // Stops a glide where the knob is drawn. With `moved` false, a release without a drag does
        // not settle it onto a mark.
        pointer = target = knob;
        return;
    }
    moved = true;
    pointer = *at;
    target = Magnet::aim(*at, marks, isFine);
}

void KnobMotion::drag(double by, bool isFine) {
    fine = isFine;
    moved = true;
    // Overshoot past an end is dropped, so dragging back moves the aim at once.
    pointer = std::clamp(pointer + by * (isFine ? 0.25 : 1), 0.0, 1.0);
    target = Magnet::aim(pointer, marks, isFine);
}

void KnobMotion::glide(double to) {
    fine = false;
    pointer = target = to;
}

void KnobMotion::release() {
    if (held) {
        // Snapping applies even to an unmoved or fine hold; settling applies only after a move
        // that was not fine.
        if (snaps) {
            if (auto i = nearest(target, marks)) target = marks[*i];
        } else if (moved && !fine) {
            target = Magnet::settle(target, marks, false);
        }
    }
    held = moved = false;
}

bool KnobMotion::step(double seconds, bool reduceMotion) {
    knob = Magnet::follow(knob, target, seconds, held, reduceMotion);
    auto i = sittingOn(knob, marks);
    if (i) {
        // True only on the frame that reaches a mark, not while resting there. A mark jumped over
        // between two frames is not noticed.
        bool arrived = on != i;
        on = i;
        return arrived;
    }
    on.reset();
    return false;
}

bool KnobDriver::update(const std::function<void(KnobMotion&)>& change) {
    double before = motion.target;
    change(motion);
    if (reduceMotion || motion.knob == motion.target) {
        // Runs without waiting for a frame; with reduced motion follow() covers the whole way even
        // in zero seconds.
        frame(0);
    } else if (!frames_.active()) {
        FrameSource& source = FrameSource::of(view);
        last_ = source.now();
        // The callback keeps `this`, so the driver must stay at its address while subscribed. A
        // new target during a glide is picked up by the running subscription.
        frames_ = source.subscribe([this](double now) {
            double dt = now - last_;
            last_ = now;
            frame(dt);
            return motion.knob != motion.target;
        });
    }
    return motion.target != before;
}

void KnobDriver::frame(double seconds) {
    bool wasBusy = busy();
    if (motion.step(seconds, reduceMotion)) tick();
    onFrame();
    // Comes last because the owner may call update() again from here. A held knob counts as busy
    // even on its target, so this waits for the release.
    if (wasBusy && !busy()) onRest();
}

}  // namespace korvel::app::ui
