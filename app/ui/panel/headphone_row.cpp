/*
 * Draws one search result as two lines of text, with a turning arc at the right while its
 * correction installs. setInstalling() and the show and hide events decide whether frames_ is
 * subscribed; each frame just asks for a repaint. The arc's angle is worked out from the clock in
 * turn() while painting, so a missed frame does not slow it.
 */
#include "app/ui/panel/headphone_row.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"

namespace korvel::app {

namespace {
constexpr double kPadX = 8, kPadY = 5, kSpinner = 14;
}

HeadphoneRow::HeadphoneRow(Headphone headphone, QWidget* parent) : ui::Control(parent), headphone_(std::move(headphone)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The picker calls this for all its rows, so an unchanged state returns early. The update() is
// still needed beside spin(), which requests no repaint when it stops or when motion is reduced.
void HeadphoneRow::setInstalling(bool installing) {
    if (installing_ == installing) return;
    installing_ = installing;
    spin();
    update();
}

void HeadphoneRow::spin() {
    if (!installing_ || !isVisible() || ui::ControlEnvironment::reduceMotion()) {
        frames_.cancel();
        return;
    }
    // A running subscription is left alone; setting started_ again would make the arc jump back to
    // its first position.
    if (frames_.active()) return;
    started_ = ui::FrameSource::of(this).now();
    frames_ = ui::FrameSource::of(this).subscribe([this](double) {
        update();
        return true;
    });
}

double HeadphoneRow::turn() const {
    if (!installing_ || ui::ControlEnvironment::reduceMotion()) return 0;
    // One turn for each 1.0 of the frame clock: started at 10.0 and read at 12.25, the remainder
    // is 0.25 and the angle 90.
    return std::fmod(ui::FrameSource::of(this).now() - started_, 1.0) * 360;
}

void HeadphoneRow::showEvent(QShowEvent* event) {
    ui::Control::showEvent(event);
    // An install marked while the row was hidden subscribed to nothing, so the frames start here.
    // Qt already reports the widget visible in its show event.
    spin();
}

void HeadphoneRow::hideEvent(QHideEvent* event) {
    ui::Control::hideEvent(event);
    frames_.cancel();
}

QSizeF HeadphoneRow::frameSize() const {
    // The name alone sets the width; a longer "Measured by" line is shortened when painted. A name
    // of 120.3 gives 120.3 + 16, rounded up to 137.
    const double text = QFontMetricsF(ui::Theme::font(ui::Theme::TextSize::body)).horizontalAdvance(
        QString::fromStdString(headphone_.name));
    return QSizeF(std::ceil(text + 2 * kPadX), height);
}

QString HeadphoneRow::accessibleText() const {
    return QString::fromStdString(AppMessage::filled("%@, measured by %@", {headphone_.name, headphone_.source}).text);
}

ui::ControlLook HeadphoneRow::look(const ui::ControlPhase& phase) const {
    ui::ControlLook look;
    look.text = ui::Theme::ink;
    if (phase.enabled && phase.hovered) look.fill = ui::Theme::wash;
    // A disabled row gets neither wash nor ring, which is how the rows look during an install.
    look.ring = phase.enabled && phase.focused;
    return look;
}

std::optional<ui::TextLine> HeadphoneRow::paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                                       std::optional<QFont::Weight>, const ui::ControlPhase&) {
    const ui::Appearance appearance = this->appearance();
    QRectF box = frame.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    if (installing_) {
        const QRectF arc(box.right() - kSpinner, box.center().y() - kSpinner / 2, kSpinner, kSpinner);
        painter.save();
        // At turn 0 the arc starts at 90 * 16 = 1440, twelve o'clock; at turn 90 it starts at 0,
        // three o'clock, so it runs clockwise.
        painter.setPen(QPen(ui::Theme::inkSecondary.color(appearance), 1.5, Qt::SolidLine, Qt::RoundCap));
        // Three quarters of a ring, its leading end at the turn (Qt counts angles
        // anticlockwise from three o'clock, in sixteenths of a degree).
        painter.drawArc(arc.adjusted(1, 1, -1, -1), static_cast<int>(std::lround((90 - turn()) * 16)), -270 * 16);
        painter.restore();
        // The text ends before the arc, so a long name is cut instead of running under it.
        box.setRight(arc.left() - ui::Theme::Space::item);
    }
    const QFont nameFont = ui::Theme::font(ui::Theme::TextSize::body);
    const QFont byFont = ui::Theme::font(ui::Theme::TextSize::caption);
    const double nameHeight = QFontMetricsF(nameFont).height();
    const double byHeight = QFontMetricsF(byFont).height();
    // Centres both lines and the 1 between them as one block: heights of 17 and 13 make 31, so a
    // centre at 20 puts the top at 4.5.
    const double top = box.center().y() - (nameHeight + 1 + byHeight) / 2;
    painter.setFont(nameFont);
    painter.setPen(text);
    const QRectF nameBox(box.left(), top, box.width(), nameHeight);
    const QString name = ui::oneLine(QString::fromStdString(headphone_.name), nameFont, box.width());
    painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, name);
    painter.setFont(byFont);
    painter.setPen(ui::Theme::inkSecondary.color(appearance));
    const QString by = QString::fromStdString(AppMessage::filled("Measured by %@", {headphone_.source}).text);
    painter.drawText(QRectF(box.left(), top + nameHeight + 1, box.width(), byHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     ui::oneLine(by, byFont, box.width()));
    return std::nullopt;
}

}  // namespace korvel::app
