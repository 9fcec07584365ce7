/*
 * Draws a ring with a turning quarter arc whose angle comes from the time since the widget was
 * last shown, not from a count of frames. showEvent() notes that time and subscribes to frames
 * that only ask for a repaint; hideEvent() ends the subscription.
 */
#include "app/ui/editor/save_spinner.h"

#include <cmath>

#include <QPainter>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui {

SaveSpinner::SaveSpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QString::fromStdString(localized("Saving")));
}

double SaveSpinner::turn() const {
    if (ControlEnvironment::reduceMotion()) return 0;
    // The fraction of the running second times 360: 2.25 s after showing leaves 0.25, so 90
    // degrees. A late frame thus makes the arc jump, not lag.
    return std::fmod(FrameSource::of(this).now() - started_, 1.0) * 360;
}

void SaveSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    started_ = FrameSource::of(this).now();
    if (ControlEnvironment::reduceMotion()) return;
    frames_ = FrameSource::of(this).subscribe([this](double) {
        update();
        return true;
    });
}

void SaveSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frames_.cancel();
}

void SaveSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = Appearances::of(this);
    // Inset by 2, since half of the 2 wide pen falls outside the ellipse and would be cut off at
    // the edge.
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(QPen(Theme::inkTrack.color(appearance), 2));
    p.drawEllipse(ring);
    // A quarter of the ring, its leading end at the turn (Qt counts angles anticlockwise
    // from three o'clock, in sixteenths of a degree).
    p.setPen(QPen(Theme::inkSecondary.color(appearance), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, static_cast<int>(std::lround((90 - turn()) * 16)), 90 * 16);
}

}  // namespace korvel::app::ui
