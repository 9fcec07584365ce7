#pragma once
// `VerticalSlider`: the fader of a 10-band preset's bank, for a gain in dB. A press near
// the knob grabs it (later moves are relative; Shift: a quarter of the speed, no pull); a
// press elsewhere aims the knob there; the detents every 3 dB pull the knob and a release
// close to one settles on it; a double click sets 0 dB and the rest of that press changes
// nothing; the up and down arrows step by 0.5 dB (0.1 with Shift). Each new value, rounded
// to 0.1 dB off the detents, goes to `set`. The knob glides on the window's frame source.
// Accessibility reads it as one slider whose value is "+3.0 decibels", and its increase
// and decrease actions move it to the next 0.5 dB up or down. Main thread only.

#include <functional>
#include <optional>

#include <QWidget>

#include "app/ui/kit/sliders/knob.h"

namespace korvel::app {

class VerticalSlider final : public QWidget {
public:
    static constexpr double inset = 8, lower = -12, upper = 12;

    VerticalSlider(QWidget* parent = nullptr);

    // The value shown (the knob follows it unless the user is moving it).
    void setValue(double db);
    double value() const { return value_; }
    // Told each new value.
    std::function<void(double)> set = [](double) {};
    // The value spoken: "+3.0 decibels".
    QString spokenValue() const;
    // Moves the value to the next 0.5 dB up or down, within the range (the keys' and
    // accessibility's step).
    void nudge(bool up, bool fine = false);

    const ui::Magnet::Track& track() const { return track_; }
    // The y of a travel position, and the position drawn now.
    double yOf(double position) const;
    double shown() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    double travel() const;
    void send(bool changed);
    void write(double db);

    double value_ = 0;
    ui::Magnet::Track track_;
    ui::KnobDriver knob_;
    bool resetting_ = false;
    std::optional<double> lastY_;
};

}  // namespace korvel::app
