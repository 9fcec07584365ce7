/*
 * Measures and paints wrapped text. Sizing and painting both go through box(), which picks the
 * width and position of the text for a given widget width, so the height promised to the layout
 * matches what is drawn. For balanced text that width comes from a search that measures the text
 * repeatedly, and nothing is cached between calls.
 */
#include "app/ui/onboarding/page_text.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui {

namespace {

constexpr int kFlags = Qt::TextWordWrap;

double textHeight(const QString& text, const QFont& font, double width) {
    // The huge height leaves wrapping to depend on the width alone.
    return QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e6), kFlags, text).height();
}

}  // namespace

PageText::PageText(const QString& text, Theme::Swatch ink, QFont font, Qt::Alignment align, bool balanced, QWidget* parent)
    : QWidget(parent), text_(text), ink_(ink), align_(align), balanced_(balanced) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(text);
}

void PageText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    // The new text may wrap to another height, so the layout has to ask again; setInk() needs just
    // a repaint.
    updateGeometry();
    update();
}

void PageText::setInk(Theme::Swatch ink) {
    ink_ = ink;
    update();
}

double PageText::balancedWidth(const QString& text, const QFont& font, double width) {
    if (width <= 0.5) return width;
    const double full = textHeight(text, font, width);
    // Halves the range, keeping `hi` at a width that needs no more height than the full one. From
    // 328 it takes ten rounds to get within 0.5 (328 / 1024 = 0.32). An end at 200.3 is returned
    // as 202, capped at `width`.
    double lo = 0, hi = width;
    while (hi - lo > 0.5) {
        const double mid = (lo + hi) / 2;
        if (textHeight(text, font, mid) > full)
            lo = mid;
        else
            hi = mid;
    }
    return std::min(std::ceil(hi) + 1, width);
}

QRectF PageText::box(double width) const {
    double used = width;
    if (balanced_) used = balancedWidth(text_, font(), width);
    double left = 0;
    if (align_ & Qt::AlignHCenter) left = (width - used) / 2;
    if (align_ & Qt::AlignRight) left = width - used;
    return QRectF(left, 0, used, textHeight(text_, font(), used));
}

int PageText::heightForWidth(int width) const {
    if (text_.isEmpty()) return 0;
    return static_cast<int>(std::ceil(box(width).height()));
}

QSize PageText::sizeHint() const {
    // Measured unwrapped, plus 2 points to spare; text 500 wide asks for 328 and wraps there.
    const double natural = QFontMetricsF(font()).boundingRect(QRectF(0, 0, 1e6, 1e6), 0, text_).width() + 2;
    const int w = static_cast<int>(std::ceil(std::min(natural, 328.0)));
    return {w, heightForWidth(w)};
}

QSize PageText::minimumSizeHint() const { return {0, heightForWidth(width() > 0 ? width() : 328)}; }

void PageText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(ink_.color(Appearances::of(this)));
    painter.setFont(font());
    const QRectF at = box(width());
    const int horizontal = (align_ & Qt::AlignHCenter) ? Qt::AlignHCenter : (align_ & Qt::AlignRight) ? Qt::AlignRight : Qt::AlignLeft;
    painter.drawText(at, kFlags | horizontal | Qt::AlignTop, text_);
}

}  // namespace korvel::app::ui
