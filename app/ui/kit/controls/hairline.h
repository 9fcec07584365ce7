#pragma once
// `Hairline`: a one-point line in the theme's hairline colour, across (horizontal) or down
// (vertical) its space: the dividers between a window's parts. Main thread only.

#include <QWidget>

namespace korvel::app::ui {

class Hairline final : public QWidget {
public:
    explicit Hairline(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace korvel::app::ui
