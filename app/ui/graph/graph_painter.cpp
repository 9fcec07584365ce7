#include "app/ui/graph/graph_painter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QLocale>
#include <QPainterPath>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/graph/graph_pens.h"

namespace korvel::app::ui {

namespace {

using Colours = GraphView::GraphColours;
using GraphPens::alpha;
using GraphPens::pen;

constexpr Theme::Swatch boostGreen = Theme::swatch(0x30D158, 1, 0x30D158, 1);
constexpr Theme::Swatch cutRed = Theme::swatch(0xFF453A, 1, 0xC4001A, 1);

// One band's curve as drawn.
struct Drawn {
    std::size_t index;
    QPainterPath line, area;
    QColor colour;
    bool selected;
};

}  // namespace

// What one frame's curves are drawn with, and the layers drawn from it alone.
struct GraphPainter::CurvePass {
    CurvePass(const GraphFrame& frame, const GraphScale& s, Appearance appearance, double left, double right,
              double dpr);

    const GraphFrame& frame;
    const GraphScale& s;
    const Preset& preset;
    Appearance appearance;
    bool one;  // the one-colour scheme
    QColor accent, secondary;
    double left, right;  // the part drawn, widened by what a stroke reaches
    GraphScale::Span window;
    double dpr;
    QSize pixels;
    std::size_t count;  // the bands with a curve

    QColor bandColour(const Band& band) const;
    bool dimmed(std::size_t band) const;  // another band is soloed
    // `whole`: for the layers kept for later frames.
    std::optional<Drawn> make(std::size_t i, bool whole = false) const;
    double fillOpacity(const Drawn& d) const;
    void stroke(QPainter& onto, const Drawn& d) const;
    void draw(QPainter& onto, const Drawn& d) const;
    QImage blank() const;
    static void capped(QImage& pass, QColor cap, bool dimmed);

    void soloRange(QPainter& painter) const;
    // The one band that alone changed since `kept` was drawn, while nothing else that
    // shapes the look did.
    std::optional<std::size_t> changingBand(const BandLayers& kept, const BandLayers& now) const;
    // What the bands but `band` draw under and over it.
    void layer(BandLayers& now, std::size_t band) const;
    void aroundChanging(QPainter& painter, const BandLayers& layers, QImage& mask) const;
    void oneColour(QPainter& painter, QImage& mask) const;
    void cappedPass(QPainter& painter, QImage& mask, const std::vector<const Drawn*>& members, bool dim) const;
    void totals(QPainter& painter, const std::vector<double>* tint) const;
    void dragTint(QPainter& painter, const std::vector<double>& tint, const std::vector<double>& main) const;
    void totalArea(QPainter& painter, const std::vector<double>& main) const;
    void draftLine(QPainter& painter, const std::vector<double>& main) const;
};

void GraphPainter::grid(QPainter& painter, const GraphScale& s, Appearance appearance) {
    // The grid changes only with the size, the range and the appearance: it is painted
    // once for them and laid in each frame. Its frequency lines and labels do not move
    // with the range: while the range glides, each frame's grid starts as a copy of them.
    const double dpr = painter.device()->devicePixelRatioF();
    const QSize pixels = (s.size * dpr).toSize();
    if (gridBase_.image.size() != pixels || gridBase_.dpr != dpr || gridBase_.appearance != appearance) {
        gridBase_ = {QImage(pixels, QImage::Format_ARGB32_Premultiplied), dpr, 0, appearance};
        gridBase_.image.setDevicePixelRatio(dpr);
        gridBase_.image.fill(Qt::transparent);
        QPainter onto(&gridBase_.image);
        onto.setRenderHint(QPainter::Antialiasing);
        frequencyGrid(onto, s, appearance);
        grid_ = {};
    }
    if (grid_.image.size() != pixels || grid_.dpr != dpr || grid_.top != s.top || grid_.appearance != appearance) {
        grid_ = {gridBase_.image.copy(), dpr, s.top, appearance};
        grid_.image.setDevicePixelRatio(dpr);
        QPainter onto(&grid_.image);
        onto.setRenderHint(QPainter::Antialiasing);
        levelGrid(onto, s, appearance);
    }
    painter.drawImage(QPointF(0, 0), grid_.image);
}

void GraphPainter::frequencyGrid(QPainter& painter, const GraphScale& s, Appearance appearance) {
    const double h = s.size.height();
    const QColor line = alpha(Theme::inkSecondary.color(appearance), 0.12);
    painter.setPen(pen(line, 0.5));
    for (double f : gridHz) painter.drawLine(QPointF(s.x(f), regionStrip), QPointF(s.x(f), h));
    QFont labelFont = Theme::font(Theme::TextSize::micro, QFont::Medium);
    painter.setFont(labelFont);
    const QLocale locale;
    const QColor tertiary = Theme::inkTertiary.color(appearance);
    const QFontMetricsF metrics(labelFont);
    for (double f : labelledHz) {
        painter.setPen(tertiary);
        const QString text = QString::fromStdString(Format::hz(f, true, locale));
        painter.drawText(QPointF(s.x(f) + 3, h - 8 + metrics.ascent() / 2 - metrics.descent() / 2), text);
    }
}

void GraphPainter::levelGrid(QPainter& painter, const GraphScale& s, Appearance appearance) {
    const double w = s.size.width();
    const QColor secondary = Theme::inkSecondary.color(appearance);
    const QColor line = alpha(secondary, 0.12);
    for (int v = -24; v <= 24; v += 6) {
        if (std::abs(v) > s.top) continue;
        const double y = s.y(v);
        painter.setPen(v == 0 ? pen(alpha(secondary, 0.4), 1) : pen(line, 0.5));
        painter.drawLine(QPointF(0, y), QPointF(w, y));
    }
}

void GraphPainter::regions(QPainter& painter, const GraphScale& s, Appearance appearance) {
    // Each region's name centred over its stretch in small condensed type, a hairline
    // before every region but the first and one along the strip's foot. A name too wide
    // for its stretch shrinks to 80 % and is cut short beyond that, so that none overlap.
    constexpr double size = 7.5, smallest = Theme::TextSize::regionSmallest / size;
    const double w = s.size.width();
    const double dpi = painter.device()->logicalDpiY() > 0 ? painter.device()->logicalDpiY() : 96;
    auto font = [dpi](double pixels) {
        QFont f;
        f.setPointSizeF(pixels * 72 / dpi);
        f.setStretch(QFont::Condensed);
        f.setLetterSpacing(QFont::AbsoluteSpacing, -0.075);
        return f;
    };
    const QColor rule = Theme::hairline.color(appearance);
    painter.save();
    painter.setClipRect(QRectF(0, 0, w, regionStrip));
    painter.fillRect(QRectF(0, regionStrip - 0.5, w, 0.5), rule);
    const QFont full = font(size);
    const QFontMetricsF fullMetrics(full);
    for (const Region& r : Region::all()) {
        const double left = std::max(0.0, s.x(r.low)), right = std::max(left, std::min(w, s.x(r.high)));
        const double span = right - left;
        if (left > 0) painter.fillRect(QRectF(left, 0, 0.5, regionStrip), rule);
        const QString name = QString::fromStdString(localized(r.name));
        const double wide = fullMetrics.horizontalAdvance(name);
        const double k = wide > span && wide > 0 ? std::max(smallest, span / wide) : 1;
        const QFont shown = k < 1 ? font(size * k) : full;
        const QString text = QFontMetricsF(shown).elidedText(name, Qt::ElideRight, span);
        painter.setFont(shown);
        painter.setPen(Theme::inkSecondary.color(appearance));
        painter.drawText(QRectF(left, 0, span, regionStrip), Qt::AlignCenter, text);
    }
    painter.restore();
}

void GraphPainter::curves(QPainter& painter, const GraphFrame& frame, const GraphScale& s, Appearance appearance,
                          const QRectF& dirty, const std::vector<double>* tint) {
    // Only the stretch of each solid curve that crosses the part drawn is built and
    // rasterised: each is cut at its own points beyond that stretch, far enough out that no
    // stroke, join (the band lines' mitres reach 7.5 points) or smoothed edge of what is
    // left out reaches in. A dashed line is drawn whole: its dashes start at its start.
    constexpr double reach = 12;
    const CurvePass pass(frame, s, appearance, dirty.left() - reach, dirty.right() + reach,
                         painter.device()->devicePixelRatioF());
    pass.soloRange(painter);
    if (pass.preset.kind == Kind::parametric) bandCurves(painter, pass);
    pass.totals(painter, tint);
}

void GraphPainter::bandCurves(QPainter& painter, const CurvePass& c) {
    // While only one band changes from frame to frame (a drag moves one band), what the
    // other bands draw is painted once into layers of its own and laid back in each
    // frame, with the changing band drawn between them: layered so, the picture composes
    // as painting every band does. A soloed band's scheme draws every band each time.
    const GraphFrame& frame = c.frame;
    BandLayers now{c.preset.bands, 0, false, {}, {}, {}, c.pixels, c.dpr, c.s.top, frame.rate, frame.matched, c.one,
                   c.appearance, frame.selected, frame.solo};
    const std::optional<std::size_t> changing = layers_ ? c.changingBand(*layers_, now) : std::nullopt;
    if (changing && (!layers_->built || layers_->band != *changing)) {
        c.layer(now, *changing);
        layers_ = std::move(now);
    }
    if (changing) {
        layers_->bands = c.preset.bands;
        c.aroundChanging(painter, *layers_, mask_);
    } else if (!c.one) {
        for (std::size_t i = 0; i < c.count; ++i)
            if (const auto d = c.make(i)) c.draw(painter, *d);
        layers_ = std::move(now);
    } else if (c.count > 0) {
        c.oneColour(painter, mask_);
        layers_ = std::move(now);
    }
}

GraphPainter::CurvePass::CurvePass(const GraphFrame& frame, const GraphScale& s, Appearance appearance, double left,
                                   double right, double dpr)
    : frame(frame),
      s(s),
      preset(*frame.preset),
      appearance(appearance),
      one(frame.colours == Colours::one),
      accent(Theme::accent.color(appearance)),
      secondary(Theme::inkSecondary.color(appearance)),
      left(left),
      right(right),
      window(s.within(left, right)),
      dpr(dpr),
      pixels((QSizeF(s.size.width(), s.size.height()) * dpr).toSize()),
      count(std::min(preset.bands.size(), frame.curves.bands.size())) {}

QColor GraphPainter::CurvePass::bandColour(const Band& band) const {
    return one ? accent : Theme::bandColor(band.frequency).color(appearance);
}

bool GraphPainter::CurvePass::dimmed(std::size_t band) const {
    return frame.solo && *frame.solo != static_cast<int>(band);
}

std::optional<Drawn> GraphPainter::CurvePass::make(std::size_t i, bool whole) const {
    const Band& band = preset.bands[i];
    if (band.bypass) return std::nullopt;
    const bool selected = frame.selected == static_cast<int>(i);
    const QColor colour = dimmed(i) ? secondary : bandColour(band);
    // Only where a band stands off the 0 dB line has it an area; its flat ends are
    // straight lines. Most of a 100-band preset's curves are flat most of the way.
    const auto& curve = frame.curves.bands[i];
    if (whole) return Drawn{i, s.line(curve), s.area(curve, s.standing(curve)), colour, selected};
    return Drawn{i, s.line(curve, left, right), s.area(curve, GraphScale::common(s.standing(curve), window)), colour,
                 selected};
}

double GraphPainter::CurvePass::fillOpacity(const Drawn& d) const {
    // Mid-morph the new preset's bands fade in.
    return (d.selected ? 0.34 : 0.18) * frame.progress;
}

void GraphPainter::CurvePass::stroke(QPainter& onto, const Drawn& d) const {
    onto.setBrush(Qt::NoBrush);
    onto.setPen(pen(alpha(d.colour, (d.selected ? 0.72 : 0.52) * frame.progress), d.selected ? 1.5 : 1));
    onto.drawPath(d.line);
}

void GraphPainter::CurvePass::draw(QPainter& onto, const Drawn& d) const {
    onto.fillPath(d.area, alpha(d.colour, fillOpacity(d)));
    stroke(onto, d);
}

QImage GraphPainter::CurvePass::blank() const {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

void GraphPainter::CurvePass::capped(QImage& pass, QColor cap, bool dimmed) {
    // The one-colour scheme's cap: where the areas of a pass pile up to 0.4, one flat fill
    // at 0.4 shows instead of a darker stack.
    cap.setAlphaF(dimmed ? 0.4f : static_cast<float>(cap.alphaF() * 0.4));
    const QRgb flat = qPremultiply(cap.rgba());
    const int threshold = static_cast<int>(std::ceil(0.4 * 255));
    for (int row = 0; row < pass.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(pass.scanLine(row));
        for (int col = 0; col < pass.width(); ++col)
            if (qAlpha(line[col]) >= threshold) line[col] = flat;
    }
}

void GraphPainter::CurvePass::soloRange(QPainter& painter) const {
    if (!frame.solo || *frame.solo < 0 || static_cast<std::size_t>(*frame.solo) >= preset.bands.size()) return;
    const Band& band = preset.bands[static_cast<std::size_t>(*frame.solo)];
    const double k = std::pow(2.0, (preset.kind == Kind::graphic ? 1.5 : band.bandwidth) / 2);
    painter.fillRect(QRectF(QPointF(s.x(band.frequency / k), 0), QPointF(s.x(band.frequency * k), s.size.height())),
                     alpha(bandColour(band), 0.12));
}

std::optional<std::size_t> GraphPainter::CurvePass::changingBand(const BandLayers& kept, const BandLayers& now) const {
    if (!(frame.progress >= 1) || count != preset.bands.size() || (one && frame.solo) || !kept.sameLook(now))
        return std::nullopt;
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < count && changed.size() < 2; ++i)
        if (!(kept.bands[i] == preset.bands[i])) changed.push_back(i);
    if (kept.built && (changed.empty() || (changed.size() == 1 && changed[0] == kept.band))) return kept.band;
    if (changed.size() == 1) return changed[0];
    return std::nullopt;
}

void GraphPainter::CurvePass::layer(BandLayers& now, std::size_t band) const {
    now.band = band;
    now.built = true;
    now.under = blank();
    now.over = blank();
    if (one) now.fills = blank();
    QPainter under(&now.under), over(&now.over);
    std::optional<QPainter> fills;
    if (one) fills.emplace(&now.fills);
    for (QPainter* onto : {&under, &over, fills ? &*fills : nullptr})
        if (onto) onto->setRenderHint(QPainter::Antialiasing);
    for (std::size_t i = 0; i < count; ++i) {
        if (i == band) continue;
        const auto d = make(i, true);
        if (!d) continue;
        QPainter& side = i < band ? under : over;
        if (!one) {
            draw(side, *d);
            continue;
        }
        fills->fillPath(d->area, alpha(d->colour, fillOpacity(*d)));
        stroke(side, *d);
    }
}

void GraphPainter::CurvePass::aroundChanging(QPainter& painter, const BandLayers& layers, QImage& mask) const {
    const auto d = make(layers.band);
    if (one) {
        mask = layers.fills.copy();
        mask.setDevicePixelRatio(dpr);
        if (d) {
            QPainter offscreen(&mask);
            offscreen.setRenderHint(QPainter::Antialiasing);
            offscreen.fillPath(d->area, alpha(d->colour, fillOpacity(*d)));
        }
        capped(mask, accent, false);
        painter.drawImage(QPointF(0, 0), mask);
    }
    painter.drawImage(QPointF(0, 0), layers.under);
    if (d) one ? stroke(painter, *d) : draw(painter, *d);
    painter.drawImage(QPointF(0, 0), layers.over);
}

void GraphPainter::CurvePass::oneColour(QPainter& painter, QImage& mask) const {
    std::vector<Drawn> drawn;
    for (std::size_t i = 0; i < count; ++i)
        if (auto d = make(i)) drawn.push_back(std::move(*d));
    std::vector<const Drawn*> plain, dim;
    for (const Drawn& d : drawn) (dimmed(d.index) ? dim : plain).push_back(&d);
    cappedPass(painter, mask, plain, false);
    cappedPass(painter, mask, dim, true);
    for (const Drawn& d : drawn) stroke(painter, d);
}

void GraphPainter::CurvePass::cappedPass(QPainter& painter, QImage& mask, const std::vector<const Drawn*>& members,
                                         bool dim) const {
    // Each pass is drawn offscreen and its alpha capped there.
    if (members.empty()) return;
    if (mask.size() != pixels) mask = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(dpr);
    mask.fill(Qt::transparent);
    {
        QPainter offscreen(&mask);
        offscreen.setRenderHint(QPainter::Antialiasing);
        for (const Drawn* d : members) offscreen.fillPath(d->area, alpha(d->colour, fillOpacity(*d)));
    }
    capped(mask, members.front()->colour, dim);
    painter.drawImage(QPointF(0, 0), mask);
}

void GraphPainter::CurvePass::totals(QPainter& painter, const std::vector<double>* tint) const {
    // The channel totals, with the plugins' effect.
    std::vector<std::vector<double>> eqOnly;
    const std::vector<std::vector<double>> totals = frame.drawnTotals(&eqOnly);
    if (totals.empty()) return;
    const std::vector<double>& main = totals.front();
    if (tint && tint->size() == main.size()) dragTint(painter, *tint, main);
    totalArea(painter, main);
    painter.setBrush(Qt::NoBrush);
    if (frame.plugins.size() == 2) {
        painter.setPen(pen(secondary, 1, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(s.path(eqOnly.front(), window));
    }
    if (totals.size() > 1 && totals[1] != main) {
        QPen dashed = pen(secondary, 1.5, Qt::RoundCap);
        dashed.setDashPattern({4 / 1.5, 3 / 1.5});
        painter.setPen(dashed);
        painter.drawPath(s.path(totals[1]));
    }
    const QColor mainColour = !frame.enabled ? secondary : one ? accent : Theme::ink.color(appearance);
    painter.setPen(pen(mainColour, 2, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(s.path(main, window));
    if (frame.draftCurve && frame.draftCurve->size() == main.size()) draftLine(painter, main);
}

void GraphPainter::CurvePass::dragTint(QPainter& painter, const std::vector<double>& tint,
                                       const std::vector<double>& main) const {
    // The change a running drag made.
    std::vector<double> before = tint;
    if (frame.plugins.size() == 2)
        for (std::size_t j = 0; j < before.size() && j < frame.plugins[0].size(); ++j) before[j] += frame.plugins[0][j];
    painter.fillPath(s.between(before, main, window), alpha(accent, 0.18));
}

void GraphPainter::CurvePass::totalArea(QPainter& painter, const std::vector<double>& main) const {
    // The total's area, above and below 0 dB.
    const double w = s.size.width(), h = s.size.height();
    double o = frame.enabled ? 0.18 : 0.06;
    if (frame.solo) o /= 2;
    const QPainterPath area = s.area(main, window);
    painter.save();
    painter.setClipRect(QRectF(0, 0, w, h / 2));
    painter.fillPath(area, alpha(one ? accent : boostGreen.color(appearance), o));
    painter.setClipRect(QRectF(0, h / 2, w, h - h / 2));
    painter.fillPath(area, alpha(one ? accent : cutRed.color(appearance), o));
    painter.restore();
}

void GraphPainter::CurvePass::draftLine(QPainter& painter, const std::vector<double>& main) const {
    // Where the draft lies while compare plays another preset.
    std::vector<double> g = *frame.draftCurve;
    if (frame.plugins.size() == 2)
        for (std::size_t j = 0; j < g.size(); ++j) g[j] += frame.plugins[0][j];
    painter.fillPath(s.between(g, main, window), alpha(accent, 0.18));
    QPen dashed = pen(secondary, 1.5);
    dashed.setDashPattern({4 / 1.5, 3 / 1.5});
    painter.setPen(dashed);
    painter.drawPath(s.path(g));
}

void GraphPainter::sweepPreview(QPainter& painter, const GraphFrame& frame, const GraphScale& scale) {
    const auto& preview = frame.sweepPreview;
    if (!preview || preview->channels.empty() || preview->channels.front().size() != Curves::frequencies().size()) return;
    const QColor orange(0xFF, 0x9F, 0x0A);
    QPen dashed = pen(orange, 1.5);
    dashed.setDashPattern({5 / 1.5, 3 / 1.5});
    painter.setBrush(Qt::NoBrush);
    painter.setPen(dashed);
    painter.drawPath(scale.path(preview->channels.front()));
    const QFont font = Theme::font(Theme::TextSize::caption);
    painter.setFont(font);
    painter.setPen(orange);
    painter.drawText(QPointF(8, 8 + QFontMetricsF(font).ascent()), QString::fromStdString(preview->label + localized(", unsaved")));
}

}  // namespace korvel::app::ui
