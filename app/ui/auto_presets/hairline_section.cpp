/*
 * Paints a line half a unit high along the widget's top edge, looking up its colour at each paint
 * to match the current appearance.
 */
#include "app/ui/auto_presets/hairline_section.h"

#include <QPainter>

#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

HairlineSection::HairlineSection(QWidget* parent) : QWidget(parent) {}

void HairlineSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, width(), 0.5), Theme::hairline.color(Appearances::of(this)));
}

}  // namespace korvel::app::ui
