/*
 * Paints two stroke samples in a row, each followed by its name when named_ is set, and computes
 * the size this takes. The width is worked out in widthFor() and again, step by step, in
 * paintEvent() as x advances; both must add the same gaps, or the second name is cut or leaves a
 * hole. Text is measured at callout size and normal weight in both, set once in keyFont() and once
 * in widthFor(), so a change of font belongs in the two places.
 */
#include "app/ui/panel/graph_key.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/client/app_message.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app {

namespace {

constexpr double tight = ui::Theme::Space::tight, item = ui::Theme::Space::item;

}  // namespace

GraphKey::GraphKey(bool named, GraphView::GraphColours colours, QWidget* parent)
    : QWidget(parent), named_(named), colours_(colours) {
    setObjectName(named ? "graph-key" : "graph-key-strokes");
    setAccessibleName(say("What you hear") + ", " + say("EQ alone"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GraphKey::setColours(GraphView::GraphColours colours) {
    if (colours == colours_) return;
    colours_ = colours;
    update();
}

QFont GraphKey::keyFont() const {
    QFont f = font();
    f.setPixelSize(static_cast<int>(ui::Theme::TextSize::callout));
    f.setWeight(QFont::Normal);
    return f;
}

int GraphKey::widthFor(bool named, const QFont& font) {
    // Bare strokes need 14 + item + 14; names add one tight gap and their own width each.
    double width = 2 * stroke + item;
    if (named) {
        QFont sized = font;
        sized.setPixelSize(static_cast<int>(ui::Theme::TextSize::callout));
        sized.setWeight(QFont::Normal);
        const QFontMetricsF metrics(sized);
        width += 2 * tight + metrics.horizontalAdvance(say("What you hear")) + metrics.horizontalAdvance(say("EQ alone"));
    }
    // Rounded up, so that a width of 61.2 gets 62 whole pixels and the last letter keeps its room.
    return static_cast<int>(std::ceil(width));
}

QSize GraphKey::sizeHint() const {
    return {widthFor(named_, font()), static_cast<int>(std::ceil(QFontMetricsF(keyFont()).height()))};
}

void GraphKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::Appearance look = ui::Appearances::of(this);
    const QFont f = keyFont();
    const QFontMetricsF metrics(f);
    p.setFont(f);
    const double middle = height() / 2.0;
    double x = 0;
    auto entry = [&](const QString& name, double thickness, const QColor& colour, bool capsule) {
        // Centred on half the height: at a height of 16 the sample of thickness 2 spans 7 to 9.
        const QRectF sample(x, middle - thickness / 2, stroke, thickness);
        if (capsule) {
            QPainterPath shape;
            shape.addRoundedRect(sample, thickness / 2, thickness / 2);
            p.fillPath(shape, colour);
        } else {
            p.fillRect(sample, colour);
        }
        x += stroke;
        if (!named_) return;
        x += tight;
        p.setPen(ui::Theme::inkSecondary.color(look));
        // The extra pixel gives the text box room for rounding; x does not count it, so the total
        // still matches widthFor().
        p.drawText(QRectF(x, 0, metrics.horizontalAdvance(name) + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, name);
        x += metrics.horizontalAdvance(name);
    };
    const auto& heard = colours_ == GraphView::GraphColours::one ? ui::Theme::accentInk : ui::Theme::ink;
    entry(say("What you hear"), 2, heard.color(look), true);
    x += item;
    entry(say("EQ alone"), 1, ui::Theme::inkSecondary.color(look), false);
}

}  // namespace korvel::app
