/*
 * Places band points inside the graph, finds the point under a location, and turns pointer travel
 * into new frequency and gain values. A PointDrag takes its start from the band at the press and
 * holds up to two independent axes. Deltas enter through drag(), release() lets the axes settle,
 * and frequency() and gain() read the result.
 */
#include "app/ui/graph/point_drag.h"

#include <algorithm>
#include <cmath>

namespace korvel::app::ui {

namespace BandPoints {

bool hasGain(const Band& band) {
    const auto f = band.filter();
    return f == FilterType::peak || f == FilterType::lowShelf || f == FilterType::highShelf;
}

// The width spans three decades, so 200 Hz lands at a third of it. With a top of 12 and a height
// of 240, +6 dB lands at y = 240 · 6 / 24 = 60.
QPointF point(const Band& band, const GraphScale& scale) {
    const double g = hasGain(band) ? band.gain : 0;
    const double t = scale.top;
    const double w = scale.size.width(), h = scale.size.height();
    const QPointF at{w * std::log10(band.frequency / 20) / 3, h * (t - std::clamp(g, -t, t)) / (2 * t)};
    // The whole point stays inside the graph, however short: one near an edge (a gain at
    // or past the range's end, a band at 20 Hz or 20 kHz) rests against it from inside,
    // a selected point's shadow (three quarters of a point wider, half a point lower) too.
    const double r = selectedSize / 2 + 1.25;
    // Under 16.5 points of length the bounds would cross, which std::clamp does not allow, so the
    // point takes the middle.
    auto inside = [r](double v, double length) { return length >= 2 * r ? std::clamp(v, r, length - r) : length / 2; };
    return {inside(at.x(), w), inside(at.y(), h)};
}

double grip(double x, const std::vector<double>& marks) {
    if (marks.empty()) return x;
    double m = marks.front();
    for (double e : marks)
        if (std::abs(e - x) < std::abs(m - x)) m = e;
    const double c = x - m;
    const double r = Magnet::room(m, c, marks);
    // With a mark at 0.5 and a room of 0.008, x = 0.501 gives 0.5 + 0.008 · cbrt(0.125) = 0.504.
    // Outside the room x stays.
    if (c != 0 && r > std::abs(c)) return m + std::copysign(r * std::cbrt(std::abs(c) / r), c);
    return x;
}

}  // namespace BandPoints

std::optional<int> PointSpots::hit(QPointF p) const {
    if (resting) {
        auto distance = [&](const Spot& s) { return std::hypot(p.x() - s.at.x(), p.y() - s.at.y()); };
        for (auto s = bands.rbegin(); s != bands.rend(); ++s)
            if (distance(*s) <= BandPoints::restingSize / 2) return s->index;
        return std::nullopt;
    }
    // The close pass covers all bands before the wide one: 5 points from an earlier band and 10
    // from a later one, the earlier wins.
    if (const auto band = core(p)) return band;
    return reached(p);
}

std::optional<int> PointSpots::core(QPointF p) const {
    if (resting) return std::nullopt;
    for (auto s = bands.rbegin(); s != bands.rend(); ++s)
        if (std::hypot(p.x() - s->at.x(), p.y() - s->at.y()) <= wins) return s->index;
    return std::nullopt;
}

std::optional<int> PointSpots::reached(QPointF p) const {
    if (resting) return std::nullopt;
    for (auto s = bands.rbegin(); s != bands.rend(); ++s) {
        const double reach = (s->selected ? BandPoints::selectedSize : BandPoints::size) / 2 + BandPoints::reachMargin;
        if (std::hypot(p.x() - s->at.x(), p.y() - s->at.y()) <= reach) return s->index;
    }
    return std::nullopt;
}

const Magnet::Track& PointDrag::frequencyTrack() {
    static const Magnet::Track track(20, 20000, SliderScale::log, {32, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000});
    return track;
}

const Magnet::Track& PointDrag::gainTrack() {
    static const Magnet::Track track(-24, 24, SliderScale::linear, {0});
    return track;
}

PointDrag::Axis::Axis(const Magnet::Track& t, double value, bool fine) : track(&t) {
    const double p = t.position(value);
    motion = KnobMotion(p, t.marks);
    // Without the grip, a press near a detent would already shift the value towards it.
    motion.pointer = fine ? p : BandPoints::grip(p, t.marks);
    motion.target = Magnet::aim(motion.pointer, t.marks, fine);
    motion.held = true;
    motion.fine = fine;
    motion.moved = true;
}

bool PointDrag::Axis::drag(double distance, double span, bool fine) {
    if (distance == 0) return false;
    moved += std::abs(distance);
    motion.drag(distance / span, fine);
    return motion.step(0, true);
}

double PointDrag::Axis::value() const {
    // A target on a mark yields the detent itself, free of conversion error, because frequency()
    // looks it up by exact equality.
    for (std::size_t i = 0; i < track->marks.size(); ++i)
        if (track->marks[i] == motion.target) return track->detents[i];
    return track->value(motion.target);
}

PointDrag::PointDrag(const Band& band, Kind kind, bool fine) {
    if (kind == Kind::parametric) across.emplace(frequencyTrack(), band.frequency, fine);
    if (BandPoints::hasGain(band)) up.emplace(gainTrack(), band.gain, fine);
}

bool PointDrag::drag(QPointF delta, const GraphScale& scale, bool fine) {
    bool ticked = false;
    if (across) ticked |= across->drag(delta.x(), scale.size.width(), fine);
    // The track covers 48 dB, the graph 2 · top over its height, so the point keeps pace with the
    // pointer: top 12 and height 200 give a span of 400. Upward travel is negative y.
    if (up) ticked |= up->drag(-delta.y(), 24 * scale.size.height() / scale.top, fine);
    return ticked;
}

bool PointDrag::release() {
    bool ticked = false;
    // Each axis is judged by its own travel, so a sideways drag with 1 point of vertical jitter
    // does not settle the gain.
    for (auto* axis : {&across, &up})
        if (*axis && (*axis)->moved >= 2) {
            (*axis)->motion.release();
            ticked |= (*axis)->motion.step(0, true);
        }
    return ticked;
}

std::optional<double> PointDrag::frequency() const {
    // No value before any travel, so a press alone does not round a stored 440.5 Hz.
    if (!across || !(across->moved > 0)) return std::nullopt;
    const double v = across->value();
    if (std::ranges::find(across->track->detents, v) != across->track->detents.end()) return v;
    return std::round(v);
}

std::optional<double> PointDrag::gain() const {
    if (!up || !(up->moved > 0)) return std::nullopt;
    return std::round(up->value() * 10) / 10;
}

double nudgedGain(double gain, bool up) {
    double g = gain * 2;
    // Removes floating-point noise: 2.9999999 would otherwise step up only to 3, where it already
    // stands.
    if (std::abs(g - std::round(g)) < 1e-6) g = std::round(g);
    // Counts in half decibels, strictly past the current value: 1.3 dB is 2.6, so up gives 1.5 and
    // down 1.0.
    const double next = (up ? std::floor(g) + 1 : std::ceil(g) - 1) * 0.5;
    return std::clamp(std::round(next * 10) / 10, -12.0, 12.0);
}

}  // namespace korvel::app::ui
