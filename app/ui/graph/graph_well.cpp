/*
 * Paints the well's background and border in the current appearance.
 */
#include "app/ui/graph/graph_well.h"

#include <QPainter>

#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui {

void GraphWell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = Appearances::of(this);
    p.setPen(QPen(Theme::hairline.color(a), 0.5));
    QColor fill = Theme::surface.color(a);
    fill.setAlphaF(0.6f);
    p.setBrush(fill);
    // The quarter-point inset keeps the half-point border, which straddles its path, inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), Theme::Radius::card, Theme::Radius::card);
}

}  // namespace korvel::app::ui
