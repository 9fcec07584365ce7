// The response graph's wheel and arrow keys: the wheel widens or narrows the picked band,
// Up and Down step the picked band's gain, or the picked tone handle's, by one notch.
#include "app/ui/graph/response_graph.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QWheelEvent>

#include "eq-core/preset.h"

namespace korvel::app::ui {

// Acts only while the pointer is on the selected band's own point. Elsewhere, and for a graphic
// preset, the event is ignored, so that Qt offers it to the parent widget.
void ResponseGraph::wheelEvent(QWheelEvent* event) {
    const auto draft = source_->draft();
    const auto selected = source_->selectedBand();
    const auto band = spots().hit(event->position());
    if (!draft || draft->kind == Kind::graphic || !band || band != selected ||
        static_cast<std::size_t>(*band) >= draft->bands.size()) {
        event->ignore();
        return;
    }
    const QPoint pixels = event->pixelDelta();
    const QPoint degrees = event->angleDelta();
    double amount;
    // Pixel deltas win when the device sends them; otherwise a wheel notch of 120 counts as 40
    // pixels. The horizontal delta stands in when the vertical one is zero.
    if (!pixels.isNull())
        amount = pixels.y() != 0 ? pixels.y() : pixels.x();
    else
        amount = (degrees.y() != 0 ? degrees.y() : degrees.x()) / 120.0 * 40;
    const Band& b = draft->bands[static_cast<std::size_t>(*band)];
    const double q = b.q.value_or(eq::bandwidth_to_q(b.bandwidth));
    // The step is a factor, so equal scrolling changes Q by an equal ratio at any width: one
    // notch, amount 40, takes a Q of 1 to about 1.088.
    const double next = std::clamp(q * std::exp(amount * 0.0006 * std::log(100.0 / 3)), 0.1, 40.0);
    event->accept();
    if (next == q) return;
    // The index is checked again against the preset the edit is handed. Q and bandwidth are
    // written together, so that both describe the same width.
    source_->edit(true, [index = *band, next](Preset& p) {
        if (static_cast<std::size_t>(index) >= p.bands.size()) return;
        Band& edited = p.bands[static_cast<std::size_t>(index)];
        edited.q = next;
        edited.bandwidth = eq::bounded_bandwidth(next);
    });
}

void ResponseGraph::keyPressEvent(QKeyEvent* event) {
    // A picked tone handle takes the arrows before the selected band does, and the press is
    // consumed even when the nudge yields no new settings.
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && editingTone() && graphPoints().tone && !toneDrag_) {
        if (auto next = ToneHandles::nudged(*graphPoints().tone, source_->tone().value_or(ToneSettings{}), event->key() == Qt::Key_Up))
            source_->setTone(*next);
        return;
    }
    const auto draft = source_->draft();
    const auto selected = source_->selectedBand();
    const bool up = event->key() == Qt::Key_Up, down = event->key() == Qt::Key_Down;
    if ((!up && !down) || !draft || !selected || band_.active() || !source_->enabled() ||
        static_cast<std::size_t>(*selected) >= draft->bands.size()) {
        QWidget::keyPressEvent(event);
        return;
    }
    nudgeBand(*selected, up);
}

void ResponseGraph::nudgeBand(int index, bool up) {
    const auto draft = source_->draft();
    if (!draft || index < 0 || static_cast<std::size_t>(index) >= draft->bands.size()) return;
    const Band& b = draft->bands[static_cast<std::size_t>(index)];
    // A band without a gain, or one the step leaves where it was, makes no edit.
    if (!BandPoints::hasGain(b)) return;
    const double next = nudgedGain(b.gain, up);
    if (next == b.gain) return;
    source_->edit(false, [index, next](Preset& p) {
        if (static_cast<std::size_t>(index) < p.bands.size()) p.bands[static_cast<std::size_t>(index)].gain = next;
    });
}

}  // namespace korvel::app::ui
