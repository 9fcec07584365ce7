/*
 * Fades a widget through a `QGraphicsOpacityEffect` that is put on when first needed and taken off
 * again at full opacity.
 */
#include "app/ui/kit/motion/opacity.h"

#include <algorithm>

#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace korvel::app::ui {

void setOpacity(QWidget* widget, double opacity) {
    // Null for another kind of effect too: at 1 that effect stays, below 1 it is replaced and Qt
    // deletes it.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (opacity >= 1) {
        if (effect) widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(0.0, opacity));
}

double opacityOf(const QWidget* widget) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

}  // namespace korvel::app::ui
