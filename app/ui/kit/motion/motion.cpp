/*
 * Turns elapsed time into a fraction of the way, with a formula for each kind of motion:
 * `progress` answers for a moment, `length` for the whole. Both count the delay, and past `length`
 * the progress is 1, so a movement can stop asking for frames there. The transitions at the end
 * combine the named motions with delays.
 */
#include "app/ui/kit/motion/motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvel::app::ui {

const Motion Motion::settle = Motion::springOf(0.3, 1.0);
const Motion Motion::nudge = Motion::springOf(0.35, 0.75);
const Motion Motion::release = Motion::springOf(0.18, 0.85);
const Motion Motion::switchTravel = Motion::springOf(0.32, 0.85);
const Motion Motion::snap = Motion::linear(0);
const Motion Motion::standard = Motion::curve(0.65, 0, 0.35, 1, 0.2);
const Motion Motion::entrance = Motion::curve(0.22, 1, 0.36, 1, 0.2);
const Motion Motion::exit = Motion::curve(0.22, 1, 0.36, 1, 0.12);
const Motion Motion::crossfade = Motion::curve(0.22, 1, 0.36, 1, 0.12);

namespace {

// One coordinate of the curve, whose ends are fixed at 0 and 1. With controls 0.65 and 0.35 at t =
// 0.5 it gives 0.24375 + 0.13125 + 0.125 = 0.5.
double bezier(double a, double b, double t) {
    double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

// The curve's y where its x is `x`, by bisection on the curve parameter (x grows with it).
double curveAt(const Motion& m, double x) {
    double low = 0, high = 1;
    for (int i = 0; i < 40; ++i) {
        double mid = (low + high) / 2;
        (bezier(m.c1x, m.c2x, mid) < x ? low : high) = mid;
    }
    return bezier(m.c1y, m.c2y, (low + high) / 2);
}

double springAt(const Motion& m, double t) {
    double omega = 2 * std::numbers::pi / m.response;
    double zeta = m.damping;
    // A damping of 1 or more takes the critically damped form, as the one below would divide by
    // zero at 1.
    if (zeta >= 1) return 1 - std::exp(-omega * t) * (1 + omega * t);
    double decay = zeta * omega;
    double omegaD = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-decay * t) * (std::cos(omegaD * t) + decay / omegaD * std::sin(omegaD * t));
}

double springLength(const Motion& m) {
    // The first moment from which the spring's envelope stays within 0.001 of its end.
    double omega = 2 * std::numbers::pi / m.response;
    if (m.damping < 1) {
        double zeta = m.damping;
        // Solves e^(-zeta * omega * t) / sqrt(1 - zeta^2) = 0.001 for t; a response of 0.35 and a
        // damping of 0.75 give about 0.54 s.
        return std::log(1000 / std::sqrt(1 - zeta * zeta)) / (zeta * omega);
    }
    // Critically damped: e^(-wt)(1 + wt) falls monotonically; bisect for 0.001.
    double low = 0, high = 20 / omega;
    // At 20 / omega the value is 21 * e^-20, far below 0.001, so the crossing lies between the
    // bounds.
    for (int i = 0; i < 40; ++i) {
        double mid = (low + high) / 2;
        (std::exp(-omega * mid) * (1 + omega * mid) > 0.001 ? low : high) = mid;
    }
    return high;
}

}  // namespace

double Motion::progress(double t) const {
    t -= delay;
    if (t <= 0) return 0;
    switch (kind) {
    case Kind::linear:
        return duration <= 0 ? 1 : std::min(1.0, t / duration);
    case Kind::curve:
        return t >= duration || duration <= 0 ? 1 : curveAt(*this, t / duration);
    case Kind::spring:
        // `t` has lost the delay already, so the length must lose it too.
        return t >= length() - delay ? 1 : springAt(*this, t);
    }
    return 1;
}

double Motion::length() const {
    return delay + (kind == Kind::spring ? springLength(*this) : duration);
}

Motion underReduceMotion(const Motion& motion, bool reduceMotion, bool fade) {
    return reduceMotion && !fade ? Motion::snap : motion;
}

Transition Transition::reveal(bool reduceMotion) {
    // The exit lasts 0.12 s; the entrance waits that long, then takes 0.2 s. Reduced motion drops
    // the slide and keeps the fade.
    return Transition{Motion::entrance.delayed(0.12), Motion::exit, reduceMotion ? 0 : Motion::enterOffset};
}

Transition Transition::fadeThrough() {
    return Transition{Motion::crossfade.delayed(0.12), Motion::exit, 0};
}

}  // namespace korvel::app::ui
