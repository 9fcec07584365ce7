/*
 * Lays out an explanation wrapped at a fixed width, with an optional help link below it. Heights
 * follow from the text: `natural` adds up the full height, `sizeHint` limits it to the given
 * maximum, and `resizeEvent` places the parts. `natural` and `resizeEvent` do the same sums, so a
 * change to the spacing has to be made in both.
 */
#include "app/ui/help/tip_why.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "app/ui/help/help_link.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui {

namespace {
constexpr int pad = static_cast<int>(Theme::Space::edge);
constexpr int gap = static_cast<int>(Theme::Space::tight);
constexpr int markReach = static_cast<int>(Theme::ControlStates::markReach);
}  // namespace

WrappedText::WrappedText(QString text, double size, Theme::Swatch ink, QFont::Weight weight, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), size_(size), ink_(ink), weight_(weight) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Measuring and painting both take their font from here; with different fonts the lines would
// break elsewhere than measured.
QFont WrappedText::textFont() const {
    QFont f = font();
    f.setPixelSize(static_cast<int>(std::lround(size_)));
    f.setWeight(weight_);
    return f;
}

int WrappedText::heightForWidth(int width) const {
    // The box is far taller than needed, so only the width limits the text, and a width of zero or
    // less counts as 1.
    const QRectF box = QFontMetricsF(textFont()).boundingRect(QRectF(0, 0, std::max(width, 1), 1e6),
                                                               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
    // Rounded up, since a lost fraction could cut the last line.
    return static_cast<int>(std::ceil(box.height()));
}

QSize WrappedText::sizeHint() const { return {TipWhy::width, heightForWidth(TipWhy::width)}; }

void WrappedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(textFont());
    p.setPen(ink_.color(Appearances::of(this)));
    p.drawText(QRectF(rect()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
}

TipWhy::TipWhy(const QString& why, std::optional<QUrl> help, int maxHeight, QWidget* parent)
    : QWidget(parent), maxHeight_(maxHeight) {
    why_ = new WrappedText(why, Theme::TextSize::callout, Theme::ink, QFont::Normal, this);
    if (help) {
        link_ = new HelpLink(*help, this);
        QFont f = link_->font();
        f.setPixelSize(static_cast<int>(Theme::TextSize::callout));
        link_->setFont(f);
    }
    resize(sizeHint());
}

int TipWhy::maxHeightFor(std::optional<int> availableHeight) {
    // A screen with 800 available gives 400, the same as having no screen at all; the padding
    // above and below comes off either way.
    const int screen = availableHeight ? *availableHeight / 2 : 400;
    return screen - 2 * pad;
}

int TipWhy::maxHeight(const QScreen* screen) {
    if (!screen) screen = QGuiApplication::primaryScreen();
    return maxHeightFor(screen ? std::optional<int>(screen->availableGeometry().height()) : std::nullopt);
}

int TipWhy::natural() const {
    int height = pad + why_->heightForWidth(width);
    // The link's own box reaches `markReach` beyond its text for its focus marks.
    if (link_) height += gap + link_->sizeHint().height() - 2 * markReach;
    return height + pad;
}

QSize TipWhy::sizeHint() const { return {width + 2 * pad, std::min(natural(), maxHeight_)}; }

void TipWhy::resizeEvent(QResizeEvent*) {
    // The explanation keeps its full height from the top, past the lower edge if need be.
    const int text = why_->heightForWidth(width);
    why_->setGeometry(pad, pad, width, text);
    if (link_) {
        const QSize link = link_->sizeHint();
        // Shifted left and up by the reach of the marks, so the link's text lines up with the
        // explanation's left edge.
        link_->setGeometry(pad - markReach, pad + text + gap - markReach, link.width(), link.height());
    }
}

}  // namespace korvel::app::ui
