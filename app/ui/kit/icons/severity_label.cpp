#include "app/ui/kit/icons/severity_label.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui {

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

QColor SeverityLabel::glyphColour(Severity severity, Appearance appearance) {
    return (severity == Severity::error ? Theme::error : Theme::warning).color(appearance);
}

QSize SeverityLabel::sizeHint() const {
    QFontMetricsF metrics(font());
    return QSize(static_cast<int>(std::ceil(glyph + gap + metrics.horizontalAdvance(text_))),
                 static_cast<int>(std::ceil(std::max(glyph, metrics.height()))));
}

void SeverityLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    Appearance appearance = Appearances::of(this);
    double mid = height() / 2.0;
    Icons::paint(p, severity_ == Severity::error ? Icon::error : Icon::warning, QRectF(0, mid - glyph / 2, glyph, glyph),
                 glyphColour(severity_, appearance));
    p.setFont(font());
    p.setPen(ink_.color(appearance));
    QFontMetricsF metrics(font());
    double baseline = mid + (metrics.ascent() - metrics.descent()) / 2;
    p.drawText(QPointF(glyph + gap, baseline), metrics.elidedText(text_, Qt::ElideRight, width() - glyph - gap));
}

}  // namespace korvel::app::ui
