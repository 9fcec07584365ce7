/*
 * Turns the user's marks into draft commands and works out what the Mark button does next. The
 * draft in the session's state decides where a mark goes, and nothing here alters that draft: each
 * method copies what it needs and sends a command through the view's draft request. A mark that
 * finds the lane taken is queued in the session, whose drain calls mark again later. The one value
 * kept here is the chosen kind, peak by default.
 */
#include "app/store/domains/sweep_tune_marker.h"

#include <algorithm>
#include <optional>

#include "app/client/app_message.h"
#include "app/store/domains/sweep_tune_lane.h"

namespace korvel::app {

namespace {

// The marks of one drafted fix; none when the fix is not in the draft or has no marks.
std::optional<SweepTuneMarks> marksOf(const std::optional<SweepTuneState>& state, std::int64_t bell) {
    // The result is a copy, so callers can change a mark and send the whole set without touching
    // the state.
    if (!state || !state->draft) return std::nullopt;
    const auto& bells = state->draft->bells;
    auto it = std::find_if(bells.begin(), bells.end(), [&](const SweepTuneBell& b) { return b.id == bell; });
    if (it == bells.end() || !it->marks) return std::nullopt;
    return *it->marks;
}

}  // namespace

void SweepTuneMarker::setMarkKind(SweepTuneKind kind) {
    markKind_ = kind;
    session_.changed();
}

// Order is start, top, end. A pending fix of the other kind, or one with all three set, leads back
// to start: with start and top marked as a peak, a peak gets end and a dip gets start.
SweepTunePoint SweepTuneMarker::nextPoint(SweepTuneKind kind) const {
    const auto& state = session_.state();
    if (!state || !state->draft || !state->draft->pending) return SweepTunePoint::start;
    const SweepTunePending& p = *state->draft->pending;
    if (p.kind != kind || !p.start) return SweepTunePoint::start;
    if (!p.top) return SweepTunePoint::top;
    if (!p.end) return SweepTunePoint::end;
    return SweepTunePoint::start;
}

// The tone can be read unchecked because isSweeping is true only when there is a state with a
// tone.
double SweepTuneMarker::markHz() const {
    return session_.view().isSweeping() ? session_.state()->tone->frequencyHz : session_.frequency();
}

std::string SweepTuneMarker::markLabel() const {
    switch (nextPoint(markKind_)) {
    case SweepTunePoint::start: return localized("Mark where it starts");
    case SweepTunePoint::top:
        return markKind_ == SweepTuneKind::peak ? localized("Mark where it's loudest") : localized("Mark where it's quietest");
    case SweepTunePoint::end: return localized("Mark where it ends");
    }
    return {};
}

std::vector<std::pair<std::int64_t, std::int64_t>> SweepTuneMarker::mergeCandidates() const {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    const auto& state = session_.state();
    if (!state || !state->draft) return out;
    const auto& bells = state->draft->bells;
    // The inner loop starts after i, so a pair is listed once, in draft order, and no bell is
    // paired with itself.
    for (std::size_t i = 0; i < bells.size(); ++i)
        for (std::size_t j = i + 1; j < bells.size(); ++j) {
            const SweepTuneBell& a = bells[i];
            const SweepTuneBell& b = bells[j];
            if (!a.marks || !b.marks || a.kind != b.kind || (a.gain < 0) != (b.gain < 0)) continue;
            // Ranges that only touch do not count: 100 to 200 overlaps 180 to 300, but not 200 to
            // 300.
            if (b.marks->end > a.marks->start && a.marks->end > b.marks->start) out.emplace_back(a.id, b.id);
        }
    return out;
}

Task<SweepTuneMarker::Reply> SweepTuneMarker::mark(SweepTunePoint point, SweepTuneKind kind, double hz, Lane in) {
    if (!session_.laneTaken() || session_.inLane(in))
        co_return co_await session_.view().draft(SweepTuneCommand::markAt(kind, point, hz),
                                          SweepTuneView::Control::mark, in);
    // The point is not queued: the draft may change before the lane is free, so drain asks
    // nextPoint again.
    session_.queueMark(kind, hz);
    co_return Reply::discarded();
}

Task<SweepTuneMarker::Reply> SweepTuneMarker::markNext(Lane in) {
    const SweepTuneKind kind = markKind_;
    const SweepTunePoint point = nextPoint(kind);
    co_return co_await mark(point, kind, markHz(), in);
}

Task<SweepTuneMarker::Reply> SweepTuneMarker::setMark(std::int64_t bell, SweepTunePoint point, Lane in) {
    std::optional<SweepTuneMarks> marks = marksOf(session_.state(), bell);
    if (!marks) co_return Reply::discarded();
    // Read before the request can wait for the lane, so the mark gets the frequency at this
    // moment, not at sending.
    const double hz = markHz();
    if (point == SweepTunePoint::start) marks->start = hz;
    if (point == SweepTunePoint::top) marks->top = hz;
    if (point == SweepTunePoint::end) marks->end = hz;
    co_return co_await session_.view().draft(SweepTuneCommand::editMarks(bell, *marks),
                                      SweepTuneView::Control::draft, in);
}

Task<SweepTuneMarker::Reply> SweepTuneMarker::removeTop(std::int64_t bell, Lane in) {
    std::optional<SweepTuneMarks> marks = marksOf(session_.state(), bell);
    if (!marks) co_return Reply::discarded();
    marks->top.reset();
    co_return co_await session_.view().draft(SweepTuneCommand::editMarks(bell, *marks),
                                      SweepTuneView::Control::draft, in);
}

Task<SweepTuneMarker::Reply> SweepTuneMarker::acceptMerge(Lane in) {
    const auto& state = session_.state();
    // The offer may have gone from the state by now; without exactly two bells the indexes below
    // would be invalid.
    if (!state || !state->merge || state->merge->bells.size() != 2) co_return Reply::discarded();
    co_return co_await session_.view().draft(SweepTuneCommand::mergeOf(state->merge->bells[0], state->merge->bells[1], true),
                                      SweepTuneView::Control::draft, in);
}

void SweepTuneMarker::editBell(std::int64_t bell, double gain, double frequency) {
    // The lambda captures nothing: its coroutine outlives the closure, so the view and the command
    // travel as parameters, which the coroutine keeps itself.
    auto editing = [](SweepTuneView* self, SweepTuneCommand command) -> Task<void> {
        co_await self->draft(std::move(command), SweepTuneView::Control::draft);
    };
    session_.spawnHere(editing(&session_.view(), SweepTuneCommand::edit(bell, gain, frequency, std::nullopt)));
}

}  // namespace korvel::app
