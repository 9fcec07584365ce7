#include "app/ui/kit/paint/drawn_beneath.h"

#include <vector>

#include <QPainter>
#include <QRegion>
#include <QWidget>

namespace korvel::app::ui {

namespace {

// Draws `part`'s share of `box` (in the window's coordinates, whose top left is the
// image's) onto `painter`, with its children or without.
void drawPart(QPainter& painter, QWidget& part, const QRect& box, bool children) {
    const QWidget* window = part.window();
    const QPoint at = part.mapTo(window, QPoint(0, 0));
    const QRect source = box.translated(-at).intersected(part.rect());
    if (source.isEmpty()) return;
    // The source's top left lands at the offset; the widget's own background is left to it.
    part.render(&painter, source.topLeft() + at - box.topLeft(), QRegion(source),
                children ? QWidget::DrawChildren : QWidget::RenderFlags());
}

}  // namespace

bool liesBeneath(const QWidget& widget, const QWidget& above) {
    if (&widget == &above || widget.window() != above.window()) return false;
    // The branch of each under every ancestor of `above`, from `above` up.
    for (const QWidget* branch = &above; branch->parentWidget(); branch = branch->parentWidget()) {
        const QWidget* parent = branch->parentWidget();
        if (parent == &widget) return true;
        if (!parent->isAncestorOf(&widget)) continue;
        // Both under `parent`: the one whose branch comes first among its children is lower.
        const QWidget* other = &widget;
        while (other->parentWidget() != parent) other = other->parentWidget();
        const QObjectList& children = parent->children();
        return children.indexOf(other) < children.indexOf(branch);
    }
    return false;
}

QImage drawnBeneath(const QWidget& widget) {
    const QWidget* window = widget.window();
    const QRect box(widget.mapTo(window, QPoint(0, 0)), widget.size());
    const qreal ratio = widget.devicePixelRatioF();
    QImage out(box.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    if (&widget == window) return out;
    // The levels from the window down to the widget, each with the one above it.
    std::vector<std::pair<QWidget*, const QWidget*>> levels;
    for (const QWidget* at = &widget; at != window; at = at->parentWidget()) levels.emplace_back(at->parentWidget(), at);
    QPainter painter(&out);
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        const auto [parent, next] = *level;
        drawPart(painter, *parent, box, false);
        // The children in their stacking order, the lowest first, up to the next level.
        for (QObject* child : parent->children()) {
            if (child == next) break;
            auto* sibling = qobject_cast<QWidget*>(child);
            if (sibling && sibling->isVisible() && !sibling->isWindow()) drawPart(painter, *sibling, box, true);
        }
    }
    return out;
}

}  // namespace korvel::app::ui
