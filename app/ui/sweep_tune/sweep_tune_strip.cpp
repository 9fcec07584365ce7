/*
 * Paints a fixed-height strip in three layers stacked downwards: a tag with the tone's frequency,
 * a rounded band with the marker, and a row of axis labels. `show` stores the tone and the pending
 * fix and schedules a repaint; `paintEvent` then reads both. Tint, marker, tag and labels all take
 * their horizontal place from `x`, so they stay aligned at whatever width the layout gives.
 */
#include "app/ui/sweep_tune/sweep_tune_strip.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app {

using ui::Appearance;
namespace Theme = ui::Theme;
using ui::Appearances;

SweepTuneStrip::SweepTuneStrip(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QString::fromStdString(localized("Tone frequency")));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SweepTuneStrip::sizeHint() const {
    // The second `axisAbove` is slack in the label row itself, as in the `axis` rectangle of
    // `paintEvent`; the two sums must change together or the labels are cut.
    return QSize(356, static_cast<int>(tagRoom + band + axisAbove + Theme::TextSize::micro + axisAbove));
}

void SweepTuneStrip::show(double hz, std::optional<SweepTunePending> pending) {
    // Repeated calls with the same values cost no repaint and leave the accessible description
    // alone.
    if (hz == hz_ && pending == pending_) return;
    hz_ = hz;
    pending_ = std::move(pending);
    setAccessibleDescription(QString::fromStdString(Format::hz(hz_, false, QLocale())));
    update();
}

double SweepTuneStrip::x(double hz, double width) {
    // Raising the input to 20 first keeps zero and negative values out of the logarithm. For 1000
    // Hz, ln(50) / ln(1000) is about 0.566, so a width of 356 gives about 201.6.
    double t = std::log(std::max(hz, 20.0) / 20.0) / 6.907755278982137;
    t = std::clamp(t, 0.0, 1.0);
    return t * width;
}

void SweepTuneStrip::paintEvent(QPaintEvent*) {
    const Appearance look = Appearances::of(this);
    const bool dark = look == Appearance::dark;
    const double w = width();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    // The band.
    const QRectF shape(0, tagRoom, w, band);
    QPainterPath outline;
    outline.addRoundedRect(shape, 9, 9);
    p.fillPath(outline, Theme::well.color(look));
    p.save();
    // The clip keeps tint and marker inside the rounded corners; it must be restored before the
    // tag, which lies above the band.
    p.setClipPath(outline);
    if (pending_ && pending_->start) {
        // The start mark may lie on either side of the tone, so the ends are sorted first.
        const double lo = x(std::min(hz_, *pending_->start), w), hi = x(std::max(hz_, *pending_->start), w);
        p.fillRect(QRectF(lo, tagRoom, std::max(hi - lo, lineWidth), band),
                   Theme::accentFill.color(look));
    }
    QPainterPath marker;
    marker.addRoundedRect(QRectF(x(hz_, w) - lineWidth / 2, tagRoom + lineInset, lineWidth,
                                 std::max(0.0, band - 2 * lineInset)),
                          lineWidth / 2, lineWidth / 2);
    p.fillPath(marker, Theme::accent.color(look));
    p.restore();
    p.setPen(QPen(Theme::hairline.color(look), 0.5));
    // Inset by half the pen's width, so the stroke stays inside the band.
    p.drawRoundedRect(shape.adjusted(0.25, 0.25, -0.25, -0.25), 9, 9);

    // The tag.
    QFont tagFont = Theme::font(Theme::TextSize::small, QFont::DemiBold);
    tagFont.setStyleHint(QFont::Monospace);
    p.setFont(tagFont);
    const QString tag = QString::fromStdString(Format::hz(hz_, false, QLocale()));
    const QSizeF text = QFontMetricsF(tagFont).size(Qt::TextSingleLine, tag);
    const QSizeF box(text.width() + 12, text.height() + 2);
    // At width 356 the centre stays within 34 to 322. Below 68 the upper limit would fall under
    // the lower one, so the inner `max` settles on 34.
    const double centre = std::min(std::max(x(hz_, w), tagHalf), std::max(w - tagHalf, tagHalf));
    const QRectF tagRect(centre - box.width() / 2, tagRoom / 2 - box.height() / 2, box.width(), box.height());
    QPainterPath tagShape;
    tagShape.addRoundedRect(tagRect, 6, 6);
    p.fillPath(tagShape, Theme::accentInk.color(look));
    p.setPen(dark ? QColor(0x2A, 0x29, 0x27) : QColor(0xFA, 0xF8, 0xF3));
    p.drawText(tagRect, Qt::AlignCenter, tag);

    // The axis.
    QFont axisFont = Theme::font(Theme::TextSize::micro);
    axisFont.setStyleHint(QFont::Monospace);
    p.setFont(axisFont);
    p.setPen(Theme::inkTertiary.color(look));
    const QRectF axis(0, tagRoom + band + axisAbove, w, Theme::TextSize::micro + axisAbove);
    for (double f : {20.0, 1000.0, 20000.0}) {
        const QString label = QString::fromStdString(Format::hz(f, false, QLocale()));
        // A width of 1 yields the bare fraction: 20 gives 0 and 20000 gives 1, aligned to the
        // edges, while 1000 is centred about 23.6 right of the middle at width 356.
        const double t = x(f, 1.0);
        if (t <= 0)
            p.drawText(axis, Qt::AlignLeft | Qt::AlignTop, label);
        else if (t >= 1)
            p.drawText(axis, Qt::AlignRight | Qt::AlignTop, label);
        else
            p.drawText(axis.translated((t - 0.5) * w, 0), Qt::AlignHCenter | Qt::AlignTop, label);
    }
}

}  // namespace korvel::app
