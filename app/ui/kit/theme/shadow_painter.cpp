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

// The shadow of `shape` as an image to draw at `at`, made afresh.
QImage madeShadow(const QPainterPath& shape, const Theme::Shadow& shadow, double strength, double scale, QPointF& at) {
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
    at = bounds.topLeft() + QPointF(0, shadow.y);
    return tinted;
}

// The shadows drawn last on this thread: a view that repaints under an open list, or a
// knob that moves, draws the same shadow again and again, and blurring it is most of what
// such a frame costs. Keyed by the shape moved by whole points (which leaves its pixels as
// they were), the scale and the shadow's look.
struct KeptShadow {
    QPainterPath shape;
    double scale = 0, strength = 0, radius = 0, y = 0;
    QRgb colour = 0;
    QImage image;
    QPointF at;
};

}  // namespace

void paintShadow(QPainter& painter, const QPainterPath& shape, const Theme::Shadow& shadow, double strength) {
    constexpr std::size_t kKept = 16;
    thread_local std::vector<KeptShadow> kept;
    double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const QPointF whole(std::floor(shape.boundingRect().left()), std::floor(shape.boundingRect().top()));
    const QPainterPath key = shape.translated(-whole);
    const QRgb colour = shadow.color.color().rgba();
    auto same = [&](const KeptShadow& k) {
        return k.scale == scale && k.strength == strength && k.radius == shadow.radius() && k.y == shadow.y &&
               k.colour == colour && k.shape == key;
    };
    auto found = std::find_if(kept.begin(), kept.end(), same);
    if (found == kept.end()) {
        KeptShadow made{key, scale, strength, shadow.radius(), shadow.y, colour, {}, {}};
        made.image = madeShadow(key, shadow, strength, scale, made.at);
        if (kept.size() == kKept) kept.pop_back();
        kept.insert(kept.begin(), std::move(made));
        found = kept.begin();
    } else if (found != kept.begin()) {
        std::rotate(kept.begin(), found, found + 1);  // the newest first
        found = kept.begin();
    }
    painter.drawImage(found->at + whole, found->image);
}

}  // namespace korvel::app::ui
