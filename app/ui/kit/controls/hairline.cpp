/*
 * One dimension is fixed at 1 and the other left free to stretch, and each paint fills the whole
 * rectangle with the colour of the appearance at that moment.
 */
#include "app/ui/kit/controls/hairline.h"

#include <QPainter>

#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui {

Hairline::Hairline(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void Hairline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::hairline.color(Appearances::of(this)));
}

}  // namespace korvel::app::ui
