#pragma once
// `BandDrag`: a band point's drag on the response graph, from the press to the release.
// The press takes the band's grip and holds the draft for the graph; each move steers the
// point's arithmetic (`PointDrag`), and the step it makes is applied once a display frame,
// as one edit of the drag the source holds, on a frame it asks of the graph's frame
// source. A redraw asked for while a step waits is owed and drawn with that step. The
// release applies the last step and lets the detents settle; then the draft's order and
// hold are handed back. Main thread only.

#include <cstdint>
#include <optional>
#include <vector>

#include <QPointF>
#include <QRegion>

#include "app/store/sources/editor_source.h"
#include "app/ui/graph/graph_scale.h"
#include "app/ui/graph/point_drag.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/wire/preset.h"

class QWidget;

namespace korvel::app::ui {

class BandDrag {
public:
    // `graph`: where the steps' frames and redraws go, and the drag's owner to the source.
    BandDrag(QWidget& graph, HeldView<GraphView>& source) : graph_(graph), source_(source) {}

    // Starts a drag of the draft's `band` pressed at `at`, `fine` when Shift is held at the
    // press (the grip then takes the band's own value, not a detent's pull); false when the
    // draft has no such band.
    bool start(int band, QPointF at, bool fine);
    bool active() const { return run_.has_value(); }
    // The pointer moved to `at` (`fine`: a quarter of the speed).
    void move(QPointF at, bool fine, const GraphScale& scale);
    // The pointer is up, or the drag is ended from outside: the last step is applied and
    // the detents settle. `handBack` then gives back the draft's order and hold.
    void release();
    void handBack();

    // The band dragged, and what the sound was at the press (its first channel's total),
    // for the tint of the curve; the switches and bands at the press tell whether it still
    // applies.
    int band() const { return run_->band; }
    const std::vector<double>& before() const { return run_->before; }
    bool tints(std::optional<int> selected, std::int64_t switches, std::size_t bands) const {
        return run_ && selected == run_->band && switches == run_->switches && bands == run_->bands;
    }

    // Whether a step waits for its frame: a redraw asked for now is owed to it.
    bool waiting() const { return frames_.active(); }
    void owe(const QRegion& region) { owed_ += region; }
    // Whether a step was applied since the last call: the next read follows it.
    bool takeApplied() { return std::exchange(applied_, false); }

private:
    void apply();
    const void* owner() const { return &graph_; }

    struct Run {
        int band = 0;
        Band grip;
        PointDrag drag;
        QPointF press;
        QPointF last;
        std::optional<EditTarget> target;
        std::vector<double> before;  // the total at the press, tinted against
        std::int64_t switches = 0;
        std::size_t bands = 0;
    };
    QWidget& graph_;
    HeldView<GraphView>& source_;
    std::optional<Run> run_;
    bool pending_ = false;  // a moved drag waits for its frame
    QRegion owed_;          // what is to be redrawn with that frame
    bool applied_ = false;  // a step was applied and its redraw not yet asked for
    FrameSource::Subscription frames_;
};

}  // namespace korvel::app::ui
