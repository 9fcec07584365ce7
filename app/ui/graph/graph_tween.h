#pragma once
// How the response graph moves between states. `GraphTween`: band values gliding from the
// version of a preset the graph showed to the newer one the daemon sent (log-frequency
// for the frequency, straight lines for gain, width and Q), or frozen where they are while
// a drag holds them. `Ease::out` is the graph's 0.2 s ease-out cubic, shared by the band
// glide, the morph after a preset switch and the fade of the plugin curves. Plain values;
// times are the frame source's clock, in seconds.

#include <optional>
#include <vector>

#include "app/wire/preset.h"

namespace korvel::app::ui {

namespace Ease {
inline constexpr double length = 0.2;  // seconds
// 1 − (1 − p)³ with p the part of `length` gone since `start`, kept within 0…1.
double out(double start, double now);
// Whether a motion started at `start` still runs at `now`.
inline bool running(double start, double now) { return now - start < length; }
// a + (b − a)·k value by value; `b` alone when the lengths differ.
std::vector<double> blend(const std::vector<double>& a, const std::vector<double>& b, double k);
}  // namespace Ease

struct GraphTween {
    std::vector<Band> from, to;
    double start = 0;
    bool held = false;
    bool operator==(const GraphTween&) const = default;

    // The bands at `now`: a band whose shape is unchanged glides, any other (added, or of
    // another shape) shows its new values at once.
    std::vector<Band> value(double now) const;
    // Frozen at `now`.
    GraphTween holding(double now) const;
    // Let go at `now`: the frozen bands glide on to `to`.
    GraphTween released(double now) const;
    // A new tween to `to`, continuing from where `current` stands when it is still moving.
    static GraphTween retarget(const std::optional<GraphTween>& current, const std::vector<Band>& from,
                               const std::vector<Band>& to, double now);
};

}  // namespace korvel::app::ui
