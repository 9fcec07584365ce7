#pragma once
// `BandCell`: the small control that shows and edits one value of a band (frequency, gain
// or Q): its caption and readout on one line, below them a thin track with detent ticks
// and a knob. Dragging anywhere on the cell sideways moves the value (Shift: fine), a
// double click resets it, the wheel over it scrolls it, the arrow keys step it, and a
// click on the readout opens a field to type a value (Return or leaving the field takes
// it, Escape does not). The cell holds no band: its owner gives the value and takes each
// new one through `set`. Main thread only.

#include <functional>
#include <optional>

#include <QLineEdit>
#include <QWidget>

#include "app/ui/editor/band_cell_input.h"

namespace korvel::app::ui {

class BandCell final : public QWidget {
public:
    static constexpr double trackHeight = 20, knobSize = 12;

    BandCell(BandCellKind kind, QWidget* parent = nullptr);

    // The value shown; a value the knob did not make puts it there at the next gesture.
    void setValue(double value);
    double value() const { return value_; }
    void setReset(std::optional<double> reset) { reset_ = reset; }
    // Told each new value (never the one shown).
    std::function<void(double)> set = [](double) {};
    // Told true when a press on the track begins, false when it ends.
    std::function<void(bool)> held = [](bool) {};

    BandCellKind kind() const { return input_.kind; }
    BandCellInput& input() { return input_; }
    // The typing field while it is shown.
    QLineEdit* field() const { return typing_ ? field_ : nullptr; }
    QRectF readoutFrame() const;
    QRectF trackFrame() const;
    void beginTyping();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void changeEvent(QEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void give(std::optional<double> next);
    void press(QMouseEvent* event, int clicks);
    void commit();
    void endTyping();
    // Gives the focus back to the cell once typing ends from the field, with the ring as
    // it was when typing began: hidden when a click began it.
    void refocus();

    BandCellInput input_;
    double value_ = 0;
    std::optional<double> reset_;
    std::optional<double> lastX_;
    QPointF pressAt_;
    bool pressed_ = false, onReadout_ = false, clicked_ = false, typing_ = false, edited_ = false;
    bool typingClicked_ = false;
    QLineEdit* field_ = nullptr;
};

}  // namespace korvel::app::ui
