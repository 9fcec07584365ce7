// The response graph's points besides the bands: where the Sweep Tune bells and the tone
// handles stand and which a press lands on, the bell drag's reach, and the points as
// accessibility reads them.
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

// Works out where bells and tone handles stand from the current `frame_` and `scale()` on every
// call, so hit tests and the accessible point list read the same places. `pressedAt` decides
// between tone handles and bands, with `editingTone` choosing which kind goes first; bells have a
// separate test in `bellHit`. Changes leave through `source_`: a finished bell drag in
// `endBellDrag`, and accessibility actions in `pick` and `nudge`, which both pass `actionable`
// first.
std::vector<std::pair<SweepTuneBell, QPointF>> ResponseGraph::sweepBells() const {
    std::vector<std::pair<SweepTuneBell, QPointF>> out;
    if (!frame_.sweeping) return out;
    const GraphScale s = scale();
    for (const SweepTuneBell& bell : frame_.bells) {
        // Kept inside the range shown, however far the bell's gain goes.
        QPointF at(s.x(bell.frequency), s.y(std::clamp(bell.gain, -s.top, s.top)));
        // The drag is matched by id, so the offset stays with its bell if the frame's bells change
        // order. It is added after the clamp above, which therefore does not bound it.
        if (bellDrag_ && bellDrag_->bell == bell.id) at += bellDrag_->by;
        out.emplace_back(bell, at);
    }
    return out;
}

// Walks the bells backwards, so where two overlap the later one in `frame_.bells` wins. A press 7
// across and 9 down from a bell is 11.4 away and hits; 9 and 9 is 12.7 and misses.
std::optional<std::int64_t> ResponseGraph::bellHit(QPointF at) const {
    const auto bells = sweepBells();
    // The 12-point circle grown by 6 points on every side.
    for (auto b = bells.rbegin(); b != bells.rend(); ++b)
        if (std::hypot(at.x() - b->second.x(), at.y() - b->second.y()) <= 12) return b->first.id;
    return std::nullopt;
}

// A drag must be in progress, as `bellDrag_` is read unchecked. It is copied before the reset
// because the rest still needs the press, the start and the id.
void ResponseGraph::endBellDrag(QPointF at) {
    const BellDrag drag = *bellDrag_;
    bellDrag_.reset();
    update();
    const QPointF translation = at - drag.press;
    // The drag has ended by now either way; a movement under 1 point counts as a click and edits
    // nothing.
    if (std::hypot(translation.x(), translation.y()) < 1 || !frame_.bellsMove) return;
    // Where the pointer let the bell go, from the bell's place at the press.
    const GraphScale s = scale();
    // `bellReach` has already limited the movement, but its result went through pixels, so the
    // values read back are clamped again in case rounding left them a hair outside.
    const QPointF to = drag.start + bellReach(drag.start, translation);
    const double frequency = std::clamp(s.frequency(to.x()), 20.0, frame_.bellTopHz);
    const double gain = std::clamp(s.level(to.y()), -12.0, 12.0);
    source_->editSweepBell(drag.bell, gain, frequency);
}

// Returns the part of the translation that keeps the bell in range, not a position. A bell at 9 dB
// pulled up by 8 dB gets a movement worth 3 dB, to 12. The axes are limited separately, so a bell
// held at its gain limit still slides sideways. `frame_.bellTopHz` must be at least 20 for the
// clamp to be valid.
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

// The held point decides first, then the last clicked one, and the open card only when neither is
// set. So a clicked band keeps the bands edited even while the tone card shows.
bool ResponseGraph::editingTone() const {
    if (frame_.handles.empty()) return false;
    if (graphPoints().held) return *graphPoints().held == PointKind::tone;
    if (graphPoints().clicked) return *graphPoints().clicked == PointKind::tone;
    return toneCard_;
}

// Another card and no card both count as not tone, so switching between those repaints nothing.
void ResponseGraph::showPlugin(std::optional<SoundCard> card) {
    const bool tone = card == SoundCard::tone;
    if (tone == toneCard_) return;
    toneCard_ = tone;
    update();
}

std::optional<ToneHandle> ResponseGraph::toneHit(QPointF at) const {
    const bool editing = editingTone();
    // Handles can stand 18 apart while the reach is 13, so a press 5.5 from one may be 12.5 from
    // the next. Looking at the cores first gives it to the nearer, whichever is later in the list.
    if (editing)
        if (const auto handle = toneWithin(at, ToneLayer::core)) return handle;
    return toneWithin(at, editing ? ToneLayer::reach : ToneLayer::resting);
}

std::optional<ToneHandle> ResponseGraph::toneWithin(QPointF at, ToneLayer layer) const {
    const auto handles = toneHandles();
    for (auto h = handles.rbegin(); h != handles.rend(); ++h) {
        // The resting test adds the two distances: 3 and 2 make 5 and hit, while 3 and 3 make 6
        // and miss although the press is only 4.2 away.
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
    // At most one of the two results is set, and both are empty on a miss. With tone edited, a
    // press 10 from a handle that also hits a band goes to the band, as only the inner 6 points
    // outrank it.
    if (editingTone()) {
        if (const auto handle = toneWithin(at, ToneLayer::core)) return {std::nullopt, handle};
        if (const auto band = bands.hit(at)) return {band, std::nullopt};
        return {std::nullopt, toneWithin(at, ToneLayer::reach)};
    }
    if (const auto band = bands.core(at)) return {band, std::nullopt};
    if (const auto handle = toneWithin(at, ToneLayer::resting)) return {std::nullopt, handle};
    return {bands.reached(at), std::nullopt};
}

// Accessibility.

std::vector<ResponseGraph::Point> ResponseGraph::points() const {
    // Each entry carries one identity, a bell id, a band index or a tone handle, and the naming
    // and value methods branch on which is set.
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

// Looks the point up in the current frame, so a bell that has gone or a band index past the
// preset's end gives an empty name instead of a bad read.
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
    // Bands are numbered by their place in `frame_.order`, from 1: with the order 2, 0, 1, band 0
    // is read as 2. A band absent from the order falls back to its index plus one.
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
        // The tilt is read from its setting, since `place` gives eight times the slope: 0.5 would
        // come out as 4.
        if (*point.tone == ToneHandle::tilt)
            return spoken(Format::db(frame_.tone.tilt.value_or(0), false, locale) + localized(" decibels per octave"), edited);
        const auto place = ToneHandles::place(*point.tone, frame_.tone);
        return spoken(Format::hz(place.hz, true, locale) + localized(" hertz, ") + Format::db(place.db, false, locale) +
                          localized(" decibels"),
                      edited);
    }
    if (!point.band || !frame_.preset || static_cast<std::size_t>(*point.band) >= frame_.preset->bands.size()) return {};
    const Band& band = frame_.preset->bands[static_cast<std::size_t>(*point.band)];
    // Adding 0.0 turns a negative zero into a plain zero before formatting. The edited state is
    // shared by all bands: they count as edited whenever tone does not.
    return spoken(Format::db(band.gain + 0.0, false, locale) + localized(" decibels"), !editingTone());
}

std::string ResponseGraph::accessibleSummary() const {
    if (!source_->enabled()) return {};
    const auto names = Curves::names(source_->pluginCurves());
    return names ? localized("Including ") + *names : std::string();
}

// Refuses while a band or tone drag runs, so an accessibility action cannot change settings under
// the pointer.
bool ResponseGraph::actionable() const { return source_->enabled() && source_->draft() && !band_.active() && !toneDrag_; }

// A tone point also records which handle was picked; a band goes on to the source as the
// selection. A bell matches neither branch and only causes a repaint.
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
    // Picking first makes the nudged point the edited one, so its value is then read out as being
    // edited.
    pick(point);
    if (point.band) nudgeBand(*point.band, up);
    // Absent settings start from a default `ToneSettings`. At the end of the range `nudged`
    // returns nothing and no write is made.
    if (point.tone)
        if (auto next = ToneHandles::nudged(*point.tone, source_->tone().value_or(ToneSettings{}), up)) source_->setTone(*next);
}

}  // namespace korvel::app::ui
