/*
 * Words and paints the mark that points at the loudest boost while the sound clips. One optional
 * region feeds both `caption`, which names its range and plugin, and `draw`, which shades it on
 * the graph. A caption string is measured by `chipSize` and painted by `chip`, whose fill strength
 * can come from `highlight`. Nothing is kept between calls.
 */
#include "app/ui/graph/clip_marker.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainterPath>

#include "app/client/app_message.h"
#include "app/store/curves.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui::ClipMarker {

namespace {

constexpr Theme::Swatch clipColour = Theme::swatch(0xFF7650, 1, 0xE54114, 1);
constexpr double padX = 6, padY = 2;

QString khz(double hz, const QLocale& locale) {
    // 0 to 1 fraction digits: 1500 reads 1.5 and 2000 reads 2.
    QString text = locale.toString(hz / 1000, 'f', 1);
    // The ending is built from the locale's own decimal point and zero, so "2,0" is shortened to
    // "2" just as "2.0" is.
    const QString zero = locale.decimalPoint() + locale.zeroDigit();
    if (text.endsWith(zero)) text.chop(zero.size());
    return text;
}

QString wholeHz(double hz) { return QString::number(static_cast<long long>(std::round(hz))); }

QFont chipFont() { return Theme::font(Theme::TextSize::caption, QFont::Normal); }

}  // namespace

std::string span(double low, double high, const QLocale& locale) {
    // The form is chosen on the values as given, before any rounding.
    QString text;
    // For example, 200 to 800 gives "200–800 Hz", 1000 to 2500 gives "1–2.5 kHz" and 500 to 1000
    // gives "500 Hz–1 kHz". A low end of 999.6 still takes the mixed form and reads "1000 Hz".
    if (low >= 1000)
        text = khz(low, locale) + QStringLiteral("–") + khz(high, locale) + " kHz";
    else if (high < 1000)
        text = wholeHz(low) + QStringLiteral("–") + wholeHz(high) + " Hz";
    else
        text = wholeHz(low) + QStringLiteral(" Hz–") + khz(high, locale) + " kHz";
    return text.toStdString();
}

std::string caption(const std::optional<BoostRegion>& region, const QLocale& locale) {
    if (!region) return localized("Clipping · no boost in the chain to point at");
    const std::string where = region->peakHz > 20000 ? localized("above 20 kHz") : span(region->loHz, region->hiHz, locale);
    return localized("Clipping · loudest boost ") + where + " (" + Curves::pluginName(region->source) + ")";
}

void draw(QPainter& painter, const GraphScale& scale, const std::optional<BoostRegion>& region, Appearance appearance) {
    if (!region) return;
    const double w = scale.size.width(), h = scale.size.height();
    const QColor colour = clipColour.color(appearance);
    painter.save();
    // A peak beyond the plot's top frequency has no place on it, so a strip 3 wide at the right
    // edge stands in for the band and the line.
    if (region->peakHz > 20000) {
        painter.fillRect(QRectF(w - 3, 0, 3, h), colour);
        const QFont font = Theme::font(Theme::TextSize::micro, QFont::DemiBold);
        const QFontMetricsF metrics(font);
        const QString text = QString::fromStdString(localized("above 20 kHz"));
        painter.setFont(font);
        painter.setPen(Theme::inkSecondary.color(appearance));
        const double width = metrics.horizontalAdvance(text);
        // The y given is the text's baseline. With a height of 200, ascent 9 and descent 3 it is
        // 103, so the text spans 94 to 106, centred on 100.
        painter.drawText(QPointF(w - 6 - width, h / 2 + (metrics.ascent() - metrics.descent()) / 2), text);
        painter.restore();
        return;
    }
    // The shaded band is cut to 20 Hz to 20 kHz: a region from 12 to 40 Hz is shaded from 20 to
    // 40.
    const double lo = region->loHz <= 20 ? 20 : region->loHz;
    const double hi = region->hiHz > 20000 ? 20000 : region->hiHz;
    QColor shade = colour;
    shade.setAlphaF(0.25f);
    painter.fillRect(QRectF(QPointF(scale.x(lo), 0), QPointF(scale.x(hi), h)), shade);
    // The peak is not clamped: one below 20 Hz lies left of the plot.
    painter.setPen(QPen(colour, 1));
    const double x = scale.x(region->peakHz);
    painter.drawLine(QPointF(x, 0), QPointF(x, h));
    painter.restore();
}

QSizeF chipSize(const std::string& caption) {
    // This must be the font `chip` draws with, or the text would not fit its capsule. A text 100
    // wide and 14 high gives 112 by 18.
    const QFontMetricsF metrics(chipFont());
    return {metrics.horizontalAdvance(QString::fromStdString(caption)) + 2 * padX, metrics.height() + 2 * padY};
}

void chip(QPainter& painter, QPointF centre, const std::string& caption, double highlight, Appearance appearance) {
    const QSizeF size = chipSize(caption);
    const QRectF box(centre - QPointF(size.width() / 2, size.height() / 2), size);
    const double h = std::clamp(highlight, 0.0, 1.0);
    QColor fill = clipColour.color(appearance);
    // The opacity is 0.15 at rest and rises to 0.62 in dark appearance or 0.75 in light at full
    // highlight.
    fill.setAlphaF(static_cast<float>((appearance == Appearance::dark ? 0.47 : 0.6) * h + 0.15));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(box, size.height() / 2, size.height() / 2);
    painter.fillPath(capsule, fill);
    painter.setFont(chipFont());
    painter.setPen(Theme::ink.color(appearance));
    painter.drawText(box, Qt::AlignCenter, QString::fromStdString(caption));
    painter.restore();
}

double highlight(double seconds, std::optional<std::int64_t> holdMs) {
    // No hold, or one of zero or less, gives no highlight, which also keeps the division below
    // from dividing by zero. With a hold of 2000 ms, 0.5 s gives 0.75, and 2 s or more gives 0.
    if (!holdMs || *holdMs <= 0) return 0;
    return std::clamp(1 - seconds * 1000 / static_cast<double>(*holdMs), 0.0, 1.0);
}

}  // namespace korvel::app::ui::ClipMarker
