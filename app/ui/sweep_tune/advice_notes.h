#pragma once
// The Sweep Tune window's advice notes: one note box per advice line of the session, each
// its message in semibold after the warning glyph, then its detail. Main thread only.

#include <vector>

#include <QWidget>

#include "app/store/sources/sweep_tune_view.h"

class QVBoxLayout;

namespace korvel::app {

class AdviceNotes final : public QWidget {
public:
    // The room above each box.
    static constexpr int above = 14;
    explicit AdviceNotes(QWidget* parent = nullptr);
    // Builds the boxes again when the lines changed; hidden with none.
    void show(const std::vector<SweepTuneAdvice>& notes);
    const std::vector<SweepTuneAdvice>& shown() const { return shown_; }

private:
    QVBoxLayout* column_;
    std::vector<SweepTuneAdvice> shown_;
};

}  // namespace korvel::app
