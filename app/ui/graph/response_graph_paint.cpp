// The response graph's painting: the curves, the level labels, the band points, the Sweep Tune
// bells and the tone handles.
#include "app/ui/graph/response_graph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/graph/clip_marker.h"
#include "app/ui/graph/graph_damage.h"
#include "app/ui/graph/graph_pens.h"
#include "app/ui/graph/graph_accessible.h"
#include "app/ui/graph/live_spectrum.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/windowing/binding.h"
#include "eq-core/preset.h"

namespace korvel::app::ui {

namespace {

using Colours = GraphView::GraphColours;

// Fills the band points in the one-colour scheme and rings them, and the edited tone handles, in
// the other cases.
constexpr Theme::Swatch face = Theme::swatch(Theme::paper, 1, 0xFFFFFF, 1);
constexpr Theme::Swatch offRing = Theme::swatch(0x6B6E76, 1, 0x6B6E76, 1);

using GraphPens::alpha;
using GraphPens::pen;

}  // namespace

// Paints from the bottom up: spectrum, grid, level labels, curves, Sweep Tune preview, clip
// marker, region names, points, then the line label and the clipping chip. The order decides what
// covers what, so a new layer has to be put in at its right height.
void ResponseGraph::paint(QPainter& painter, const Frame& frame, bool curvesOnly, const QRectF& dirty) {
    painter.setRenderHint(QPainter::Antialiasing);
    const GraphScale s = scale();
    const Appearance appearance = Appearances::of(this);
    // The source is told of the spectrum only when something of it was really drawn, with the time
    // in seconds on the steady clock.
    if (!curvesOnly && LiveSpectrum::draw(painter, frame.spectrum, s.size, appearance) ) {
        const std::chrono::duration<double> uptime = std::chrono::steady_clock::now().time_since_epoch();
        source_->spectrumDrew(frame.spectrum, uptime.count());
    }
    if (!curvesOnly) {
        painter_.grid(painter, s, appearance);
        // The level labels make way for the points, which move: they are drawn afresh.
        drawLevelLabels(painter, frame, appearance, dirty);
    }
    if (frame.preset) {
        // The change a running drag made is tinted against the total at its press.
        const bool tinted = band_.tints(frame.selected, source_->switchCount(), frame.preset->bands.size());
        // The totals from the press are passed only while the band drag says they apply to this
        // selection, switch count and number of bands; with null the curves are drawn without the
        // tint.
        painter_.curves(painter, frame, scale(), appearance, dirty, tinted ? &band_.before() : nullptr);
    }
    // What follows is left out of a curves-only picture, as the spectrum, grid and level labels
    // above were.
    if (curvesOnly) return;
    GraphPainter::sweepPreview(painter, frame, scale());
    if (frame.clip) ClipMarker::draw(painter, s, frame.clip->region, appearance);
    if (dirty.intersects(QRectF(0, 0, s.size.width(), regionStrip))) GraphPainter::regions(painter, s, appearance);
    // The edited kind of point lies above the resting one.
    if (frame.sweeping) {
        // While a session runs its bells replace both kinds of point, whichever kind was being
        // edited.
        drawSweepBells(painter, frame);
    } else if (editingTone()) {
        drawPoints(painter, frame, dirty);
        drawToneHandles(painter, frame);
    } else {
        drawToneHandles(painter, frame);
        drawPoints(painter, frame, dirty);
    }
    if (const auto label = lineLabelOf(frame)) LineLabel::draw(painter, *label, appearance);
    if (frame.clip) {
        // Centred across the graph, 26 points below its top; it takes no pointer input.
        const std::string caption = ClipMarker::caption(frame.clip->region, QLocale());
        ClipMarker::chip(painter, QPointF(s.size.width() / 2, 26), caption, clipHighlight(frame), appearance);
    }
}

std::vector<ResponseGraph::LevelLabel> ResponseGraph::levelLabelsOf(const GraphScale& s) {
    // Asked for several times a frame (a drag's damage asks for the labels before and now):
    // the labels of the last size, range, font and language are kept, as shaping their
    // texts to measure them costs more than the rest of the frame's bookkeeping.
    const QFont font = Theme::font(Theme::TextSize::micro, QFont::Medium);
    const QLocale locale;
    struct Kept {
        QSizeF size;
        double top = 0;
        QString font, language;
        std::vector<LevelLabel> labels;
    };
    // One entry shared by every graph, which holds because painting stays on the main thread.
    // Graphs of different sizes replace each other's entry and merely measure again. Whatever else
    // comes to affect a label's text or box must join this comparison, or old labels would be
    // returned.
    static std::optional<Kept> kept;
    if (kept && kept->size == s.size && kept->top == s.top && kept->font == font.key() && kept->language == locale.name())
        return kept->labels;
    std::vector<LevelLabel> out;
    const QFontMetricsF metrics(font);
    // The candidates are -12, -6, 6 and 12 dB; zero gets no label, nor does a level beyond the
    // range's top.
    for (int v = -12; v <= 12; v += 6) {
        if (v == 0 || std::abs(v) > s.top) continue;
        // A label fades in as the range grows past its level, from 1 dB beyond it to 3 dB beyond.
        // The 12 dB label is absent at a top of 13, half visible at 14 and full at 15, so it does
        // not pop up while the range glides.
        const double a = std::clamp((s.top - std::abs(v) - 1) * 0.5, 0.0, 1.0);
        if (a <= 0) continue;
        const QString text = (v > 0 ? "+" : "") + locale.toString(v);
        // Puts the middle of the text 7 above the level's line: half the ascent less half the
        // descent leads from that middle down to the baseline.
        const double baseline = s.y(v) - 7 + metrics.ascent() / 2 - metrics.descent() / 2;
        // A level whose label would reach into the region strip goes unlabelled: the
        // strip's names ("Air" at the right) stay readable.
        if (baseline - metrics.ascent() < regionStrip + 1) continue;
        const double width = metrics.horizontalAdvance(text);
        // The text ends 4 short of the right edge whatever its width. The box is kept with it,
        // since both the test against the points and the drawing use it.
        out.push_back({text, QRectF(s.size.width() - 4 - width, baseline - metrics.ascent(), width, metrics.height()), a});
    }
    kept = Kept{s.size, s.top, font.key(), locale.name(), out};
    return out;
}

std::vector<ResponseGraph::LevelLabel> ResponseGraph::levelLabelsOf(const Frame& frame) const {
    // What stands on the graph, each as the box it is drawn in (a picked point with its halo).
    std::vector<QRectF> taken;
    auto stands = [&](QPointF at, double side) { taken.emplace_back(at - QPointF(side / 2, side / 2), QSizeF(side, side)); };
    // An unselected point reserves the selected size, a little room to spare around the smaller
    // dot; only the selected one reserves its whole halo.
    for (const PointSpots::Spot& spot : spotsOf(frame).bands)
        stands(spot.at, spot.selected ? BandPoints::halo : BandPoints::selectedSize);
    for (const auto& handle : toneHandles()) stands(handle.second, 14);
    if (frame.sweeping)
        for (const auto& bell : sweepBells()) stands(bell.second, 14);
    std::vector<LevelLabel> out;
    // The static overload returns its list by value, so moving labels out of it here leaves the
    // kept ones intact.
    for (LevelLabel& label : levelLabelsOf(scale()))
        if (std::none_of(taken.begin(), taken.end(), [&](const QRectF& box) { return box.intersects(label.box); }))
            out.push_back(std::move(label));
    return out;
}

// Works from the frame as presented at this moment, so during a morph or glide the labels give way
// to the points where they are drawn, not where they will end.
std::vector<ResponseGraph::LevelLabel> ResponseGraph::levelLabels() const { return levelLabelsOf(presented(FrameSource::of(this).now())); }

void ResponseGraph::drawLevelLabels(QPainter& painter, const Frame& frame, Appearance appearance, const QRectF& dirty) {
    const QFont labelFont = Theme::font(Theme::TextSize::micro, QFont::Medium);
    const QFontMetricsF metrics(labelFont);
    painter.save();
    painter.setFont(labelFont);
    const QColor tertiary = Theme::inkTertiary.color(appearance);
    for (const LevelLabel& label : levelLabelsOf(frame)) {
        // The box is widened by 1 on each side so that smoothed glyph edges just outside it are
        // redrawn too.
        if (!dirty.intersects(label.box.adjusted(-1, -1, 1, 1))) continue;
        painter.setPen(alpha(tertiary, label.opacity));
        // Text is placed by its baseline, so the ascent is added back to the top of the box.
        painter.drawText(QPointF(label.box.left(), label.box.top() + metrics.ascent()), label.text);
    }
    painter.restore();
}

void ResponseGraph::drawPoints(QPainter& painter, const Frame& frame, const QRectF& dirty) {
    if (!frame.preset) return;
    const Appearance appearance = Appearances::of(this);
    const bool one = frame.colours == Colours::one;
    const PointSpots spotsNow = spotsOf(frame);
    // With no pointer, or none on a point, the value is -1, which matches no band's index.
    const int hovered = pointer_ ? spotsNow.hit(*pointer_).value_or(-1) : -1;
    // A point wholly outside the part drawn is left out: its halo, shadow and ring, with
    // their smoothed edges, lie within `reach` of its centre.
    const double reach = std::max(BandPoints::halo, BandPoints::selectedSize + 2.5) / 2 + 2;
    auto outside = [&](const PointSpots::Spot& spot) {
        return !dirty.intersects(QRectF(spot.at - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach)));
    };
    if (spotsNow.resting) {
        // Every band looks the same while the tone handles are edited.
        const double d = BandPoints::restingSize;
        for (const PointSpots::Spot& spot : spotsNow.bands) {
            if (outside(spot)) continue;
            // The previous point's ring left a pen set, which would outline this halo.
            painter.setPen(Qt::NoPen);
            if (hovered == spot.index) {
                painter.setBrush(alpha(Theme::inkSecondary.color(appearance), 0.34));
                painter.drawEllipse(spot.at, BandPoints::halo / 2, BandPoints::halo / 2);
            }
            painter.setBrush(Theme::surface.color(appearance));
            painter.setPen(pen(Theme::inkSecondary.color(appearance), 1.2));
            // The radius is less by half the pen's width, so the ring's outer edge falls on the
            // resting size.
            painter.drawEllipse(spot.at, d / 2 - 0.6, d / 2 - 0.6);
        }
        return;
    }
    for (const PointSpots::Spot& spot : spotsNow.bands) {
        if (outside(spot)) continue;
        // The index is used unchecked, so the spots have to come from the same frame as the
        // preset, as they do here.
        const Band& band = frame.preset->bands[static_cast<std::size_t>(spot.index)];
        const QColor hue = one ? Theme::accent.color(appearance) : Theme::bandColor(band.frequency).color(appearance);
        const double d = spot.selected ? BandPoints::selectedSize : BandPoints::size;
        painter.save();
        // While one band is soloed the others fade to half and lose their hue; the grey keeps the
        // colour's alpha, so a translucent halo stays translucent.
        if (frame.solo && *frame.solo != spot.index) painter.setOpacity(0.5);
        auto grey = [&](QColor c) {
            if (!frame.solo || *frame.solo == spot.index) return c;
            const int l = qGray(c.rgb());
            return QColor(l, l, l, c.alpha());
        };
        // Selection outranks hovering, so the selected point's halo does not weaken under the
        // pointer.
        const double halo = spot.selected ? 0.34 : hovered == spot.index ? 0.18 : 0;
        if (halo > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(grey(alpha(hue, halo)));
            painter.drawEllipse(spot.at, BandPoints::halo / 2, BandPoints::halo / 2);
        }
        // Shadow, fill and the ring inside the edge.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 64));
        painter.drawEllipse(spot.at + QPointF(0, 0.5), d / 2 + 0.75, d / 2 + 0.75);
        const QColor fill = band.bypass ? QColor(Qt::transparent) : one ? face.color(appearance) : hue;
        // The first match wins: a bypassed band is a hollow ring in its hue even while the
        // equaliser is off, and the off ring outranks the colour scheme.
        const QColor ring = band.bypass ? hue : !frame.enabled ? offRing.color(appearance) : one ? Theme::accent.color(appearance) : face.color(appearance);
        painter.setBrush(grey(fill));
        painter.setPen(pen(grey(ring), 1.5));
        painter.drawEllipse(spot.at, d / 2 - 0.75, d / 2 - 0.75);
        painter.restore();
    }
}


void ResponseGraph::drawSweepBells(QPainter& painter, const Frame& frame) {
    const Appearance appearance = Appearances::of(this);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    // Positions come from the same list accessibility and hit tests can use, with a dragged bell
    // under the pointer. The circle's radius of 6 and its pen of 2 make 14 across, the box the
    // level labels avoid.
    for (const auto& [bell, at] : sweepBells()) {
        const QColor ring = frame.colours == Colours::one ? Theme::accent.color(appearance)
                                                          : Theme::bandColor(bell.frequency).color(appearance);
        painter.setPen(pen(ring, 2));
        painter.drawEllipse(at, 6, 6);
    }
    painter.restore();
}

void ResponseGraph::drawToneHandles(QPainter& painter, const Frame& frame) {
    if (frame.handles.empty()) return;
    const Appearance appearance = Appearances::of(this);
    const bool editing = editingTone();
    // The hit is found once for all handles, so at most one shows as hovered.
    const std::optional<ToneHandle> hit = pointer_ ? toneHit(*pointer_) : std::nullopt;
    for (const auto& [handle, at] : toneHandles()) {
        const bool hovered = hit.has_value() && *hit == handle;
        // Tilt is drawn in ink under either colour scheme; another handle takes the accent, or the
        // colour of the frequency it stands at.
        const QColor hue = handle == ToneHandle::tilt      ? Theme::ink.color(appearance)
                           : frame.colours == Colours::one ? Theme::accent.color(appearance)
                                                           : Theme::bandColor(ToneHandles::place(handle, frame.tone).hz).color(appearance);
        const bool picked = editing && graphPoints().tone == handle;
        const bool dragged = toneDrag_ && toneDrag_->handle() == handle;
        // Resting handles stay at 8. While they are edited a handle is 10, and 12 once picked or
        // dragged.
        const double size = !editing ? 8 : picked || dragged ? 12 : 10;
        QColor halo = Qt::transparent;
        if (!editing && hovered) halo = alpha(Theme::inkSecondary.color(appearance), 0.34);
        if (editing) halo = picked ? alpha(hue, 0.34) : hovered ? alpha(hue, 0.18) : QColor(Qt::transparent);
        painter.save();
        painter.setPen(Qt::NoPen);
        if (halo.alpha() > 0) {
            painter.setBrush(halo);
            painter.drawEllipse(at, 13, 13);
        }
        // The axes move to the handle and turn by 45 degrees, making the square a diamond. The
        // halo is drawn before this, in the graph's own coordinates, and the restore below undoes
        // the turn before the next handle.
        painter.translate(at);
        painter.rotate(45);
        const QRectF square(-size / 2, -size / 2, size, size);
        if (editing) {
            painter.setBrush(QColor(0, 0, 0, 64));
            // The offset is in turned axes: 0.35 along both comes out as about 0.5 straight down,
            // the drop the band points' shadow has.
            painter.drawRoundedRect(square.translated(0.35, 0.35).adjusted(-0.75, -0.75, 0.75, 0.75), 2, 2);
        }
        const double ring = editing ? 1.5 : 1.2;
        painter.setBrush(editing ? hue : Theme::surface.color(appearance));
        painter.setPen(pen(editing ? face.color(appearance) : Theme::inkSecondary.color(appearance), ring));
        // Drawn inward by half the ring, so that the stroke stays within the handle's size.
        painter.drawRoundedRect(square.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2), 2, 2);
        painter.restore();
    }
}

}  // namespace korvel::app::ui
