/*
 * Turns curves sampled on the `Curves::frequencies()` grid into painter paths, and works out the
 * dB range and its glide. `x` and `y` place the points of each path, while `standing` and `within`
 * pick index spans that let a caller build only part of a curve. The grid and a curve may differ
 * in length, so loops stop at the shorter one. `GraphRange::peak` reduces a preset to one level
 * and `GraphRange::top` turns such a level into a range. `Glide` keeps no clock: callers pass the
 * time in seconds to each call.
 */
#include "app/ui/graph/graph_scale.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/store/curves.h"

namespace korvel::app::ui {

double GraphScale::x(double hz) const { return std::log10(hz / 20.0) / 3.0 * size.width(); }

// The inverse of `x`: half the width gives 20·√1000, about 632 Hz.
double GraphScale::frequency(double at) const { return 20.0 * std::pow(1000.0, at / size.width()); }

double GraphScale::y(double db) const {
    // Without the clamp a steep cut would send points arbitrarily far off; with it they stay
    // within half a height beyond either edge. `top` must be above zero, as it divides.
    const double shown = std::clamp(db, -2 * top, 2 * top);
    return (top - shown) / (2 * top) * size.height();
}

double GraphScale::level(double at) const { return top - at / size.height() * 2 * top; }

QPainterPath GraphScale::path(const std::vector<double>& curve) const {
    return path(curve, Span{0, std::min(Curves::frequencies().size(), curve.size())});
}

QPainterPath GraphScale::path(const std::vector<double>& curve, Span span) const {
    QPainterPath out;
    const auto& grid = Curves::frequencies();
    const std::size_t n = std::min({grid.size(), curve.size(), span.last});
    // Covers an empty span and an empty curve, and keeps the subtraction below from wrapping
    // round.
    if (span.first >= n) return out;
    out.reserve(static_cast<int>(n - span.first) + 3);
    out.moveTo(x(grid[span.first]), y(curve[span.first]));
    for (std::size_t j = span.first + 1; j < n; ++j) out.lineTo(x(grid[j]), y(curve[j]));
    return out;
}

namespace {

// The polyline through `points` (ascending x) from the last point at or before `left` to the
// first at or after `right`.
QPainterPath polyline(const std::vector<QPointF>& points, double left, double right) {
    QPainterPath out;
    if (points.empty()) return out;
    // Both trims leave at least two points when there are two, so a segment remains to draw. With
    // infinite limits neither loop moves and the whole line is kept.
    std::size_t first = 0, last = points.size();
    while (first + 1 < last && points[first + 1].x() <= left) ++first;
    while (last > first + 2 && points[last - 2].x() >= right) --last;
    out.reserve(static_cast<int>(last - first));
    out.moveTo(points[first]);
    for (std::size_t j = first + 1; j < last; ++j) out.lineTo(points[j]);
    return out;
}

}  // namespace

QPainterPath GraphScale::line(const std::vector<double>& curve) const {
    return line(curve, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
}

QPainterPath GraphScale::line(const std::vector<double>& curve, double left, double right) const {
    const auto& grid = Curves::frequencies();
    const std::size_t n = std::min(grid.size(), curve.size());
    if (n == 0) return {};
    // A flat run becomes a single segment instead of one per grid point. The span's outer points
    // lie within a twentieth of a pixel of the line, so the join does not show.
    const Span span = standing(curve);
    const double zero = y(0);
    // The line starts at the flat run's left end or at the first standing point, and ends
    // at the last standing point or the flat run's right end.
    std::vector<QPointF> points;
    if (span.empty()) {
        points = {QPointF(x(grid.front()), zero), QPointF(x(grid[n - 1]), zero)};
    } else {
        points.reserve(span.last - span.first + 2);
        if (span.first > 0) points.emplace_back(x(grid.front()), zero);
        for (std::size_t j = span.first; j < span.last; ++j) points.emplace_back(x(grid[j]), y(curve[j]));
        if (span.last < n) points.emplace_back(x(grid[n - 1]), zero);
    }
    return polyline(points, left, right);
}

// Points are dropped whole and never cut at `left` or `right`, so the remaining segments keep
// their slope. At least two points stay, even for a stretch off the grid.
GraphScale::Span GraphScale::within(double left, double right) const {
    const auto& grid = Curves::frequencies();
    Span out{0, grid.size()};
    while (out.first + 1 < out.last && x(grid[out.first + 1]) <= left) ++out.first;
    while (out.last > out.first + 2 && x(grid[out.last - 2]) >= right) --out.last;
    return out;
}

GraphScale::Span GraphScale::standing(const std::vector<double>& curve, double within) const {
    const auto& grid = Curves::frequencies();
    const std::size_t n = std::min(grid.size(), curve.size());
    const double zero = y(0);
    // A value that is not a number stands off: it is drawn as it comes.
    auto off = [&](std::size_t j) { return !(std::abs(y(curve[j]) - zero) <= within); };
    std::size_t first = 0;
    while (first < n && !off(first)) ++first;
    if (first == n) return {};
    std::size_t last = n;
    while (last > first && !off(last - 1)) --last;
    // Widened by one point each side so that the path starts and ends on the line: if points 10 to
    // 14 stand off, the result is {9, 16}, which is points 9 to 15.
    return {first == 0 ? 0 : first - 1, std::min(n, last + 1)};
}

QPainterPath GraphScale::area(const std::vector<double>& curve, Span span) const {
    QPainterPath out = path(curve, span);
    if (out.isEmpty()) return out;
    const auto& grid = Curves::frequencies();
    // The path is not empty here, so the minimum is at least 1 and the subtraction cannot wrap.
    // Half the height, used below, is `y(0)`.
    const std::size_t last = std::min({grid.size(), curve.size(), span.last}) - 1;
    out.lineTo(x(grid[last]), size.height() / 2);
    out.lineTo(x(grid[span.first]), size.height() / 2);
    out.closeSubpath();
    return out;
}

QPainterPath GraphScale::between(const std::vector<double>& a, const std::vector<double>& b) const {
    return between(a, b, Span{0, Curves::frequencies().size()});
}

QPainterPath GraphScale::between(const std::vector<double>& a, const std::vector<double>& b, Span span) const {
    QPainterPath out = path(a, span);
    const auto& grid = Curves::frequencies();
    const std::size_t n = std::min({grid.size(), b.size(), span.last});
    // The index is unsigned, so it is compared before it is lowered: the body sees n − 1 down to
    // `span.first` and stops cleanly when that is 0.
    for (std::size_t j = n; j-- > span.first;) out.lineTo(x(grid[j]), y(b[j]));
    out.closeSubpath();
    return out;
}

QPainterPath GraphScale::area(const std::vector<double>& curve) const {
    return area(curve, Span{0, std::min(Curves::frequencies().size(), curve.size())});
}

namespace GraphRange {

namespace {
// For these three types `peak` leaves out both the gain and the curve, so their deep cuts do not
// widen the range.
bool shapes(const Band& band) {
    const auto f = band.filter();
    return f != FilterType::lowPass && f != FilterType::highPass && f != FilterType::notch;
}
bool appliesTo(const Band& band, int channel) {
    if (!band.channels) return true;
    return std::ranges::find(*band.channels, channel) != band.channels->end();
}
}  // namespace

double peak(const Preset& preset, const std::vector<std::vector<double>>& bandCurves,
            const std::vector<std::vector<double>>* plugins) {
    // Gains count apart from the sums below, so bypassing a band does not shrink the range. Sums
    // matter because bands overlap: two of +6 dB at one frequency reach 12.
    double most = 0;
    for (const Band& band : preset.bands)
        if (shapes(band)) most = std::max(most, std::abs(band.gain));
    for (int c = 0; c < 2; ++c) {
        std::vector<double> sum(static_cast<std::size_t>(responsePoints), 0.0);
        // The plugin curve is the starting sum, so its length replaces `responsePoints` and bounds
        // the additions below.
        if (plugins && static_cast<int>(plugins->size()) > c) sum = (*plugins)[static_cast<std::size_t>(c)];
        for (std::size_t i = 0; i < preset.bands.size() && i < bandCurves.size(); ++i) {
            const Band& band = preset.bands[i];
            if (band.bypass || !shapes(band) || !appliesTo(band, c)) continue;
            for (std::size_t j = 0; j < sum.size() && j < bandCurves[i].size(); ++j) sum[j] += bandCurves[i][j];
        }
        for (double v : sum)
            if (std::isfinite(v)) most = std::max(most, std::abs(v));
    }
    return most;
}

// Adds 2.5 dB of headroom, then rounds both corners with parabolas that meet the straight part in
// value and slope. A peak of 9.5 gives b = 12, c = 2 and a top of 12.5; a peak of 21.5 gives e =
// 24, x = 2 and a top of 23.5.
double top(double peak) {
    const double b = std::abs(peak) + 2.5;
    const double c = b - 10;
    const double e = c <= 0 ? 12 : c >= 4 ? b : 12 + c * c / 8;
    const double x = 26 - e;
    return x <= 0 ? 24 : x >= 4 ? e : 24 - x * x / 8;
}

}  // namespace GraphRange

double Glide::value(double now) const {
    const double d = now - start;
    // The exponential never quite reaches zero, so the end is cut to the exact target. From rest,
    // about 0.05 % of the offset is left by then.
    if (d >= settling) return target;
    const double t = std::max(d, 0.0);
    return target + std::exp(-omega * t) * (offset + (velocity + omega * offset) * t);
}

// Starts a new glide from the present value and speed, so a change of target midway shows no jump
// or kink. Without animation the offset and speed become zero and `moving` is false at once.
void Glide::retarget(double to, double now, bool animated) {
    double current = to, speed = 0;
    if (animated) {
        const double d = now - start;
        if (d < settling) {
            const double t = std::max(d, 0.0);
            const double m = omega * offset + velocity;
            current = target + std::exp(-omega * t) * (m * t + offset);
            // The derivative of the line above, with m − omega · offset reduced to `velocity`.
            speed = std::exp(-omega * t) * (velocity - omega * m * t);
        } else {
            current = target;
        }
    }
    // The old motion is read in full above before its fields are overwritten. Going from a resting
    // 12 to 24 stores an offset of −12.
    target = to;
    start = now;
    offset = current - to;
    velocity = speed;
}

}  // namespace korvel::app::ui
