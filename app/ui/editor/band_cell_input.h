#pragma once
// The model of a band value cell (frequency, gain or Q): each kind's track, detents,
// rounding, texts and typed-value reading (`BandCellKind`), and the gestures that turn
// into new values (`BandCellInput`): a press that catches the knob where it is, sideways
// drags pulled by the detents (a quarter of the speed when fine), a release that may
// settle on a detent, a double click that resets, scroll steps, arrow steps and typed
// text. The knob lives in track positions and remembers where between the rounded values
// the hand is, so small moves do not drift with rounding; the value itself is always the
// owner's. Each operation answers the new value to store, or none. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include <QLocale>

#include "app/ui/kit/sliders/knob.h"

namespace korvel::app::ui {

enum class BandCellKind { frequency, gain, q };

namespace BandCellKinds {
const Magnet::Track& track(BandCellKind kind);
std::string label(BandCellKind kind);
// The nearest multiple of the kind's step (halves away from zero).
double round(BandCellKind kind, double value, bool fine);
// What the readout shows: 250 Hz, 1.2 kHz; +3.0 dB; 0.71.
std::string text(BandCellKind kind, double value, const QLocale& locale);
std::vector<std::string> widest(BandCellKind kind, const QLocale& locale);
// A typed number, with an optional suffix "khz", "hz", "db" or "k".
std::optional<double> parse(const std::string& text, const QLocale& locale);
}  // namespace BandCellKinds

class BandCellInput {
public:
    explicit BandCellInput(BandCellKind kind);

    BandCellKind kind;
    KnobDriver knob;
    bool enabled = true;

    std::optional<double> press(double value, bool fine, int clickCount, std::optional<double> reset);
    std::optional<double> drag(double by, double width, bool fine);
    std::optional<double> release();
    std::optional<double> scroll(double value, double delta, bool precise);
    std::optional<double> step(double value, bool up, bool fine);
    std::optional<double> type(const std::string& text, double current, bool edited, const QLocale& locale);
    // The detent mark lit for the value, when the knob stands on one.
    std::optional<std::size_t> lit(double value) const;
    // Where the knob is drawn for the value (0 … 1).
    double drawn(double value) const;
    static double gainStep(double value, bool up, bool fine);

private:
    bool standsFor(double value) const;
    double valueAt(double position, bool fine) const;
    void seed(double value);
    std::optional<double> nudge(double current, double position, bool fine);
    const Magnet::Track& track_;
    bool resetting_ = false;
};

}  // namespace korvel::app::ui
