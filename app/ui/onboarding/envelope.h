#pragma once
// The small line drawing of a letter above the e-mailed code: a rounded frame and its
// flap, drawn to the widget's width. Main thread only.

#include <QWidget>

namespace korvel::app::ui {

class Envelope : public QWidget {
public:
    explicit Envelope(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvel::app::ui
