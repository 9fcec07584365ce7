/*
 * Draws a severity glyph with a message beside it and reports the room both need. Setters store a
 * value, then ask for a new layout where the size may change, and for a repaint. heightForWidth
 * and paintEvent break the message through one helper at the same width, so the height asked for
 * fits the lines drawn; margin, glyph and gap arithmetic must stay equal in both.
 */
#include "app/ui/kit/icons/severity_label.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui {

namespace {

// The message broken into lines `width` wide, at most `most` of them (0: all), the last
// one shown cut at its tail when more would follow.
QStringList brokenLines(const QString& text, const QFont& font, double width, int most) {
    QStringList out;
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text the line takes, so it is set before the line's start and
        // length are read.
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text and elides it. With `most` at 2, that
        // is the line reached when `out` holds one entry.
        if (most > 0 && out.size() == most - 1) {
            QFontMetricsF metrics(font);
            out << metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (out.isEmpty()) out << QString();
    return out;
}

}  // namespace

SeverityLabel::SeverityLabel(QString text, Severity severity, Theme::Swatch ink, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), severity_(severity), ink_(ink) {
    // The glyph is drawn, not a child: assistive technology reads the message alone.
    setAccessibleName(text_);
}

void SeverityLabel::setText(QString text) {
    text_ = std::move(text);
    setAccessibleName(text_);
    updateGeometry();
    update();
}

// Both glyphs fill the same box, so a repaint is enough.
void SeverityLabel::setSeverity(Severity severity) {
    severity_ = severity;
    update();
}

void SeverityLabel::setLines(int lines) {
    lines_ = lines;
    updateGeometry();
    update();
}

int SeverityLabel::heightForWidth(int width) const {
    // The contents margins are the label's own: its lines lie inside them.
    const QMargins m = contentsMargins();
    QFontMetricsF metrics(font());
    const double room = width - m.left() - m.right() - glyph - gap;
    const int count = static_cast<int>(brokenLines(text_, font(), std::max(1.0, room), lines_).size());
    // Three lines spaced 16 apart need 48; one line of 12 still needs 14, the glyph's height.
    return m.top() + m.bottom() + static_cast<int>(std::ceil(std::max(glyph, metrics.lineSpacing() * count)));
}

QColor SeverityLabel::glyphColour(Severity severity, Appearance appearance) {
    return (severity == Severity::error ? Theme::error : Theme::warning).color(appearance);
}

// Measures the message as one unwrapped line, whatever the line limit. Fractions round up, since a
// pixel too few would elide it.
QSize SeverityLabel::sizeHint() const {
    QFontMetricsF metrics(font());
    const QMargins m = contentsMargins();
    return QSize(static_cast<int>(std::ceil(glyph + gap + metrics.horizontalAdvance(text_))) + m.left() + m.right(),
                 static_cast<int>(std::ceil(std::max(glyph, metrics.height()))) + m.top() + m.bottom());
}

void SeverityLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    Appearance appearance = Appearances::of(this);
    QFontMetricsF metrics(font());
    p.setFont(font());
    const QRect inner = contentsRect();
    p.translate(inner.topLeft());
    if (lines_ != 1) {
        // Wrapped: the glyph stands beside the first line.
        const QStringList lines = brokenLines(text_, font(), std::max(1.0, inner.width() - glyph - gap), lines_);
        // Glyph and text share the first line's middle. With ascent 12, descent 4 and spacing 16,
        // the middle is 8, the glyph starts at 1 and the baseline is 12, so the text spans 0 to
        // 16.
        const double first = std::max(glyph, metrics.lineSpacing()) / 2;
        Icons::paint(p, severity_ == Severity::error ? Icon::error : Icon::warning,
                     QRectF(0, first - glyph / 2, glyph, glyph), glyphColour(severity_, appearance));
        p.setPen(ink_.color(appearance));
        double baseline = first + (metrics.ascent() - metrics.descent()) / 2;
        for (const QString& line : lines) {
            p.drawText(QPointF(glyph + gap, baseline), line);
            baseline += metrics.lineSpacing();
        }
        return;
    }
    // A single line is centred in the whole height instead of starting at the top.
    double mid = inner.height() / 2.0;
    Icons::paint(p, severity_ == Severity::error ? Icon::error : Icon::warning, QRectF(0, mid - glyph / 2, glyph, glyph),
                 glyphColour(severity_, appearance));
    p.setPen(ink_.color(appearance));
    double baseline = mid + (metrics.ascent() - metrics.descent()) / 2;
    p.drawText(QPointF(glyph + gap, baseline), metrics.elidedText(text_, Qt::ElideRight, inner.width() - glyph - gap));
}

}  // namespace korvel::app::ui
