/*
 * Paints a short text centred on a rounded fill, sized from the font's measurements. The size
 * policy is fixed, so a layout gives the tag exactly its size hint, and a new text has to announce
 * new geometry as well as repaint.
 */
#include "app/ui/onboarding/tag.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/onboarding_look.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

Tag::Tag(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setFont(Theme::font(Theme::TextSize::caption));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void Tag::setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize Tag::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Leaves 8 px at each side and 2 px above and below the text. Rounding up keeps fractional
    // widths from being cut: 40.3 becomes 56.3, then 57.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_) + 16)), static_cast<int>(std::ceil(metrics.height() + 4))};
}

void Tag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = Appearances::of(this);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), Theme::Radius::button, Theme::Radius::button);
    painter.fillPath(shape, L::chipFill.color(look));
    painter.setPen(L::secondary.color(look));
    painter.drawText(QRectF(rect()), Qt::AlignCenter, text_);
}

}  // namespace korvel::app::ui
