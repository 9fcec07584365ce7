/*
 * Switches a stack to another page while a picture of the old one fades over it and the new one
 * fades and slides in. The index changes at once; only the look follows over time. `show` sets the
 * transition up, `frame` draws one moment of it, and `finish` clears it, at its end or when
 * another `show` cuts in.
 */
#include "app/ui/sweep_tune/step_reveal.h"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QStackedWidget>

#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/opacity.h"

namespace korvel::app {

// The subscribed function holds `this`, so it must not outlive the object.
StepReveal::~StepReveal() { frames_.cancel(); }

void StepReveal::show(int index) {
    if (index == pages_->currentIndex()) return;
    QWidget* going = pages_->currentWidget();
    if (!pages_->isVisible() || !going) {
        finish();
        pages_->setCurrentIndex(index);
        return;
    }
    // The page that goes fades as a picture over the stack, as it was last drawn.
    const QPixmap picture = going->grab();
    // Comes after the grab, since it resets the opacity and place of a page still entering.
    finish();
    pages_->setCurrentIndex(index);
    leaving_ = new QLabel(pages_);
    leaving_->setAttribute(Qt::WA_TransparentForMouseEvents);
    leaving_->setPixmap(picture);
    // Sized in device-independent pixels: at a scale of 2, an 800 by 600 picture covers 400 by
    // 300.
    leaving_->setGeometry(QRect(going->geometry().topLeft(), picture.deviceIndependentSize().toSize()));
    leaving_->show();
    leaving_->raise();
    entering_ = pages_->currentWidget();
    transition_ = ui::Transition::reveal(ui::ControlEnvironment::reduceMotion());
    ui::FrameSource& source = ui::FrameSource::of(pages_);
    start_ = source.now();
    // Applies the first moment now, so the new page is not painted in full before the first tick.
    frame(start_);
    frames_ = source.subscribe([this](double now) { return frame(now); });
}

bool StepReveal::frame(double now) {
    const double t = now - start_;
    if (leaving_) ui::setOpacity(leaving_, transition_.opacityOut(t));
    if (entering_) {
        ui::setOpacity(entering_, transition_.opacityIn(t));
        const QRect place = pages_->contentsRect();
        entering_->move(place.x(), place.y() + static_cast<int>(std::lround(transition_.offsetIn(t))));
    }
    // The longer of the two fades decides the end.
    if (t < std::max(transition_.in.length(), transition_.out.length())) return true;
    finish();
    return false;
}

void StepReveal::finish() {
    frames_.cancel();
    if (leaving_) leaving_->deleteLater();
    leaving_ = nullptr;
    if (entering_) {
        ui::setOpacity(entering_, 1);
        entering_->move(pages_->contentsRect().topLeft());
    }
    entering_ = nullptr;
}

}  // namespace korvel::app
