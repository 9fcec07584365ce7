#pragma once
// The arithmetic every drawing and hit test of the response graph shares: the mapping of
// frequency and level to points (`GraphScale`), the dB range a preset needs
// (`GraphRange`), the critically damped glide of that range (`Glide`) and the seven named
// regions of the audible range (`Region`). Plain values; any thread.

#include <algorithm>
#include <string>
#include <vector>

#include <QPainterPath>
#include <QPointF>
#include <QSizeF>

#include "app/store/regions.h"
#include "app/wire/preset.h"

namespace korvel::app::ui {

struct GraphScale {
    QSizeF size;
    double top = 12;  // dB at the top edge; the bottom edge is its negative

    // 20 Hz at 0, 20 kHz at the width, logarithmically.
    double x(double hz) const;
    double frequency(double x) const;
    // The top at 0, 0 dB at half the height; levels beyond twice the top are drawn there.
    double y(double db) const;
    double level(double y) const;
    // A curve on the response grid as a line through its points.
    QPainterPath path(const std::vector<double>& curve) const;
    // The closed region between two curves (the first left to right, the second back).
    QPainterPath between(const std::vector<double>& a, const std::vector<double>& b) const;
    // The curve's path closed to the 0 dB line.
    QPainterPath area(const std::vector<double>& curve) const;

    // The grid points [first, last) of a curve that stand off the 0 dB line by more than
    // `within` pixels, with one more either side; empty (first == last) when none does.
    // A band's curve is flat over most of the range, and what lies within a twentieth of
    // a pixel of the line draws the same as the line: its path and area may stop there.
    struct Span {
        std::size_t first = 0, last = 0;
        bool empty() const { return first >= last; }
    };
    Span standing(const std::vector<double>& curve, double within = 0.05) const;
    QPainterPath path(const std::vector<double>& curve, Span span) const;
    QPainterPath area(const std::vector<double>& curve, Span span) const;
    QPainterPath between(const std::vector<double>& a, const std::vector<double>& b, Span span) const;
    // The curve's line with its flat ends drawn straight along the 0 dB line.
    QPainterPath line(const std::vector<double>& curve) const;

    // A part of the graph redrawn alone needs only the stretch of each curve that crosses
    // it. `within`: the grid points [first, last) whose segments reach between `left` and
    // `right` (the point at or before `left` to the point at or after `right`). `line`:
    // the curve's line cut the same way at its own points, so that every segment crossing
    // the stretch is the whole line's.
    Span within(double left, double right) const;
    QPainterPath line(const std::vector<double>& curve, double left, double right) const;
    static Span common(Span a, Span b) { return {std::max(a.first, b.first), std::min(a.last, b.last)}; }
};

namespace GraphRange {
// The largest level the preset reaches: the largest gain of a band that has one (bypassed
// ones too), and the largest level of each channel's audible bands plus its plugin curve.
double peak(const Preset& preset, const std::vector<std::vector<double>>& bandCurves,
            const std::vector<std::vector<double>>* plugins = nullptr);
// The top for a peak: 12 dB up to a 7.5 dB peak, 24 dB from 23.5 dB, smooth between.
double top(double peak);
}  // namespace GraphRange

// A number moving towards its target without overshoot, settled after 0.477 s.
struct Glide {
    static constexpr double omega = 20.943951023931955;  // 2π / 0.3 s
    static constexpr double settling = 0.477464829275686;  // 10 / omega

    double target = 12, start = 0, offset = 0, velocity = 0;

    double value(double now) const;
    bool moving(double now) const { return now - start < settling && (offset != 0 || velocity != 0); }
    void retarget(double to, double now, bool animated);
};

}  // namespace korvel::app::ui
