#pragma once
// `GraphWell`: the rounded well a response graph sits in (the surface at 60 % under a
// hairline border), in the editor window and in the panel. Main thread only.

#include <QWidget>

namespace korvel::app::ui {

class GraphWell final : public QWidget {
public:
    explicit GraphWell(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace korvel::app::ui
