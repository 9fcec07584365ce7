/*
 * Works out the value on demand from the source's clock; the subscribed callback only reports
 * frames and ends the movement.
 */
#include "app/ui/kit/motion/animated.h"

namespace korvel::app::ui {

void Animated::animate(double target, const Motion& motion, FrameSource* source, std::function<void()> onFrame) {
    double here = value();
    if (!source || motion.length() <= 0) {
        jump(target);
        return;
    }
    // Asking again for the target under way keeps its timing instead of restarting it.
    if (target == to_ && moving()) return;
    from_ = here;
    to_ = target;
    motion_ = motion;
    source_ = source;
    start_ = source->now();
    double end = start_ + motion.length();
    frames_ = source->subscribe([this, end, onFrame = std::move(onFrame)](double now) {
        bool more = now < end;
        // The subscription still counts as active during this last call, so equal ends make
        // `value` give the exact target.
        if (!more) from_ = to_;
        if (onFrame) onFrame();
        return more;
    });
}

void Animated::jump(double value) {
    frames_.cancel();
    from_ = to_ = value;
}

double Animated::value() const {
    if (!frames_.active() || !source_) return to_;
    return from_ + (to_ - from_) * motion_.progress(source_->now() - start_);
}

}  // namespace korvel::app::ui
