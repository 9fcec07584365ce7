#include "app/ui/graph/graph_scale.h"

#include <algorithm>
#include <cmath>

#include "app/store/curves.h"

namespace korvel::app::ui {

double GraphScale::x(double hz) const { return std::log10(hz / 20.0) / 3.0 * size.width(); }

double GraphScale::frequency(double at) const { return 20.0 * std::pow(1000.0, at / size.width()); }

double GraphScale::y(double db) const {
    const double shown = std::clamp(db, -2 * top, 2 * top);
    return (top - shown) / (2 * top) * size.height();
}

double GraphScale::level(double at) const { return top - at / size.height() * 2 * top; }

QPainterPath GraphScale::path(const std::vector<double>& curve) const {
    QPainterPath out;
    const auto& grid = Curves::frequencies();
    const std::size_t n = std::min(grid.size(), curve.size());
    for (std::size_t j = 0; j < n; ++j) {
        const QPointF p(x(grid[j]), y(curve[j]));
        if (j == 0)
            out.moveTo(p);
        else
            out.lineTo(p);
    }
    return out;
}

QPainterPath GraphScale::between(const std::vector<double>& a, const std::vector<double>& b) const {
    QPainterPath out = path(a);
    const auto& grid = Curves::frequencies();
    const std::size_t n = std::min(grid.size(), b.size());
    for (std::size_t j = n; j-- > 0;) out.lineTo(x(grid[j]), y(b[j]));
    out.closeSubpath();
    return out;
}

QPainterPath GraphScale::area(const std::vector<double>& curve) const {
    QPainterPath out = path(curve);
    if (out.isEmpty()) return out;
    out.lineTo(size.width(), size.height() / 2);
    out.lineTo(0, size.height() / 2);
    out.closeSubpath();
    return out;
}

namespace GraphRange {

namespace {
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
    double most = 0;
    for (const Band& band : preset.bands)
        if (shapes(band)) most = std::max(most, std::abs(band.gain));
    for (int c = 0; c < 2; ++c) {
        std::vector<double> sum(static_cast<std::size_t>(responsePoints), 0.0);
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
    if (d >= settling) return target;
    const double t = std::max(d, 0.0);
    return target + std::exp(-omega * t) * (offset + (velocity + omega * offset) * t);
}

void Glide::retarget(double to, double now, bool animated) {
    double current = to, speed = 0;
    if (animated) {
        const double d = now - start;
        if (d < settling) {
            const double t = std::max(d, 0.0);
            const double m = omega * offset + velocity;
            current = target + std::exp(-omega * t) * (m * t + offset);
            speed = std::exp(-omega * t) * (velocity - omega * m * t);
        } else {
            current = target;
        }
    }
    target = to;
    start = now;
    offset = current - to;
    velocity = speed;
}

const std::vector<Region>& Region::all() {
    static const std::vector<Region> regions = {{"Sub", 20, 60},          {"Bass", 60, 200},      {"Low Mids", 200, 500},
                                                {"Mids", 500, 2000},      {"Presence", 2000, 5000}, {"Highs", 5000, 10000},
                                                {"Air", 10000, 20000}};
    return regions;
}

const Region& Region::containing(double hz) {
    const auto& regions = all();
    const Region* found = &regions.front();
    for (const Region& r : regions)
        if (r.low <= hz) found = &r;
    return *found;
}

}  // namespace korvel::app::ui
