#pragma once
// The response of the headphone correction just installed, on a frequency grid from
// 20 Hz to 20 kHz: three decade lines, the 0 dB line, their labels, and the preset's
// first channel as a line over a tinted area, ±12 dB from the middle to the edges (beyond
// that it runs along the edge). Without a preset only the grid is drawn. Main thread
// only.

#include <optional>
#include <vector>

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include "app/wire/preset.h"

namespace korvel::app::ui {

class CorrectionGraph : public QWidget {
public:
    explicit CorrectionGraph(QWidget* parent = nullptr);
    void setPreset(std::optional<Preset> preset);
    // Where the curve's values (dB, one per grid frequency, evenly spaced on the axis)
    // stand in a graph of that size.
    static std::vector<QPointF> points(const std::vector<double>& db, QSizeF size);
    // The x of a frequency in a graph of that width: three decades from 20 Hz.
    static double x(double hz, double width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Preset> preset_;
    std::vector<double> curve_;
};

}  // namespace korvel::app::ui
