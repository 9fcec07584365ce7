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

constexpr Theme::Swatch face = Theme::swatch(Theme::paper, 1, 0xFFFFFF, 1);
constexpr Theme::Swatch offRing = Theme::swatch(0x6B6E76, 1, 0x6B6E76, 1);

using GraphPens::alpha;
using GraphPens::pen;

double now(const QWidget* widget) { return FrameSource::of(widget).now(); }

}  // namespace

ResponseGraph::ResponseGraph(HeldView<GraphView> source, Executor& main, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), main_(main) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(68);
    // Before anything tells accessibility of the graph, so that its element is the graph's own.
    GraphAccessible::install();
    setAccessibleName(QString::fromStdString(localized("Frequency response")));
    clicks_.doubleClick = [this](QPointF at) { doubleClick(at); };
    clicks_.watch(this);
    follow();
}

ResponseGraph::~ResponseGraph() {
    // The store may be gone before the graph: then there is no drag nor spectrum to end.
    if (!source_.live()) return;
    if (session_) endDrag();
    if (onScreen_) source_->spectrumViewShown(false);
}

void ResponseGraph::follow() {
    bind(*this, main_, [this] { refresh(); });
}

void ResponseGraph::refresh() {
    const double drawnTop = range_.value(now(this));
    const bool framed = redrawnEachFrame();
    const Frame before = std::move(frame_);
    frame_ = read();
    react(before);
    // A handle that is no longer shown ends its drag and its pick.
    auto shown = [this](ToneHandle h) { return std::ranges::find(frame_.handles, h) != frame_.handles.end(); };
    if (toneDrag_ && !shown(toneDrag_->handle)) endToneDrag();
    if (graphPoints().tone && !shown(*graphPoints().tone)) changePoints([](GraphPoints& p) { p.tone.reset(); });
    // A bell no longer drafted, or no longer this computer's to move, ends its drag.
    if (bellDrag_ && (!frame_.bellsMove || std::ranges::none_of(frame_.bells, [&](const SweepTuneBell& b) {
                          return b.id == bellDrag_->bell;
                      })))
        bellDrag_.reset();
    retargetRange(isVisible());
    if (frame_.clip && clipHighlight(frame_) > 0)
        clipGlow_ = FrameSource::of(this).subscribe([this](double) {
            update();
            return clipHighlight(frame_) > 0;
        });
    redraw(before, drawnTop, framed);
}

void ResponseGraph::redraw(const Frame& before, double drawnTop, bool framed) {
    const bool sameScale = range_.value(now(this)) == drawnTop;
    const auto pointerBefore = std::exchange(pointerDrawn_, pointer_);
    const bool step = std::exchange(applied_, false);  // this read follows a drag's step
    if (sameScale && drawnAlike(before, frame_) && pointerBefore == pointer_) return;  // nothing drawn differs
    // A read while a motion runs that began before it (a save's answer while the range
    // glides, say) is drawn by the motion's frame: the one this read follows, when it came
    // with it, else the next. The graph is painted once a frame, not once more a read.
    if (framed && redrawnEachFrame()) return;
    const auto region = sameScale ? dragDamage(before) : std::nullopt;
    // A read while a drag's step waits for its frame (a new frame of the live spectrum,
    // say) is drawn with the step, in one paint; the step applied last is drawn at once.
    if (frames_.active() && !step) {
        owed_ += region ? *region : QRegion(rect());
        return;
    }
    if (region)
        update(*region);
    else
        update();
}

// However often the pointer reports, the graph is painted once a display frame: by the
// motion that paints each frame when one runs, else by the next frame.
void ResponseGraph::paintNextFrame() {
    if (redrawnEachFrame() || pointerFrame_.active()) return;
    pointerFrame_ = FrameSource::of(this).subscribe([this](double) {
        update();
        return false;
    });
}

bool ResponseGraph::redrawnEachFrame() const { return glide_.active() || motion_.active() || clipGlow_.active(); }

bool ResponseGraph::drawnAlike(const Frame& a, const Frame& b) {
    if (a == b) return true;
    // The graph draws no preamp: a save's answer that brings the daemon's computed one
    // redraws nothing.
    Frame alike = a;
    for (auto [to, from] : {std::pair(&alike.preset, &b.preset), std::pair(&alike.draft, &b.draft)})
        if (*to && *from) {
            (*to)->global = (*from)->global;
            (*to)->autoPreamp = (*from)->autoPreamp;
        }
    return alike == b;
}

std::optional<QRegion> ResponseGraph::dragDamage(const Frame& before) const {
    // A band drag, with nothing else moving or glowing and only the band changed.
    if (!session_ || toneDrag_ || bellDrag_ || moving() || glide_.active() || clipGlow_.active()) return std::nullopt;
    if (!before.preset || !frame_.preset || before.preset->bands.size() != frame_.preset->bands.size() ||
        before.curves.bands.size() != frame_.curves.bands.size())
        return std::nullopt;
    Frame alike = before;
    alike.preset = frame_.preset;
    alike.curves = frame_.curves;
    alike.draft = frame_.draft;
    if (!(alike == frame_)) return std::nullopt;
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < frame_.preset->bands.size(); ++i)
        if (!(before.preset->bands[i] == frame_.preset->bands[i])) changed.push_back(i);
    if (changed.size() > 1 || frame_.solo) return std::nullopt;
    // A band that crossed into another colour redraws its whole line.
    for (std::size_t i : changed)
        if (frame_.colours == Colours::perBand &&
            Theme::bandColor(before.preset->bands[i].frequency) != Theme::bandColor(frame_.preset->bands[i].frequency))
            return std::nullopt;
    // A label by the pointer moves with the lines: the whole graph then.
    if (lineLabelOf(before) || lineLabelOf(frame_)) return std::nullopt;
    const GraphScale s = scale();
    QRegion region;
    for (std::size_t i : changed)
        if (i < frame_.curves.bands.size())
            region += GraphDamage::curve(s, before.curves.bands[i], frame_.curves.bands[i], true);
    std::vector<std::vector<double>> eqBefore, eqNow;
    const auto totalsBefore = before.drawnTotals(&eqBefore), totalsNow = frame_.drawnTotals(&eqNow);
    if (totalsBefore.size() != totalsNow.size()) return std::nullopt;
    for (std::size_t c = 0; c < totalsNow.size(); ++c) {
        region += GraphDamage::curve(s, totalsBefore[c], totalsNow[c], true);
        region += GraphDamage::curve(s, eqBefore[c], eqNow[c], false);
    }
    // The points that moved, and the ones the pointer hovers before and now.
    const PointSpots spotsBefore = spotsOf(before), spotsNow = spotsOf(frame_);
    if (spotsBefore.bands.size() != spotsNow.bands.size()) return std::nullopt;
    for (std::size_t i = 0; i < spotsNow.bands.size(); ++i)
        if (spotsBefore.bands[i].at != spotsNow.bands[i].at || spotsBefore.bands[i].selected != spotsNow.bands[i].selected) {
            region += GraphDamage::spot(spotsBefore.bands[i].at, BandPoints::halo);
            region += GraphDamage::spot(spotsNow.bands[i].at, BandPoints::halo);
        }
    for (const auto& at : {pointerDrawn_, pointer_})
        if (at)
            for (const PointSpots* spots : {&spotsBefore, &spotsNow})
                if (const auto hit = spots->hit(*at))
                    for (const PointSpots::Spot& spot : spots->bands)
                        if (spot.index == *hit) region += GraphDamage::spot(spot.at, BandPoints::halo);
    // The level labels a point uncovered or now covers.
    const auto labelsBefore = levelLabelsOf(before), labelsNow = levelLabelsOf(frame_);
    auto shown = [](const std::vector<LevelLabel>& labels, const LevelLabel& label) {
        return std::ranges::any_of(labels, [&](const LevelLabel& l) { return l.text == label.text && l.box == label.box; });
    };
    for (const LevelLabel& label : labelsBefore)
        if (!shown(labelsNow, label)) region += label.box.toAlignedRect().adjusted(-1, -1, 1, 1);
    for (const LevelLabel& label : labelsNow)
        if (!shown(labelsBefore, label)) region += label.box.toAlignedRect().adjusted(-1, -1, 1, 1);
    return region & rect();
}

double ResponseGraph::clipHighlight(const Frame& frame) const {
    if (!frame.clip) return 0;
    return ClipMarker::highlight(frame.clip->since + (now(this) - frame.clipRead), frame.clip->holdMs);
}

ResponseGraph::Frame ResponseGraph::read() const {
    Frame f;
    const auto draft = source_->draft();
    const auto comparing = source_->comparing();
    f.preset = comparing ? comparing : draft;
    const double rate = source_->sampleRate();
    const bool matched = source_->matched();
    f.enabled = source_->enabled();
    f.colours = source_->graphColours();
    f.selected = source_->selectedBand();
    f.solo = source_->soloBand();
    // The draft's curve first: the shown preset's are then the cache's entry, as the rest of
    // this frame (its damage, the tint of a drag) asks for them again.
    if (comparing && draft) f.draftCurve = Curves::preset(*draft, rate, matched).channels.front();
    if (f.preset) {
        f.curves = Curves::preset(*f.preset, rate, matched);
        const auto order = source_->bandOrder();
        const auto n = f.preset->bands.size();
        if (order.size() == n && std::ranges::all_of(order, [&](int i) { return i >= 0 && static_cast<std::size_t>(i) < n; }))
            f.order = order;
        else
            for (std::size_t i = 0; i < n; ++i) f.order.push_back(static_cast<int>(i));
    }
    const auto plugins = source_->pluginCurves();
    f.audible = f.enabled && Curves::changesSound(plugins);
    f.sums = {Curves::sum(plugins, 0), Curves::sum(plugins, 1)};
    if (f.audible) f.plugins = f.sums;
    const double peak = f.preset ? GraphRange::peak(*f.preset, f.curves.bands, f.audible ? &f.sums : nullptr) : 0;
    f.top = GraphRange::top(peak);
    const auto tone = source_->tone();
    f.tone = tone.value_or(ToneSettings{});
    f.sweeping = source_->sweepTuneActive();
    f.handles = ToneHandles::shown(tone, source_->toneBypassed(), f.sweeping, knows());
    if (f.sweeping) {
        f.bells = source_->sweepBells();
        f.bellsMove = !source_->sweepTuneDelegated();
        // A daemon that does not say lets bells reach the graph's right edge.
        const auto top = source_->sweepTopHz();
        if (top && std::isfinite(*top)) f.bellTopHz = std::clamp(*top, 20.0, 20000.0);
    }
    f.clip = source_->clipping();
    if (f.clip) f.clipRead = now(this);
    f.draft = draft;
    f.rate = rate;
    f.matched = matched;
    f.switches = source_->switchCount();
    f.follows = source_->followCount();
    f.spectrum = source_->spectrumBins();
    f.names = Curves::names(plugins);
    f.sweepPreview = source_->sweepPreview();
    return f;
}

void ResponseGraph::react(const Frame& before) {
    const double t = now(this);
    const bool motion = !ControlEnvironment::reduceMotion();
    if (read_) {
        if (frame_.switches != before.switches) {
            // A preset switch: the curves and points of the draft left behind morph into the new.
            follow_.reset();
            morphFrom_.reset();
            const auto previous = motion ? source_->previousDraft() : std::nullopt;
            if (previous) {
                morphFrom_ = Curves::preset(*previous, frame_.rate, frame_.matched).channels;
                morphBands_ = previous->bands;
                morphStart_ = t;
            }
        }
        if (frame_.follows != before.follows) {
            // The daemon's newer version of the preset on screen: its bands glide there.
            const auto from = source_->followedFrom();
            const bool morphing = morphFrom_ && Ease::running(morphStart_, t);
            if (motion && !session_ && !toneDrag_ && !morphing && from && frame_.draft && from->id == frame_.draft->id)
                follow_ = GraphTween::retarget(follow_, from->bands, frame_.draft->bands, t);
            else
                follow_.reset();
        }
        if (frame_.sums != before.sums && motion) {
            // The plugins' sum fades from what is on screen now.
            pluginFrom_ = shownSums(before.sums, t);
            pluginStart_ = t;
        }
    }
    read_ = true;
    if (follow_ && (!frame_.draft || frame_.draft->bands != follow_->to)) follow_.reset();
    animate();
}

std::vector<std::vector<double>> ResponseGraph::shownSums(const std::vector<std::vector<double>>& sums, double at) const {
    if (!pluginFrom_ || pluginFrom_->size() != sums.size()) return sums;
    const double k = Ease::out(pluginStart_, at);
    std::vector<std::vector<double>> out;
    for (std::size_t c = 0; c < sums.size(); ++c) out.push_back(Ease::blend((*pluginFrom_)[c], sums[c], k));
    return out;
}

bool ResponseGraph::moving() const { return morphFrom_ || pluginFrom_ || (follow_ && !follow_->held); }

bool ResponseGraph::settle(double at) {
    if (morphFrom_ && !Ease::running(morphStart_, at)) morphFrom_.reset();
    if (pluginFrom_ && !Ease::running(pluginStart_, at)) pluginFrom_.reset();
    if (follow_ && !follow_->held && !Ease::running(follow_->start, at)) follow_.reset();
    return moving();
}

void ResponseGraph::animate() {
    if (motion_.active() || !moving()) return;
    motion_ = FrameSource::of(this).subscribe([this](double at) {
        update();
        return settle(at);
    });
}

ResponseGraph::Frame ResponseGraph::presented(double at) const {
    Frame f = frame_;
    if (f.preset && follow_ && follow_->to == f.preset->bands) {
        // The points and curves between the two versions, frame by frame.
        f.preset->bands = follow_->value(at);
        f.curves = Curves::preset(*f.preset, f.rate, f.matched);
    }
    if (morphFrom_) {
        f.from = morphBands_;
        f.fromChannels = *morphFrom_;
        f.progress = Ease::out(morphStart_, at);
    }
    const auto sums = shownSums(f.sums, at);
    // A plugin curve that has just gone flat stays while it fades.
    const bool fading = pluginFrom_ && std::ranges::any_of(*pluginFrom_, [](const std::vector<double>& curve) {
        return std::ranges::any_of(curve, [](double v) { return std::abs(v) > 0.1; });
    });
    f.plugins = f.audible || (f.enabled && fading) ? sums : std::vector<std::vector<double>>{};
    return f;
}

void ResponseGraph::retargetRange(bool animated) {
    const double target = std::max(frame_.top, dragFloor_.value_or(0));
    if (target == range_.target) return;
    const bool glides = animated && !ControlEnvironment::reduceMotion();
    range_.retarget(target, now(this), glides);
    if (!glides) return;
    glide_ = FrameSource::of(this).subscribe([this](double at) {
        update();
        return range_.moving(at);
    });
}

GraphScale ResponseGraph::scale() const { return GraphScale{QSizeF(size()), range_.value(now(this))}; }

std::optional<Preset> ResponseGraph::shown() const { return frame_.preset; }

PointSpots ResponseGraph::spots() const { return spotsOf(presented(now(this))); }

PointSpots ResponseGraph::spotsOf(const Frame& frame) const {
    PointSpots out;
    out.resting = editingTone();
    // Sweep Tune's bells stand in the points' place.
    if (!frame.preset || frame.sweeping) return out;
    const GraphScale s = scale();
    for (int i : frame.order) {
        const auto at = static_cast<std::size_t>(i);
        QPointF p = BandPoints::point(frame.preset->bands[at], s);
        // Mid-morph a band moves from where the preset switched away from had its point.
        if (frame.from && at < frame.from->size()) {
            const QPointF was = BandPoints::point((*frame.from)[at], s);
            p = was + (p - was) * frame.progress;
        }
        out.bands.push_back({i, p, frame.selected == i});
    }
    return out;
}

void ResponseGraph::resizeEvent(QResizeEvent*) { painter_.resized(); }

void ResponseGraph::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint(painter, presented(now(this)), false, QRectF(event->rect()));
}

void ResponseGraph::paintInto(QImage& image, bool curvesOnly) {
    QPainter painter(&image);
    paint(painter, presented(now(this)), curvesOnly, QRectF(rect()));
}

void ResponseGraph::showEvent(QShowEvent*) {
    if (!onScreen_) source_->spectrumViewShown(true);
    onScreen_ = true;
}

void ResponseGraph::hideEvent(QHideEvent*) {
    // Also while the window that holds the graph goes, perhaps after the store.
    if (onScreen_ && source_.live()) source_->spectrumViewShown(false);
    onScreen_ = false;
}

void ResponseGraph::paint(QPainter& painter, const Frame& frame, bool curvesOnly, const QRectF& dirty) {
    painter.setRenderHint(QPainter::Antialiasing);
    const GraphScale s = scale();
    const Appearance appearance = Appearances::of(this);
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
        const bool tinted = session_ && frame.selected == session_->band && source_->switchCount() == session_->switches &&
                            frame.preset->bands.size() == session_->bands;
        painter_.curves(painter, frame, scale(), appearance, dirty, tinted ? &session_->before : nullptr);
    }
    if (curvesOnly) return;
    GraphPainter::sweepPreview(painter, frame, scale());
    if (frame.clip) ClipMarker::draw(painter, s, frame.clip->region, appearance);
    if (dirty.intersects(QRectF(0, 0, s.size.width(), regionStrip))) GraphPainter::regions(painter, s, appearance);
    // The edited kind of point lies above the resting one.
    if (frame.sweeping) {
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
    static std::optional<Kept> kept;
    if (kept && kept->size == s.size && kept->top == s.top && kept->font == font.key() && kept->language == locale.name())
        return kept->labels;
    std::vector<LevelLabel> out;
    const QFontMetricsF metrics(font);
    for (int v = -12; v <= 12; v += 6) {
        if (v == 0 || std::abs(v) > s.top) continue;
        const double a = std::clamp((s.top - std::abs(v) - 1) * 0.5, 0.0, 1.0);
        if (a <= 0) continue;
        const QString text = (v > 0 ? "+" : "") + locale.toString(v);
        const double baseline = s.y(v) - 7 + metrics.ascent() / 2 - metrics.descent() / 2;
        // A level whose label would reach into the region strip goes unlabelled: the
        // strip's names ("Air" at the right) stay readable.
        if (baseline - metrics.ascent() < regionStrip + 1) continue;
        const double width = metrics.horizontalAdvance(text);
        out.push_back({text, QRectF(s.size.width() - 4 - width, baseline - metrics.ascent(), width, metrics.height()), a});
    }
    kept = Kept{s.size, s.top, font.key(), locale.name(), out};
    return out;
}

std::vector<ResponseGraph::LevelLabel> ResponseGraph::levelLabelsOf(const Frame& frame) const {
    // What stands on the graph, each as the box it is drawn in (a picked point with its halo).
    std::vector<QRectF> taken;
    auto stands = [&](QPointF at, double side) { taken.emplace_back(at - QPointF(side / 2, side / 2), QSizeF(side, side)); };
    for (const PointSpots::Spot& spot : spotsOf(frame).bands)
        stands(spot.at, spot.selected ? BandPoints::halo : BandPoints::selectedSize);
    for (const auto& handle : toneHandles()) stands(handle.second, 14);
    if (frame.sweeping)
        for (const auto& bell : sweepBells()) stands(bell.second, 14);
    std::vector<LevelLabel> out;
    for (LevelLabel& label : levelLabelsOf(scale()))
        if (std::none_of(taken.begin(), taken.end(), [&](const QRectF& box) { return box.intersects(label.box); }))
            out.push_back(std::move(label));
    return out;
}

std::vector<ResponseGraph::LevelLabel> ResponseGraph::levelLabels() const { return levelLabelsOf(presented(now(this))); }

void ResponseGraph::drawLevelLabels(QPainter& painter, const Frame& frame, Appearance appearance, const QRectF& dirty) {
    const QFont labelFont = Theme::font(Theme::TextSize::micro, QFont::Medium);
    const QFontMetricsF metrics(labelFont);
    painter.save();
    painter.setFont(labelFont);
    const QColor tertiary = Theme::inkTertiary.color(appearance);
    for (const LevelLabel& label : levelLabelsOf(frame)) {
        if (!dirty.intersects(label.box.adjusted(-1, -1, 1, 1))) continue;
        painter.setPen(alpha(tertiary, label.opacity));
        painter.drawText(QPointF(label.box.left(), label.box.top() + metrics.ascent()), label.text);
    }
    painter.restore();
}

void ResponseGraph::drawPoints(QPainter& painter, const Frame& frame, const QRectF& dirty) {
    if (!frame.preset) return;
    const Appearance appearance = Appearances::of(this);
    const bool one = frame.colours == Colours::one;
    const PointSpots spotsNow = spotsOf(frame);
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
            painter.setPen(Qt::NoPen);
            if (hovered == spot.index) {
                painter.setBrush(alpha(Theme::inkSecondary.color(appearance), 0.34));
                painter.drawEllipse(spot.at, BandPoints::halo / 2, BandPoints::halo / 2);
            }
            painter.setBrush(Theme::surface.color(appearance));
            painter.setPen(pen(Theme::inkSecondary.color(appearance), 1.2));
            painter.drawEllipse(spot.at, d / 2 - 0.6, d / 2 - 0.6);
        }
        return;
    }
    for (const PointSpots::Spot& spot : spotsNow.bands) {
        if (outside(spot)) continue;
        const Band& band = frame.preset->bands[static_cast<std::size_t>(spot.index)];
        const QColor hue = one ? Theme::accent.color(appearance) : Theme::bandColor(band.frequency).color(appearance);
        const double d = spot.selected ? BandPoints::selectedSize : BandPoints::size;
        painter.save();
        if (frame.solo && *frame.solo != spot.index) painter.setOpacity(0.5);
        auto grey = [&](QColor c) {
            if (!frame.solo || *frame.solo == spot.index) return c;
            const int l = qGray(c.rgb());
            return QColor(l, l, l, c.alpha());
        };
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
        const QColor ring = band.bypass ? hue : !frame.enabled ? offRing.color(appearance) : one ? Theme::accent.color(appearance) : face.color(appearance);
        painter.setBrush(grey(fill));
        painter.setPen(pen(grey(ring), 1.5));
        painter.drawEllipse(spot.at, d / 2 - 0.75, d / 2 - 0.75);
        painter.restore();
    }
}

std::optional<LineLabel::Shown> ResponseGraph::lineLabel() const { return lineLabelOf(presented(now(this))); }

std::optional<LineLabel::Shown> ResponseGraph::lineLabelOf(const Frame& frame) const {
    if (frame.plugins.size() != 2 || !pointer_ || frame.curves.channels.empty() || !frame.names) return std::nullopt;
    return LineLabel::at(*pointer_, scale(), frame.curves.channels.front(), frame.plugins.front(), *frame.names);
}

std::vector<std::pair<SweepTuneBell, QPointF>> ResponseGraph::sweepBells() const {
    std::vector<std::pair<SweepTuneBell, QPointF>> out;
    if (!frame_.sweeping) return out;
    const GraphScale s = scale();
    for (const SweepTuneBell& bell : frame_.bells) {
        // Kept inside the range shown, however far the bell's gain goes.
        QPointF at(s.x(bell.frequency), s.y(std::clamp(bell.gain, -s.top, s.top)));
        if (bellDrag_ && bellDrag_->bell == bell.id) at += bellDrag_->by;
        out.emplace_back(bell, at);
    }
    return out;
}

std::optional<std::int64_t> ResponseGraph::bellHit(QPointF at) const {
    const auto bells = sweepBells();
    // The 12-point circle grown by 6 points on every side.
    for (auto b = bells.rbegin(); b != bells.rend(); ++b)
        if (std::hypot(at.x() - b->second.x(), at.y() - b->second.y()) <= 12) return b->first.id;
    return std::nullopt;
}

void ResponseGraph::drawSweepBells(QPainter& painter, const Frame& frame) {
    const Appearance appearance = Appearances::of(this);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    for (const auto& [bell, at] : sweepBells()) {
        const QColor ring = frame.colours == Colours::one ? Theme::accent.color(appearance)
                                                          : Theme::bandColor(bell.frequency).color(appearance);
        painter.setPen(pen(ring, 2));
        painter.drawEllipse(at, 6, 6);
    }
    painter.restore();
}

void ResponseGraph::endBellDrag(QPointF at) {
    const BellDrag drag = *bellDrag_;
    bellDrag_.reset();
    update();
    const QPointF translation = at - drag.press;
    if (std::hypot(translation.x(), translation.y()) < 1 || !frame_.bellsMove) return;
    // Where the pointer let the bell go, from the bell's place at the press.
    const GraphScale s = scale();
    const QPointF to = drag.start + bellReach(drag.start, translation);
    const double frequency = std::clamp(s.frequency(to.x()), 20.0, frame_.bellTopHz);
    const double gain = std::clamp(s.level(to.y()), -12.0, 12.0);
    source_->editSweepBell(drag.bell, gain, frequency);
}

QPointF ResponseGraph::bellReach(QPointF start, QPointF translation) const {
    const GraphScale s = scale();
    const QPointF to = start + translation;
    const double frequency = std::clamp(s.frequency(to.x()), 20.0, frame_.bellTopHz);
    const double gain = std::clamp(s.level(to.y()), -12.0, 12.0);
    return QPointF(s.x(frequency), s.y(gain)) - start;
}

std::vector<std::pair<ToneHandle, QPointF>> ResponseGraph::toneHandles() const {
    return ToneHandles::drawn(frame_.handles, frame_.tone, scale());
}

bool ResponseGraph::editingTone() const {
    if (frame_.handles.empty()) return false;
    if (graphPoints().held) return *graphPoints().held == PointKind::tone;
    if (graphPoints().clicked) return *graphPoints().clicked == PointKind::tone;
    return toneCard_;
}

void ResponseGraph::showPlugin(std::optional<SoundCard> card) {
    const bool tone = card == SoundCard::tone;
    if (tone == toneCard_) return;
    toneCard_ = tone;
    update();
}

std::optional<ToneHandle> ResponseGraph::toneHit(QPointF at) const {
    const bool editing = editingTone();
    if (editing)
        if (const auto handle = toneWithin(at, ToneLayer::core)) return handle;
    return toneWithin(at, editing ? ToneLayer::reach : ToneLayer::resting);
}

std::optional<ToneHandle> ResponseGraph::toneWithin(QPointF at, ToneLayer layer) const {
    const auto handles = toneHandles();
    for (auto h = handles.rbegin(); h != handles.rend(); ++h) {
        const double dx = std::abs(at.x() - h->second.x()), dy = std::abs(at.y() - h->second.y());
        // A resting handle is a square standing on a corner; an edited one takes a circle.
        const bool inside = layer == ToneLayer::resting ? dx + dy <= ToneHandles::restingReach
                                                        : std::hypot(dx, dy) <= (layer == ToneLayer::core ? ToneHandles::wins : ToneHandles::reach);
        if (inside) return h->first;
    }
    return std::nullopt;
}

ResponseGraph::Pressed ResponseGraph::pressedAt(QPointF at) const {
    // An edited point near its centre first, then a resting one on its drawn shape, then
    // the edited points' wider reach.
    const PointSpots bands = spots();
    if (editingTone()) {
        if (const auto handle = toneWithin(at, ToneLayer::core)) return {std::nullopt, handle};
        if (const auto band = bands.hit(at)) return {band, std::nullopt};
        return {std::nullopt, toneWithin(at, ToneLayer::reach)};
    }
    if (const auto band = bands.core(at)) return {band, std::nullopt};
    if (const auto handle = toneWithin(at, ToneLayer::resting)) return {std::nullopt, handle};
    return {bands.reached(at), std::nullopt};
}

void ResponseGraph::drawToneHandles(QPainter& painter, const Frame& frame) {
    if (frame.handles.empty()) return;
    const Appearance appearance = Appearances::of(this);
    const bool editing = editingTone();
    const std::optional<ToneHandle> hit = pointer_ ? toneHit(*pointer_) : std::nullopt;
    for (const auto& [handle, at] : toneHandles()) {
        const bool hovered = hit.has_value() && *hit == handle;
        const QColor hue = handle == ToneHandle::tilt      ? Theme::ink.color(appearance)
                           : frame.colours == Colours::one ? Theme::accent.color(appearance)
                                                           : Theme::bandColor(ToneHandles::place(handle, frame.tone).hz).color(appearance);
        const bool picked = editing && graphPoints().tone == handle;
        const bool dragged = toneDrag_ && toneDrag_->handle == handle;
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
        painter.translate(at);
        painter.rotate(45);
        const QRectF square(-size / 2, -size / 2, size, size);
        if (editing) {
            painter.setBrush(QColor(0, 0, 0, 64));
            painter.drawRoundedRect(square.translated(0.35, 0.35).adjusted(-0.75, -0.75, 0.75, 0.75), 2, 2);
        }
        const double ring = editing ? 1.5 : 1.2;
        painter.setBrush(editing ? hue : Theme::surface.color(appearance));
        painter.setPen(pen(editing ? face.color(appearance) : Theme::inkSecondary.color(appearance), ring));
        painter.drawRoundedRect(square.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2), 2, 2);
        painter.restore();
    }
}

void ResponseGraph::startToneDrag(ToneHandle handle, QPointF at) {
    changePoints([handle](GraphPoints& p) {
        p.clicked = p.held = PointKind::tone;
        p.tone = handle;
    });
    toneDrag_ = ToneDrag{handle, {ToneHandles::natural(handle, frame_.tone, scale()), frame_.tone}, at};
    dragFloor_ = range_.target;
    if (follow_) follow_ = follow_->holding(now(this));
    update();
}

void ResponseGraph::moveToneDrag(QPointF translation, Qt::KeyboardModifiers modifiers, bool settle) {
    if (!toneDrag_ || std::hypot(translation.x(), translation.y()) < 2) return;
    if (std::ranges::find(frame_.handles, toneDrag_->handle) == frame_.handles.end()) return;
    const auto now = source_->tone();
    ToneSettings tone = now.value_or(ToneSettings{});
    ToneHandles::apply(toneDrag_->handle, tone, toneDrag_->start, translation, modifiers & Qt::AltModifier,
                       modifiers & Qt::ShiftModifier, settle, scale(), knows());
    if (settle && now && tone == *now) return;
    source_->setTone(tone);
}

void ResponseGraph::endToneDrag() {
    toneDrag_.reset();
    // Points frozen under the drag glide on to where they were going.
    if (follow_ && follow_->held) follow_ = follow_->released(now(this));
    animate();
    changePoints([](GraphPoints& p) { p.held.reset(); });
    dragFloor_.reset();
    retargetRange(true);
    update();
}

// Pointer input.

void ResponseGraph::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    const QPointF at = event->position();
    if (frame_.sweeping) {
        if (const auto bell = frame_.bellsMove ? bellHit(at) : std::nullopt) {
            clicks_.cancel();
            for (const auto& [shown, spot] : sweepBells())
                if (shown.id == *bell) bellDrag_ = BellDrag{*bell, spot, at, {}};
        }
        return;
    }
    const auto [band, tone] = pressedAt(at);
    if (tone) {
        clicks_.cancel();
        startToneDrag(*tone, at);
    } else if (band) {
        clicks_.cancel();
        changePoints([](GraphPoints& p) { p.clicked = PointKind::bands; });
        startDrag(*band, at);
    }
}

void ResponseGraph::mouseMoveEvent(QMouseEvent* event) {
    pointer_ = event->position();
    if (bellDrag_) {
        const QPointF translation = event->position() - bellDrag_->press;
        // The bell stops where the session would refuse it.
        if (std::hypot(translation.x(), translation.y()) >= 1) bellDrag_->by = bellReach(bellDrag_->start, translation);
        paintNextFrame();
        return;
    }
    if (toneDrag_) {
        moveToneDrag(event->position() - toneDrag_->press, event->modifiers(), false);
        return;
    }
    if (!session_) {
        paintNextFrame();
        return;
    }
    if (!source_->dragLive(this, false)) return;
    const QPointF translation = event->position() - session_->press;
    if (std::hypot(translation.x(), translation.y()) < 2) return;
    const bool fine = event->modifiers() & Qt::ShiftModifier;
    session_->drag.drag(translation - session_->last, scale(), fine);
    session_->last = translation;
    pending_ = true;
    if (!frames_.active())
        frames_ = FrameSource::of(this).subscribe([this](double) {
            if (!owed_.isEmpty()) update(std::exchange(owed_, QRegion()));
            applyPending();
            if (!session_ || !source_->dragLive(this, false)) return false;
            source_->dragFrame();
            return pending_;
        });
}

void ResponseGraph::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (bellDrag_) {
        endBellDrag(event->position());
        return;
    }
    if (toneDrag_) {
        moveToneDrag(event->position() - toneDrag_->press, event->modifiers(), true);
        endToneDrag();
        return;
    }
    if (session_) {
        endDrag();
        // Armed: a quick second click on the point resets its gain.
        clicks_.single([] {});
        return;
    }
    // The click's action runs after the double-click interval, when the graph may be gone.
    clicks_.single([this, alive = QPointer<ResponseGraph>(this)] {
        if (!alive) return;
        changePoints([](GraphPoints& p) { p.tone.reset(); });
        source_->selectBand(std::nullopt);
        source_->unsolo();
    });
}

void ResponseGraph::mouseDoubleClickEvent(QMouseEvent*) {
    // The second press of a double click: the click detector has run the double click.
}

void ResponseGraph::leaveEvent(QEvent*) {
    pointer_.reset();
    update();
}

void ResponseGraph::startDrag(int band, QPointF at) {
    const auto draft = source_->draft();
    if (!draft || band < 0 || static_cast<std::size_t>(band) >= draft->bands.size()) return;
    const Band& b = draft->bands[static_cast<std::size_t>(band)];
    Session s{band, b, PointDrag(b, draft->kind, false), at, {}, EditTarget{draft->id, source_->sessionStarts()}, {}, 0, 0};
    s.before = Curves::preset(*draft, source_->sampleRate(), source_->matched()).channels.front();
    s.switches = source_->switchCount();
    s.bands = draft->bands.size();
    session_ = std::move(s);
    pending_ = false;
    dragFloor_ = range_.target;
    if (follow_) follow_ = follow_->holding(now(this));
    source_->holdOrder(source_->bandOrder());
    source_->holdForDrag(band, this);
    source_->selectBand(band);
}

void ResponseGraph::applyPending() {
    if (!session_ || !pending_) return;
    pending_ = false;
    Session& s = *session_;
    const auto frequency = s.drag.frequency();
    const auto gain = s.drag.gain();
    const int index = s.band;
    const Band grip = s.grip;
    const bool edited = source_->dragEdit(s.target, this, [&](Preset& p) {
        if (index < 0 || static_cast<std::size_t>(index) >= p.bands.size()) return;
        Band& band = p.bands[static_cast<std::size_t>(index)];
        band.frequency = grip.frequency;
        band.gain = grip.gain;
        band.bandwidth = grip.bandwidth;
        band.q = grip.q;
        if (gain) band.gain = *gain;
        if (frequency) band.frequency = *frequency;
    });
    applied_ = true;
    // A built-in preset's first edit made an edited copy: the drag goes on on the copy.
    if (edited)
        if (const auto draft = source_->draft()) s.target = EditTarget{draft->id, source_->sessionStarts()};
    source_->dragFrame();
}

void ResponseGraph::sharePoints(Observed<GraphPoints>& shared) {
    points_ = &shared;
    // A click forgotten from outside changes which kind of point is edited.
    pointsSeen_ = shared.observe([this] { update(); });
}

void ResponseGraph::endAnyDrag() {
    if (session_) endDrag();
    if (toneDrag_) endToneDrag();
}

void ResponseGraph::endDrag() {
    frames_.cancel();
    owed_ = QRegion();  // the whole graph is redrawn below
    if (session_ && source_->dragLive(this, true)) {
        applyPending();
        const auto f0 = session_->drag.frequency();
        const auto g0 = session_->drag.gain();
        session_->drag.release();
        if (session_->drag.frequency() != f0 || session_->drag.gain() != g0) {
            pending_ = true;
            applyPending();
        }
    }
    session_.reset();
    pending_ = false;
    dragFloor_.reset();
    if (follow_ && follow_->held) follow_ = follow_->released(now(this));
    animate();
    source_->holdOrder(std::nullopt);
    source_->endDrag();
    retargetRange(true);
    update();
}

void ResponseGraph::doubleClick(QPointF at) {
    const auto draft = source_->draft();
    if (!draft || draft->kind == Kind::graphic) return;
    if (auto band = spots().hit(at)) {
        source_->selectBand(*band);
        const Band& b = draft->bands[static_cast<std::size_t>(*band)];
        if (BandPoints::hasGain(b) && b.gain != 0)
            source_->edit(false, [index = *band](Preset& p) {
                if (static_cast<std::size_t>(index) < p.bands.size()) p.bands[static_cast<std::size_t>(index)].gain = 0;
            });
        return;
    }
    const GraphScale s = scale();
    const double frequency = std::clamp(s.frequency(at.x()), 20.0, 20000.0);
    const double gain = std::round(std::clamp(s.level(at.y()), -24.0, 24.0) * 10) / 10;
    const std::size_t before = draft->bands.size();
    source_->addBand(frequency, gain);
    const auto after = source_->draft();
    if (after && after->bands.size() != before) onAdd();
}

void ResponseGraph::wheelEvent(QWheelEvent* event) {
    const auto draft = source_->draft();
    const auto selected = source_->selectedBand();
    const auto band = spots().hit(event->position());
    if (!draft || draft->kind == Kind::graphic || !band || band != selected ||
        static_cast<std::size_t>(*band) >= draft->bands.size()) {
        event->ignore();
        return;
    }
    const QPoint pixels = event->pixelDelta();
    const QPoint degrees = event->angleDelta();
    double amount;
    if (!pixels.isNull())
        amount = pixels.y() != 0 ? pixels.y() : pixels.x();
    else
        amount = (degrees.y() != 0 ? degrees.y() : degrees.x()) / 120.0 * 40;
    const Band& b = draft->bands[static_cast<std::size_t>(*band)];
    const double q = b.q.value_or(eq::bandwidth_to_q(b.bandwidth));
    const double next = std::clamp(q * std::exp(amount * 0.0006 * std::log(100.0 / 3)), 0.1, 40.0);
    event->accept();
    if (next == q) return;
    source_->edit(true, [index = *band, next](Preset& p) {
        if (static_cast<std::size_t>(index) >= p.bands.size()) return;
        Band& edited = p.bands[static_cast<std::size_t>(index)];
        edited.q = next;
        edited.bandwidth = eq::bounded_bandwidth(next);
    });
}

void ResponseGraph::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && editingTone() && graphPoints().tone && !toneDrag_) {
        if (auto next = ToneHandles::nudged(*graphPoints().tone, source_->tone().value_or(ToneSettings{}), event->key() == Qt::Key_Up))
            source_->setTone(*next);
        return;
    }
    const auto draft = source_->draft();
    const auto selected = source_->selectedBand();
    const bool up = event->key() == Qt::Key_Up, down = event->key() == Qt::Key_Down;
    if ((!up && !down) || !draft || !selected || session_ || !source_->enabled() ||
        static_cast<std::size_t>(*selected) >= draft->bands.size()) {
        QWidget::keyPressEvent(event);
        return;
    }
    nudgeBand(*selected, up);
}

void ResponseGraph::nudgeBand(int index, bool up) {
    const auto draft = source_->draft();
    if (!draft || index < 0 || static_cast<std::size_t>(index) >= draft->bands.size()) return;
    const Band& b = draft->bands[static_cast<std::size_t>(index)];
    if (!BandPoints::hasGain(b)) return;
    const double next = nudgedGain(b.gain, up);
    if (next == b.gain) return;
    source_->edit(false, [index, next](Preset& p) {
        if (static_cast<std::size_t>(index) < p.bands.size()) p.bands[static_cast<std::size_t>(index)].gain = next;
    });
}

// Accessibility.

std::vector<ResponseGraph::Point> ResponseGraph::points() const {
    std::vector<Point> out;
    for (const auto& [bell, at] : sweepBells()) out.push_back({std::nullopt, std::nullopt, at, bell.id});
    for (const PointSpots::Spot& spot : spots().bands) out.push_back({spot.index, std::nullopt, spot.at, std::nullopt});
    for (const auto& [handle, at] : toneHandles()) out.push_back({std::nullopt, handle, at, std::nullopt});
    return out;
}

namespace {
// A point's value as it is read out: at rest, or being edited.
std::string spoken(const std::string& value, bool edited) {
    return value + localized(edited ? ", being edited" : ", at rest");
}
}  // namespace

std::string ResponseGraph::pointName(const Point& point) const {
    const QLocale locale;
    if (point.bell) {
        for (const SweepTuneBell& bell : frame_.bells)
            if (bell.id == *point.bell)
                // The nearest whole hertz, halves away from zero.
                return localized("Sweep Tune") + localized(" bell, ") +
                       locale.toString(static_cast<qlonglong>(std::llround(bell.frequency))).toStdString() +
                       localized(" hertz");
        return {};
    }
    if (point.tone) return localized("Tone, ") + localized(ToneHandles::part(*point.tone, frame_.tone));
    if (!point.band || !frame_.preset || static_cast<std::size_t>(*point.band) >= frame_.preset->bands.size()) return {};
    const auto at = std::ranges::find(frame_.order, *point.band);
    const int position = at != frame_.order.end() ? static_cast<int>(at - frame_.order.begin()) + 1 : *point.band + 1;
    const Band& band = frame_.preset->bands[static_cast<std::size_t>(*point.band)];
    return localized("Band ") + locale.toString(position).toStdString() + ", " + Format::hz(band.frequency, true, locale) +
           localized(" hertz");
}

std::string ResponseGraph::pointValue(const Point& point) const {
    const QLocale locale;
    if (point.bell) return {};
    if (point.tone) {
        const bool edited = editingTone();
        if (*point.tone == ToneHandle::tilt)
            return spoken(Format::db(frame_.tone.tilt.value_or(0), false, locale) + localized(" decibels per octave"), edited);
        const auto place = ToneHandles::place(*point.tone, frame_.tone);
        return spoken(Format::hz(place.hz, true, locale) + localized(" hertz, ") + Format::db(place.db, false, locale) +
                          localized(" decibels"),
                      edited);
    }
    if (!point.band || !frame_.preset || static_cast<std::size_t>(*point.band) >= frame_.preset->bands.size()) return {};
    const Band& band = frame_.preset->bands[static_cast<std::size_t>(*point.band)];
    return spoken(Format::db(band.gain + 0.0, false, locale) + localized(" decibels"), !editingTone());
}

std::string ResponseGraph::accessibleSummary() const {
    if (!source_->enabled()) return {};
    const auto names = Curves::names(source_->pluginCurves());
    return names ? localized("Including ") + *names : std::string();
}

bool ResponseGraph::actionable() const { return source_->enabled() && source_->draft() && !session_ && !toneDrag_; }

void ResponseGraph::pick(const Point& point) {
    if (!actionable()) return;
    if (point.tone) {
        changePoints([&](GraphPoints& p) {
            p.clicked = PointKind::tone;
            p.tone = *point.tone;
        });
    } else if (point.band) {
        changePoints([](GraphPoints& p) { p.clicked = PointKind::bands; });
        source_->selectBand(*point.band);
    }
    update();
}

void ResponseGraph::nudge(const Point& point, bool up) {
    if (!actionable()) return;
    pick(point);
    if (point.band) nudgeBand(*point.band, up);
    if (point.tone)
        if (auto next = ToneHandles::nudged(*point.tone, source_->tone().value_or(ToneSettings{}), up)) source_->setTone(*next);
}

}  // namespace korvel::app::ui
