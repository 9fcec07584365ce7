#include "app/ui/menu_bar/brand.h"

#include <QPainter>
#include <QPainterPath>

namespace korvel::app {

QImage Brand::menuBarIcon(bool enabled, bool clipping, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double unit = size / 22.0;
    const QColor ink = enabled ? QColor(0x1E, 0x88, 0xE5) : QColor(0x8A, 0x8F, 0x94);
    const double knobs[3] = {0.35, 0.7, 0.5};  // where each bar's knob sits, from the top
    for (int bar = 0; bar < 3; ++bar) {
        double x = (5 + bar * 6) * unit;
        p.setPen(QPen(ink, 1.6 * unit, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(x, 3 * unit), QPointF(x, 19 * unit));
        QPointF knob(x, (3 + 16 * knobs[bar]) * unit);
        p.setPen(QPen(ink, 1.4 * unit));
        p.setBrush(enabled ? QBrush(ink) : QBrush(Qt::white));
        p.drawEllipse(knob, 2.4 * unit, 2.4 * unit);
    }
    if (clipping) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE5, 0x39, 0x35));
        p.drawEllipse(QPointF(18.5 * unit, 3.5 * unit), 3 * unit, 3 * unit);
    }
    return image;
}

}  // namespace korvel::app
