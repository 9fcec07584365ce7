/*
 * Draws a round dot whose opacity pulses while it is on screen. Pulse changes and show events go
 * through one method that starts or stops the frame subscription; each frame turns elapsed time
 * into an opacity and repaints. Hiding cancels the frames and returns the dot to full opacity.
 */
#include "app/ui/onboarding/status_dot.h"

#include <cmath>

#include <QPainter>

#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/motion.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/onboarding_look.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

namespace {
constexpr double kHalf = 0.7;   // seconds from full to quarter opacity
constexpr double kDim = 0.25;
constexpr Motion kEase = Motion::curve(0.42, 0, 0.58, 1, kHalf);
}  // namespace

StatDot::StatDot(QWidget* parent) : QWidget(parent), swatch_(L::placeholder) {
    setFixedSize(static_cast<int>(L::statDot), static_cast<int>(L::statDot));
}

void StatDot::setSwatch(Theme::Swatch swatch) {
    swatch_ = swatch;
    update();
}

void StatDot::setPulsing(bool pulsing) {
    if (pulsing == pulsing_) return;
    pulsing_ = pulsing;
    follow();
}

// Works on a 1.4 s cycle; negative times count as 0. The first half eases down and the second runs
// the same ease back: 0.35 s gives 0.625, 0.7 s gives 0.25, 1.05 s gives 0.625 again.
double StatDot::breath(double seconds) {
    const double phase = std::fmod(std::max(seconds, 0.0), 2 * kHalf);
    const double dimmed = phase <= kHalf ? kEase.progress(phase) : 1 - kEase.progress(phase - kHalf);
    return 1 - (1 - kDim) * dimmed;
}

void StatDot::follow() {
    if (!pulsing_ || !isVisible() || ControlEnvironment::reduceMotion()) {
        frames_.cancel();
        opacity_ = 1;
        update();
        return;
    }
    // A running pulse keeps its start time, so calling this again does not make the opacity jump.
    if (frames_.active()) return;
    FrameSource& source = FrameSource::of(this);
    start_ = source.now();
    frames_ = source.subscribe([this](double now) {
        opacity_ = breath(now - start_);
        update();
        return true;
    });
}

void StatDot::showEvent(QShowEvent*) { follow(); }

void StatDot::hideEvent(QHideEvent*) {
    frames_.cancel();
    opacity_ = 1;
}

void StatDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(opacity_);
    painter.setBrush(swatch_.color(Appearances::of(this)));
    painter.drawEllipse(QRectF(0, 0, L::statDot, L::statDot));
}

}  // namespace korvel::app::ui
