#pragma once
// The result graph of a room measurement: 20 Hz to 20 kHz on a log scale across, ±12 dB
// up and down (beyond it on the edge), grid lines at 100 Hz, 1 kHz and 10 kHz and at
// ±6 dB, the zero line, the measured curve dashed and the corrected one solid in the
// accent, on a rounded well. The levels of the grid lines are written left of the well
// and their frequencies under it. Main thread only.

#include <optional>
#include <vector>

#include <QPainterPath>
#include <QWidget>

#include "app/measurement/measure_room.h"

namespace korvel::app::ui {

class RoomResultGraph : public QWidget {
public:
    // The well's height, and the room left of it and under it for the axes' words.
    static constexpr double plotHeight = 120, levelGutter = 36, frequencyStrip = 16;

    struct AxisLabel {
        QString text;
        QRectF box;  // in the widget
    };

    explicit RoomResultGraph(QWidget* parent = nullptr);
    void setCurves(std::optional<MeasureRoom::Curves> curves);

    static double x(double hz, double width);
    static double y(double db, double height);
    // The path through the grid points of `values`, in a rectangle of that size.
    static QPainterPath line(const std::vector<double>& values, QSizeF size);
    // The sentence under the graph, naming the lines it draws; empty when it draws none.
    static QString legend(const std::optional<MeasureRoom::Curves>& curves);

    QRectF plot() const;
    std::vector<AxisLabel> axisLabels() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<MeasureRoom::Curves> curves_;
};

}  // namespace korvel::app::ui
