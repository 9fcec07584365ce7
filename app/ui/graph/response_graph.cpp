#include "app/ui/graph/response_graph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/graph/clip_marker.h"
#include "app/ui/graph/graph_damage.h"
#include "app/ui/graph/graph_pens.h"
#include "app/ui/graph/graph_accessible.h"
#include "app/ui/graph/live_spectrum.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/windowing/binding.h"
#include "eq-core/preset.h"

namespace korvel::app::ui {

namespace {

using Colours = GraphView::GraphColours;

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
    if (band_.active()) endDrag();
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
    if (toneDrag_ && !shown(toneDrag_->handle())) endToneDrag();
    if (graphPoints().tone && !shown(*graphPoints().tone)) changePoints([](GraphPoints& p) { p.tone.reset(); });
    // A bell no longer drafted, or no longer this computer's to move, ends its drag.
    if (bellDrag_ && (!frame_.bellsMove || std::ranges::none_of(frame_.bells, [&](const SweepTuneBell& b) {
                          return b.id == bellDrag_->bell;
                      })))
        bellDrag_.reset();
    retargetRange(isVisible());
    if (frame_.clip && clipHighlight(frame_) > 0)
        clipGlow_ = FrameSource::of(this).subscribe([this](double) {
            updateShown(rect());
            return clipHighlight(frame_) > 0;
        });
    redraw(before, drawnTop, framed);
}

void ResponseGraph::redraw(const Frame& before, double drawnTop, bool framed) {
    const bool sameScale = range_.value(now(this)) == drawnTop;
    const auto pointerBefore = std::exchange(pointerDrawn_, pointer_);
    const bool step = band_.takeApplied();  // this read follows a drag's step
    if (sameScale && drawnAlike(before, frame_) && pointerBefore == pointer_) return;  // nothing drawn differs
    // A read while a motion runs that began before it (a save's answer while the range
    // glides, say) is drawn by the motion's frame: the one this read follows, when it came
    // with it, else the next. The graph is painted once a frame, not once more a read.
    if (framed && redrawnEachFrame()) return;
    const auto region = sameScale ? dragDamage(before) : std::nullopt;
    // A read while a drag's step waits for its frame (a new frame of the live spectrum,
    // say) is drawn with the step, in one paint; the step applied last is drawn at once.
    if (band_.waiting() && !step) {
        band_.owe(region ? *region : QRegion(rect()));
        return;
    }
    if (region)
        updateShown(*region);
    else
        updateShown(rect());
}

void ResponseGraph::updateShown(const QRegion& region) {
    update(PopUpListHost::uncovered(this, region));
}

// However often the pointer reports, the graph is painted once a display frame: by the
// motion that paints each frame when one runs, else by the next frame.
void ResponseGraph::paintNextFrame() {
    if (redrawnEachFrame() || pointerFrame_.active()) return;
    pointerFrame_ = FrameSource::of(this).subscribe([this](double) {
        updateShown(rect());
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
    if (!band_.active() || toneDrag_ || bellDrag_ || moving() || glide_.active() || clipGlow_.active()) return std::nullopt;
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
            if (motion && !band_.active() && !toneDrag_ && !morphing && from && frame_.draft && from->id == frame_.draft->id)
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
        updateShown(rect());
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
        updateShown(rect());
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

std::optional<LineLabel::Shown> ResponseGraph::lineLabel() const { return lineLabelOf(presented(now(this))); }

std::optional<LineLabel::Shown> ResponseGraph::lineLabelOf(const Frame& frame) const {
    if (frame.plugins.size() != 2 || !pointer_ || frame.curves.channels.empty() || !frame.names) return std::nullopt;
    return LineLabel::at(*pointer_, scale(), frame.curves.channels.front(), frame.plugins.front(), *frame.names);
}

void ResponseGraph::startToneDrag(ToneHandle handle, QPointF at) {
    changePoints([handle](GraphPoints& p) {
        p.clicked = p.held = PointKind::tone;
        p.tone = handle;
    });
    toneDrag_.emplace(handle, frame_.tone, at, scale());
    dragFloor_ = range_.target;
    if (follow_) follow_ = follow_->holding(now(this));
    update();
}

void ResponseGraph::moveToneDrag(QPointF at, Qt::KeyboardModifiers modifiers, bool settle) {
    if (!toneDrag_ || std::ranges::find(frame_.handles, toneDrag_->handle()) == frame_.handles.end()) return;
    toneDrag_->move(*source_, at, modifiers, settle, scale(), knows());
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
        startDrag(*band, at, event->modifiers().testFlag(Qt::ShiftModifier));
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
        moveToneDrag(event->position(), event->modifiers(), false);
        return;
    }
    if (!band_.active()) {
        paintNextFrame();
        return;
    }
    band_.move(event->position(), event->modifiers() & Qt::ShiftModifier, scale());
}

void ResponseGraph::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (bellDrag_) {
        endBellDrag(event->position());
        return;
    }
    if (toneDrag_) {
        moveToneDrag(event->position(), event->modifiers(), true);
        endToneDrag();
        return;
    }
    if (band_.active()) {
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

void ResponseGraph::startDrag(int band, QPointF at, bool fine) {
    if (!band_.start(band, at, fine)) return;
    dragFloor_ = range_.target;
    if (follow_) follow_ = follow_->holding(now(this));
}

void ResponseGraph::sharePoints(Observed<GraphPoints>& shared) {
    points_ = &shared;
    // A click forgotten from outside changes which kind of point is edited.
    pointsSeen_ = shared.observe([this] { update(); });
}

void ResponseGraph::endAnyDrag() {
    if (band_.active()) endDrag();
    if (toneDrag_) endToneDrag();
}

void ResponseGraph::endDrag() {
    band_.release();
    dragFloor_.reset();
    if (follow_ && follow_->held) follow_ = follow_->released(now(this));
    animate();
    band_.handBack();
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

}  // namespace korvel::app::ui
