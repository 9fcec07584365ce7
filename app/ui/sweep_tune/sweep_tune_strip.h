#pragma once
// `SweepTuneStrip`: the audible range from 20 Hz to 20 kHz on a logarithmic scale, with
// the tone's place (a thin marker and a tag reading its frequency above it), the reach of
// the fix being marked (a tinted band from its start mark to the tone) and three axis
// labels. It only draws.

#include <optional>

#include <QWidget>

#include "app/wire/sweep_tune.h"

namespace korvel::app {

class SweepTuneStrip : public QWidget {
public:
    static constexpr double band = 56, tagRoom = 22, lineInset = 6, lineWidth = 2, tagHalf = 34, axisAbove = 4;

    explicit SweepTuneStrip(QWidget* parent = nullptr);
    void show(double hz, std::optional<SweepTunePending> pending);
    double hz() const { return hz_; }
    // Where a frequency lies across a width: ln(f / 20) / ln(1000) of it, clamped to the ends.
    static double x(double hz, double width);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double hz_ = 1000;
    std::optional<SweepTunePending> pending_;
};

}  // namespace korvel::app
