/*
 * Turns pointer moves on a band point into edits of the draft, at most one step per frame. `start`
 * records the band as pressed and takes the source's holds, `move` feeds the point's arithmetic
 * and marks a step pending, and `apply` writes it from the frame callback or from `release`.
 * `handBack` comes after `release`, so the last edit is made while the draft is still held.
 */
#include "app/ui/graph/band_drag.h"

#include <cmath>
#include <utility>

#include <QWidget>

#include "app/store/curves.h"

namespace korvel::app::ui {

bool BandDrag::start(int band, QPointF at, bool fine) {
    const auto draft = source_->draft();
    if (!draft || band < 0 || static_cast<std::size_t>(band) >= draft->bands.size()) return false;
    const Band& b = draft->bands[static_cast<std::size_t>(band)];
    Run run{band, b, PointDrag(b, draft->kind, fine), at, {}, EditTarget{draft->id, source_->sessionStarts()}, {}, 0, 0};
    run.before = Curves::preset(*draft, source_->sampleRate(), source_->matched()).channels.front();
    run.switches = source_->switchCount();
    run.bands = draft->bands.size();
    run_ = std::move(run);
    pending_ = false;
    source_->holdOrder(source_->bandOrder());
    source_->holdForDrag(band, owner());
    source_->selectBand(band);
    return true;
}

void BandDrag::move(QPointF at, bool fine, const GraphScale& scale) {
    if (!run_ || !source_->dragLive(owner(), false)) return;
    const QPointF translation = at - run_->press;
    // Distance is measured from the press. A press at (100, 100) moved to (101, 101) is 1.4 away
    // and ignored; at (103, 104) it is 5 away, and the whole (3, 4) is passed on because `last` is
    // still zero.
    if (std::hypot(translation.x(), translation.y()) < 2) return;
    run_->drag.drag(translation - run_->last, scale, fine);
    run_->last = translation;
    pending_ = true;
    // Moves that arrive while a frame is awaited add to the same pending step instead of
    // subscribing again.
    if (!frames_.active())
        frames_ = FrameSource::of(&graph_).subscribe([this](double) {
            if (!owed_.isEmpty()) graph_.update(std::exchange(owed_, QRegion()));
            apply();
            if (!run_ || !source_->dragLive(owner(), false)) return false;
            source_->dragFrame();
            return pending_;
        });
}

void BandDrag::apply() {
    if (!run_ || !pending_) return;
    pending_ = false;
    Run& s = *run_;
    const auto frequency = s.drag.frequency();
    const auto gain = s.drag.gain();
    const int index = s.band;
    const Band grip = s.grip;
    const bool edited = source_->dragEdit(s.target, owner(), [&](Preset& p) {
        if (index < 0 || static_cast<std::size_t>(index) >= p.bands.size()) return;
        Band& band = p.bands[static_cast<std::size_t>(index)];
        // Start from the values at the press, then lay the drag's over them: a gain or frequency
        // the drag does not give returns to its pressed value instead of keeping an earlier
        // step's.
        band.frequency = grip.frequency;
        band.gain = grip.gain;
        band.bandwidth = grip.bandwidth;
        band.q = grip.q;
        if (gain) band.gain = *gain;
        if (frequency) band.frequency = *frequency;
    });
    applied_ = true;
    // A built-in preset's first edit made an edited copy: the drag goes on on the copy.
    if (edited)
        if (const auto draft = source_->draft()) s.target = EditTarget{draft->id, source_->sessionStarts()};
    source_->dragFrame();
}

void BandDrag::release() {
    frames_.cancel();
    owed_ = QRegion();  // the graph is redrawn whole after a drag
    if (run_ && source_->dragLive(owner(), true)) {
        apply();
        const auto f0 = run_->drag.frequency();
        const auto g0 = run_->drag.gain();
        run_->drag.release();
        // Settling can shift the point after the last step was applied. `apply` does nothing
        // unless a step is pending, so the flag is raised again for that shift.
        if (run_->drag.frequency() != f0 || run_->drag.gain() != g0) {
            pending_ = true;
            apply();
        }
    }
    run_.reset();
    pending_ = false;
}

void BandDrag::handBack() {
    source_->holdOrder(std::nullopt);
    source_->endDrag();
}

}  // namespace korvel::app::ui
