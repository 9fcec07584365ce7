#pragma once
// The tone card's slider rows: a label, a detent slider and a readout in one row of a
// three-column grid. The label column and every readout keep the width of their widest
// possible text, so nothing in the card moves while a slider is dragged. Every row reads
// the store's settings when it is drawn and writes one number per movement through the
// card's source. Main thread only.

#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "app/store/sources/tone_source.h"
#include "app/ui/kit/controls/binding.h"
#include "app/ui/kit/sliders/knob.h"

class QGridLayout;
class QWidget;

namespace korvel::app {

class InkText;

namespace ui {
class DetentSlider;
class Readout;
}  // namespace ui

// The binding of one field of the tone settings: an unset field shows its default (the
// fallback for a field without one, else 0); a write stores a number, first calling
// `edited`, and unsets `clears` too.
ui::Binding<double> toneValue(const ToneSource& source, ToneSettings::Field field,
                              std::optional<double> fallback = std::nullopt,
                              std::optional<ToneSettings::Field> clears = std::nullopt,
                              std::function<void()> edited = {});

struct ToneRow {
    InkText* label = nullptr;
    ui::DetentSlider* slider = nullptr;
    ui::Readout* readout = nullptr;
    std::function<QString()> text;  // the readout's text now
    // Shows the value the binding holds now.
    void refresh() const;
};

struct ToneSliders {
    struct Row {
        QString title;
        QString name;  // for accessibility (the title when empty)
        ui::Binding<double> value;
        double reset = 0;
        double lower = 0, upper = 1;
        ui::SliderScale scale = ui::SliderScale::linear;
        std::vector<double> detents;
        std::optional<double> step;
        std::function<double(double)> round;
        std::vector<QString> widest;
        std::function<QString(double)> label;
    };
    // Lays the row out in `grid` at `line`.
    static ToneRow row(Row spec, QGridLayout& grid, int line, QWidget* owner);
    // A decibel row of a gain field (quick sliders).
    static ToneRow gain(const QString& title, const ToneSource& source, ToneSettings::Field field, double limit,
                        QGridLayout& grid, int line, QWidget* owner);
    // The quick sliders: Bass, Mids (or Low mids and High mids), Treble, Tilt; returns the
    // next free line.
    static int quick(const ToneSource& source, bool mids, bool second, bool fine, QGridLayout& grid, int line,
                     QWidget* owner, std::vector<ToneRow>& rows);

    // The texts the label column reserves room for (regular, then semibold).
    static const std::vector<QString>& labelWidest();
    static const std::vector<QString>& labelWidestBold();
    static std::vector<QString> dbWidest();
    static std::vector<QString> tiltWidest();
    static std::vector<QString> hzWidest();
    // "+3.0 dB"; the tilt as "+0.3 dB/oct" while fine tune is open, else Darker/Flat/Brighter.
    static QString db(double value);
    static QString tiltText(double value, bool fine);
    static QString hz(double value);
    static QString slope(double value);
    static QString width(double value);
    static QString q(double value, bool set);
    // A frequency rounded to the step of its decade (1, 10, 100 or 500 Hz) and kept in range.
    static double roundHz(double value, double lower, double upper);
    // The label column's width for the widest texts in the callout size.
    static int labelWidth();
};

}  // namespace korvel::app
