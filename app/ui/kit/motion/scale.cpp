/*
 * Keeps a widget's scale in a graphics effect installed on the widget, so the effect itself is the
 * only record of it. Setting a scale other than 1 installs the effect or updates the one there,
 * setting 1 removes it, and reading looks it up.
 */
#include "app/ui/kit/motion/scale.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QWidget>

namespace korvel::app::ui {

namespace {

class ScaleEffect final : public QGraphicsEffect {
public:
    explicit ScaleEffect(QObject* parent) : QGraphicsEffect(parent) {}

    double scale() const { return scale_; }
    void setScale(double scale) {
        if (scale == scale_) return;
        scale_ = scale;
        update();
    }

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        const QPointF centre = QRectF(sourceBoundingRect(Qt::LogicalCoordinates)).center();
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Moving the centre to the origin before scaling holds it in place: at scale 0.5 about
        // centre 50, a point at 0 lands at 25.
        painter->translate(centre);
        painter->scale(scale_, scale_);
        painter->translate(-centre);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    double scale_ = 1;
};

}  // namespace

void setScale(QWidget* widget, double scale) {
    auto* effect = dynamic_cast<ScaleEffect*>(widget->graphicsEffect());
    if (scale == 1) {
        if (effect) widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new ScaleEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setScale(scale);
}

double scaleOf(const QWidget* widget) {
    auto* effect = dynamic_cast<const ScaleEffect*>(widget->graphicsEffect());
    return effect ? effect->scale() : 1.0;
}

}  // namespace korvel::app::ui
