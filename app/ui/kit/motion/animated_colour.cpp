/*
 * Runs one `Animated` from 0 to 1 as the mix between two stored colours, so all channels move in
 * step.
 */
#include "app/ui/kit/motion/animated_colour.h"

#include <algorithm>

namespace korvel::app::ui {

// Opaque red half way to transparent black gives alpha 0.5 and red 0.5 / 0.5 = 1: still full red,
// only thinner.
QColor mixColours(const QColor& a, const QColor& b, double t) {
    auto channel = [&](float ca, float cb) { return ca * (1 - t) + cb * t; };
    const double alpha = channel(a.alphaF(), b.alphaF());
    // The division below needs an alpha above zero.
    if (alpha <= 0) return QColor(0, 0, 0, 0);
    auto premultiplied = [&](float ca, float aa, float cb, float ab) {
        return std::clamp((ca * aa * (1 - t) + cb * ab * t) / alpha, 0.0, 1.0);
    };
    return QColor::fromRgbF(static_cast<float>(premultiplied(a.redF(), a.alphaF(), b.redF(), b.alphaF())),
                            static_cast<float>(premultiplied(a.greenF(), a.alphaF(), b.greenF(), b.alphaF())),
                            static_cast<float>(premultiplied(a.blueF(), a.alphaF(), b.blueF(), b.alphaF())),
                            static_cast<float>(std::min(alpha, 1.0)));
}

void AnimatedColour::animate(const QColor& target, const Motion& motion, FrameSource* source,
                             std::function<void()> onFrame) {
    if (target == to_) return;
    // Read before `to_` changes, so that a change mid-way starts from the colour drawn now.
    from_ = value();
    to_ = target;
    // Without this, a mix already moving to 1 would take the call below as a repeat and keep its
    // old timing.
    mix_.jump(0);
    mix_.animate(1, motion, source, std::move(onFrame));
}

void AnimatedColour::jump(const QColor& value) {
    from_ = to_ = value;
    mix_.jump(1);
}

QColor AnimatedColour::value() const {
    const double t = mix_.value();
    if (t >= 1) return to_;
    return mixColours(from_, to_, t);
}

}  // namespace korvel::app::ui
