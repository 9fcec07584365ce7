#include "app/ui/kit/theme/shadow_painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QImage>

namespace korvel::app::ui {

namespace {

// Three passes of a box blur over the alpha channel approach a Gaussian blur.
void blurAlpha(QImage& image, int radius) {
    if (radius < 1) return;
    int w = image.width(), h = image.height();
    std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        int length = horizontal ? w : h, count = horizontal ? h : w;
        for (int i = 0; i < count; ++i) {
            auto at = [&](int j) -> uchar& {
                int x = horizontal ? j : i, y = horizontal ? i : j;
                return image.scanLine(y)[x * 4 + 3];
            };
            for (int j = 0; j < length; ++j) line[static_cast<std::size_t>(j)] = at(j);
            int sum = 0;
            for (int j = -radius; j <= radius; ++j) sum += line[static_cast<std::size_t>(std::clamp(j, 0, length - 1))];
            for (int j = 0; j < length; ++j) {
                at(j) = static_cast<uchar>(sum / (2 * radius + 1));
                sum += line[static_cast<std::size_t>(std::min(j + radius + 1, length - 1))];
                sum -= line[static_cast<std::size_t>(std::max(j - radius, 0))];
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(true);
        pass(false);
    }
}

}  // namespace

void paintShadow(QPainter& painter, const QPainterPath& shape, const Theme::Shadow& shadow, double strength) {
    double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    double radius = shadow.radius();
    int margin = static_cast<int>(std::ceil(radius * 2 + 2));
    QRectF bounds = shape.boundingRect().adjusted(-margin, -margin, margin, margin);
    QImage layer((bounds.size() * scale).toSize(), QImage::Format_ARGB32);
    layer.fill(Qt::transparent);
    {
        QPainter inner(&layer);
        inner.setRenderHint(QPainter::Antialiasing);
        inner.scale(scale, scale);
        inner.translate(-bounds.topLeft());
        inner.fillPath(shape, Qt::black);
    }
    // A box of radius r/sqrt(3) three times over spreads about as far as the shadow's radius.
    blurAlpha(layer, static_cast<int>(std::lround(radius * scale / 1.7)));
    QColor colour = shadow.color.color();
    colour.setAlphaF(static_cast<float>(colour.alphaF() * strength));
    QImage tinted(layer.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(colour);
    {
        QPainter mask(&tinted);
        mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        mask.drawImage(0, 0, layer);
    }
    tinted.setDevicePixelRatio(scale);
    painter.drawImage(bounds.topLeft() + QPointF(0, shadow.y), tinted);
}

}  // namespace korvel::app::ui
