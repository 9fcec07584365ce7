#pragma once
// The application's standard horizontal slider for one continuous value. A press anywhere
// aims the knob there, a drag moves it with the magnet (fine mode under Shift), the knob
// glides and ticks at detents, a double click restores the reset value, and the arrow keys
// step it. The bound value changes as soon as the aim moves, while the drawn knob still
// glides; a value changed elsewhere moves the knob once the user lets go of it. The glide
// runs on the window's frame source. Main thread only.

#include <functional>
#include <optional>
#include <vector>

#include <QWidget>

#include "app/ui/kit/controls/binding.h"
#include "app/ui/kit/sliders/knob.h"

namespace korvel::app::ui {

class DetentSlider : public QWidget {
public:
    struct Options {
        double lower = 0, upper = 1;
        SliderScale scale = SliderScale::linear;
        std::vector<double> detents;
        std::optional<double> reset;
        std::function<double(double)> round = [](double v) { return v; };
        std::optional<double> step;
    };
    static constexpr double knobWidth = 18;

    DetentSlider(Binding<double> value, Options options, QWidget* parent = nullptr);

    // Brings the knob to a value changed elsewhere (nothing while the user handles it).
    void follow();
    // Re-reads the options (a new range, detents or step).
    void setOptions(Options options);
    const Options& options() const { return options_; }
    Magnet::Track track() const;
    const KnobDriver& knob() const { return knob_; }
    // The knob's rectangle, in the slider's coordinates.
    QRectF knobRect() const;
    double value() const { return value_.get(); }
    void setValue(double v) { value_.set(v); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The slider as a platform slider sees it: bounds (in log2 space for a log scale),
    // value and the tick marks of a step.
    double platformMinimum() const;
    double platformMaximum() const;
    int tickMarks() const;
    // Moves as a keyboard or accessibility adjustment does, by `delta` in the platform's space.
    void adjust(double delta);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    KnobMotion motionAt(double value) const;
    double positionOf(double x) const;
    double travel() const;
    void aim(const std::function<void(KnobMotion&)>& change);
    void aimed(double position);
    void reset();

    Binding<double> value_;
    Options options_;
    KnobDriver knob_;
    double lastX_ = 0;
    bool aiming_ = false;
};

}  // namespace korvel::app::ui
