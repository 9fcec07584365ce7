/*
 * Text is measured and painted with the same font from textFont(), so the sizes a layout is told
 * match what paintEvent() draws. Setters that change the extent call updateGeometry() so that the
 * layout asks again, while those that change only the look call update(). Wrapped text takes its
 * height from its width; the other cuts ask for one line and shorten the text while painting. The
 * full string stays in text_, which is also the accessible name.
 */
#include "app/ui/panel/ink_text.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "app/ui/kit/text/kept_whole.h"
#include "app/ui/kit/text/text_width.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app {

InkText::InkText(QString text, double size, ui::Theme::Swatch ink, QFont::Weight weight, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), size_(size), ink_(ink), weight_(weight) {
    // Clicks and hover go to whatever lies beneath, so a label over a control does not swallow
    // them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

void InkText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text_);
    updateGeometry();
    update();
}

void InkText::setWeight(QFont::Weight weight) {
    if (weight == weight_) return;
    weight_ = weight;
    updateGeometry();
    update();
}

void InkText::setInk(const ui::Theme::Swatch& ink) {
    if (ink == ink_) return;
    ink_ = ink;
    update();
}

void InkText::setCut(Cut cut) {
    cut_ = cut;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(cut == Cut::wrap);
    if (cut == Cut::wrap) policy.setHorizontalPolicy(QSizePolicy::Expanding);
    setSizePolicy(policy);
    updateGeometry();
}

void InkText::setAlignment(Qt::Alignment align) {
    align_ = align;
    update();
}

void InkText::setMonospacedDigits(bool on) {
    monospaced_ = on;
    updateGeometry();
}

void InkText::setBoxWidth(std::optional<int> width) {
    boxWidth_ = width;
    if (width) setFixedWidth(*width);
    updateGeometry();
}

QFont InkText::textFont() const {
    QFont f = ui::Theme::font(size_, weight_);
    if (monospaced_) f.setStyleHint(f.styleHint(), QFont::PreferDefault);
    return f;
}

QSize InkText::sizeHint() const {
    QFontMetricsF m(textFont());
    // Rounded up because paintEvent() elides to the whole-pixel width: a text 40.2 wide would lose
    // its end in 40 pixels but fits in 41.
    int w = boxWidth_ ? *boxWidth_ : static_cast<int>(std::ceil(ui::textWidth(text_, textFont())));
    if (cut_ == Cut::wrap) return QSize(w, heightForWidth(std::max(width(), 100)));
    return QSize(w, static_cast<int>(std::ceil(m.height())));
}

QSize InkText::minimumSizeHint() const {
    QFontMetricsF m(textFont());
    if (boxWidth_) return QSize(*boxWidth_, static_cast<int>(std::ceil(m.height())));
    // A minimum of 0 lets a layout squeeze a line that can be elided; a wrapping one keeps 40 for
    // its words.
    return QSize(cut_ == Cut::wrap ? 40 : 0, static_cast<int>(std::ceil(m.height())));
}

int InkText::heightForWidth(int width) const {
    QFontMetricsF m(textFont());
    if (cut_ != Cut::wrap) return static_cast<int>(std::ceil(m.height()));
    // The height of 10000 only gives room to wrap. Measuring the same keptWhole() text as
    // paintEvent() draws makes both break lines alike, and an empty text still gets one line's
    // height.
    QRectF r = m.boundingRect(QRectF(0, 0, width, 10000), Qt::TextWordWrap | Qt::AlignLeft, ui::keptWhole(text_));
    return static_cast<int>(std::ceil(std::max(r.height(), m.height())));
}

void InkText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(textFont());
    p.setPen(ink_.color(ui::Appearances::of(this)));
    if (cut_ == Cut::wrap) {
        // Lines end between words only: never inside "48 kHz" or a file's path.
        p.drawText(rect(), Qt::TextWordWrap | (align_ & Qt::AlignHorizontal_Mask) | Qt::AlignTop, ui::keptWhole(text_));
        return;
    }
    QFontMetricsF m(p.font());
    QString shown = m.elidedText(text_, cut_ == Cut::middle ? Qt::ElideMiddle : Qt::ElideRight, width());
    p.drawText(rect(), align_ | Qt::TextSingleLine, shown);
}

}  // namespace korvel::app
