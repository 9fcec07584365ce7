/*
 * Draws a ring and an arc whose angle is worked out from the clock at each paint, so the frame
 * subscription just asks for repaints and a dropped frame costs no drift. Showing takes the start
 * time and subscribes; hiding cancels.
 */
#include "app/ui/kit/controls/spinner.h"

#include <cmath>

#include <QPainter>

#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui {

Spinner::Spinner(const QString& label, QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(label);
}

double Spinner::turn() const {
    if (ControlEnvironment::reduceMotion()) return 0;
    return std::fmod(FrameSource::of(this).now() - started_, 1.0) * 360;
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    started_ = FrameSource::of(this).now();
    if (ControlEnvironment::reduceMotion()) return;
    frames_ = FrameSource::of(this).subscribe([this](double) {
        update();
        return true;
    });
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frames_.cancel();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = Appearances::of(this);
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(Theme::inkTrack.color(appearance), 2));
    painter.drawEllipse(ring);
    // A quarter of the ring, its leading end at the turn (Qt counts angles anticlockwise
    // from three o'clock, in sixteenths of a degree).
    painter.setPen(QPen(Theme::inkSecondary.color(appearance), 2, Qt::SolidLine, Qt::RoundCap));
    // A positive span runs anticlockwise, so the arc trails its leading end as that moves
    // clockwise. A quarter second after the show turn() is 90, the start angle is 0 (three
    // o'clock) and the arc reaches back to the top.
    painter.drawArc(ring, static_cast<int>(std::lround((90 - turn()) * 16)), 90 * 16);
}

}  // namespace korvel::app::ui
