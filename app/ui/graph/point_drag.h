#pragma once
// The band points of the response graph: where a band's point sits (`BandPoints`), which
// point a location belongs to (`PointSpots`: a point within 6 pt always wins, then the
// wider reach, 15 pt around the selected band and 13.5 pt around the others, the later
// point in display order on top), and the arithmetic of dragging one (`PointDrag`):
// frequency sideways on a logarithmic track, gain up and down on a linear one, both
// pulled by detents, a quarter of the speed when fine. Plain values; main thread.

#include <optional>
#include <vector>

#include <QPointF>

#include "app/ui/graph/graph_scale.h"
#include "app/ui/kit/sliders/knob.h"
#include "app/wire/preset.h"

namespace korvel::app::ui {

namespace BandPoints {
inline constexpr double size = 11, selectedSize = 14, halo = 26, reachMargin = 8, restingSize = 8;
// Shapes without a gain (passes and notches) sit on the 0 dB line; a gain beyond the
// range sits on its edge, the whole point (as a selected one is drawn) inside the graph.
QPointF point(const Band& band, const GraphScale& scale);
bool hasGain(const Band& band);
// Undoes the magnet's cubic pull, so that a grip starts with its aim on the value.
double grip(double position, const std::vector<double>& marks);
}  // namespace BandPoints

struct PointSpots {
    static constexpr double wins = 6;
    struct Spot {
        int index = 0;
        QPointF at;
        bool selected = false;
    };
    std::vector<Spot> bands;  // in display order
    // The points rest (another kind is edited): only a direct hit, within `restingSize / 2`.
    bool resting = false;

    // The band whose point holds the location, or none.
    std::optional<int> hit(QPointF location) const;
    // The same in two steps, for a press weighed against the tone handles: an edited point
    // within `wins`, else within its reach (none while the points rest).
    std::optional<int> core(QPointF location) const;
    std::optional<int> reached(QPointF location) const;
};

struct PointDrag {
    static const Magnet::Track& frequencyTrack();  // 20 Hz … 20 kHz, octave centres
    static const Magnet::Track& gainTrack();       // −24 … +24 dB, 0 dB

    struct Axis {
        const Magnet::Track* track = nullptr;
        KnobMotion motion;
        double moved = 0;  // points travelled

        Axis(const Magnet::Track& track, double value, bool fine);
        // Moves by `distance` over a travel of `span` points; true on arriving at a detent.
        bool drag(double distance, double span, bool fine);
        double value() const;
    };

    std::optional<Axis> across, up;

    // A graphic preset's bands move only up and down; passes and notches only sideways.
    PointDrag(const Band& band, Kind kind, bool fine);
    // True when either axis arrived at a detent.
    bool drag(QPointF delta, const GraphScale& scale, bool fine);
    // Lets go: an axis that travelled 2 pt settles on a detent within 0.015 of its track.
    bool release();
    // The dragged values: whole hertz (a detent exactly), tenths of a decibel.
    std::optional<double> frequency() const;
    std::optional<double> gain() const;
};

// The next half-decibel step of a gain, within ±12 dB.
double nudgedGain(double gain, bool up);

}  // namespace korvel::app::ui
