/*
 * Computes the bands shown at a given time between two versions of a preset. Each step returns a
 * new `GraphTween` and leaves the old one as it was; `value` reads the result.
 */
#include "app/ui/graph/graph_tween.h"

#include <algorithm>
#include <cmath>

#include "eq-core/preset.h"

namespace korvel::app::ui {

double Ease::out(double start, double now) {
    const double p = std::clamp((now - start) / length, 0.0, 1.0);
    // Fast at first: halfway through, at 0.1 s, the result is already 0.875.
    return 1 - std::pow(1 - p, 3);
}

std::vector<double> Ease::blend(const std::vector<double>& a, const std::vector<double>& b, double k) {
    if (a.size() != b.size()) return b;
    std::vector<double> out(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) out[i] = a[i] + (b[i] - a[i]) * k;
    return out;
}

std::vector<Band> GraphTween::value(double now) const {
    if (held) return from;
    const double k = Ease::out(start, now);
    if (k >= 1) return to;
    // Starting from `to` means that fields not blended below take their new values at once. Bands
    // are paired by position, and surplus ones in `from` vanish.
    std::vector<Band> out = to;
    for (std::size_t i = 0; i < out.size() && i < from.size(); ++i) {
        const Band& a = from[i];
        const Band& b = to[i];
        if (a.type != b.type) continue;
        Band& m = out[i];
        // Equal ratios in equal steps: from 100 to 400 Hz, k = 0.5 gives 200 Hz.
        if (a.frequency > 0 && b.frequency > 0) m.frequency = a.frequency * std::pow(b.frequency / a.frequency, k);
        m.gain = a.gain + (b.gain - a.gain) * k;
        m.bandwidth = a.bandwidth + (b.bandwidth - a.bandwidth) * k;
        if (b.q) {
            // A band that had no Q starts from the one its bandwidth implies.
            const double q0 = a.q.value_or(eq::bandwidth_to_q(a.bandwidth));
            m.q = q0 + (*b.q - q0) * k;
        }
    }
    return out;
}

GraphTween GraphTween::holding(double now) const {
    if (held) return *this;
    return GraphTween{value(now), to, now, true};
}

// Expects a held tween: on a running one `from` is still the old beginning, so the bands would
// jump back.
GraphTween GraphTween::released(double now) const { return GraphTween{from, to, now, false}; }

GraphTween GraphTween::retarget(const std::optional<GraphTween>& current, const std::vector<Band>& from,
                                const std::vector<Band>& to, double now) {
    std::vector<Band> start = from;
    if (current) {
        if (current->held)
            start = current->from;
        else if (Ease::running(current->start, now))
            start = current->value(now);
    }
    return GraphTween{std::move(start), to, now, false};
}

}  // namespace korvel::app::ui
