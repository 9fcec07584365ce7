#pragma once
// The response graph's strokes and see-through colours, shared by its painter and widget.

#include <QColor>
#include <QPen>

namespace korvel::app::ui::GraphPens {

inline QColor alpha(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

inline QPen pen(const QColor& colour, double width, Qt::PenCapStyle cap = Qt::FlatCap, Qt::PenJoinStyle join = Qt::MiterJoin) {
    QPen p(colour, width, Qt::SolidLine, cap, join);
    p.setMiterLimit(10);
    return p;
}

}  // namespace korvel::app::ui::GraphPens
