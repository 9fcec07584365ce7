#include "app/ui/panel/headphone_row.h"

#include <QFontMetricsF>
#include <QPainter>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/buttons.h"

namespace korvel::app {

namespace {
constexpr double kPadX = 8, kPadY = 5, kSpinner = 14;
}

HeadphoneRow::HeadphoneRow(Headphone headphone, QWidget* parent) : ui::Control(parent), headphone_(std::move(headphone)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HeadphoneRow::setInstalling(bool installing) {
    if (installing_ == installing) return;
    installing_ = installing;
    update();
}

QSizeF HeadphoneRow::frameSize() const {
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
        painter.setPen(QPen(ui::Theme::inkSecondary.color(appearance), 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(arc.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
        painter.restore();
        box.setRight(arc.left() - ui::Theme::Space::item);
    }
    const QFont nameFont = ui::Theme::font(ui::Theme::TextSize::body);
    const QFont byFont = ui::Theme::font(ui::Theme::TextSize::caption);
    const double nameHeight = QFontMetricsF(nameFont).height();
    const double byHeight = QFontMetricsF(byFont).height();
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
