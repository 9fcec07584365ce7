/*
 * Lays out slider rows in a grid, ties each to one tone field and turns the numbers into texts.
 * quick builds its rows through gain and row, and the binding from toneValue carries reads and
 * writes between the slider and the source. The binding's getter asks the source again at each
 * call, so a row catches up with a change made elsewhere when ToneRow::refresh runs. The lists of
 * widest texts feed labelWidth and the readouts, which keeps the columns steady while values
 * change.
 */
#include "app/ui/panel/tone_sliders.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QGridLayout>
#include <QLocale>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/panel/ink_text.h"

namespace korvel::app {

namespace {

// Decides whether toneValue may take a default from ToneSettings; a field outside the list gets
// the caller's fallback instead.
bool hasDefault(ToneSettings::Field field) {
    return std::find(ToneSettings::fields.begin(), ToneSettings::fields.end(), field) != ToneSettings::fields.end();
}

QString typed(double value, int places) {
    return QString::fromStdString(Format::Typed{places, QLocale()}.format(value));
}

}  // namespace

ui::Binding<double> toneValue(const ToneSource& source, ToneSettings::Field field, std::optional<double> fallback,
                              std::optional<ToneSettings::Field> clears, std::function<void()> edited) {
    // Worked out once, when the binding is made. A field with a default ignores `fallback`; one
    // without shows the fallback, or 0 when none was given.
    const double shown = hasDefault(field) ? ToneSettings::defaultOf(field) : fallback.value_or(0);
    // The two functions are copied so that the binding does not depend on the ToneSource
    // reference, which may be gone by the time a slider moves.
    auto now = source.now;
    auto change = source.change;
    return ui::Binding<double>{[now, field, shown] {
                                   const auto current = now ? now() : std::nullopt;
                                   // A source without a reader and one that has no settings now
                                   // are treated like an unset field.
                                   if (!current) return shown;
                                   return ((*current).*field).value_or(shown);
                               },
                               [change, field, clears, edited](const double& v) {
                                   // Runs before the store is written, and also when the source
                                   // has no change function.
                                   if (edited) edited();
                                   if (!change) return;
                                   change([&](ToneSettings& tone) {
                                       tone.*field = v;
                                       // Reads as tone.*(*clears): the inner star unwraps the
                                       // optional, the outer one picks the member. Storing the
                                       // number and unsetting the other field happen in one
                                       // change, so neither is applied alone.
                                       if (clears) (tone.**clears).reset();
                                   });
                               }};
}

// Works on a partly filled row too, as each pointer and `text` is tested first. The readout and
// the accessible description both come from `text`, so they say the same.
void ToneRow::refresh() const {
    if (slider) slider->follow();
    if (readout && text) readout->setText(text());
    if (slider && text) slider->setAccessibleDescription(text());
}

// The returned ToneRow holds bare pointers and does not own the widgets; it must not be refreshed
// once they are deleted.
ToneRow ToneSliders::row(Row spec, QGridLayout& grid, int line, QWidget* owner) {
    ToneRow out;
    out.label = new InkText(spec.title, ui::Theme::TextSize::callout, ui::Theme::ink, QFont::Normal, owner);
    out.label->setBoxWidth(labelWidth());
    ui::DetentSlider::Options options;
    options.lower = spec.lower;
    options.upper = spec.upper;
    options.scale = spec.scale;
    options.detents = spec.detents;
    options.reset = spec.reset;
    // An empty function would replace the rounding the options start with, so it is left out.
    if (spec.round) options.round = spec.round;
    options.step = spec.step;
    out.slider = new ui::DetentSlider(spec.value, options, owner);
    out.slider->setAccessibleName(spec.name.isEmpty() ? spec.title : spec.name);
    out.readout = new ui::Readout({}, spec.widest, owner);
    QFont small = ui::Theme::font(ui::Theme::TextSize::small);
    out.readout->setFont(small);
    out.readout->setInk(ui::Theme::inkSecondary);
    auto value = spec.value.get;
    auto label = spec.label;
    // Copies the getter and the formatter, since `spec` ends with this call while `text` is called
    // at each later refresh.
    out.text = [value, label] { return label(value()); };
    grid.addWidget(out.label, line, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid.addWidget(out.slider, line, 1);
    grid.addWidget(out.readout, line, 2, Qt::AlignRight | Qt::AlignVCenter);
    // The readout was made with no text, so this first refresh fills it in.
    out.refresh();
    return out;
}

// The range is symmetric: a limit of 6 gives -6 to 6. `name` and `reset` keep their Row defaults,
// so the title serves accessibility and the reset value is 0.
ToneRow ToneSliders::gain(const QString& title, const ToneSource& source, ToneSettings::Field field, double limit,
                          QGridLayout& grid, int line, QWidget* owner) {
    Row spec;
    spec.title = title;
    spec.value = toneValue(source, field);
    spec.lower = -limit;
    spec.upper = limit;
    spec.detents = ui::Detents::gain;
    spec.round = ui::Detents::step(2);
    // The texts for 12 dB are reserved for a mids row limited to 6 as well, so the gain readouts
    // all get the same room.
    spec.widest = dbWidest();
    spec.label = [](double v) { return db(v); };
    return row(std::move(spec), grid, line, owner);
}

int ToneSliders::quick(const ToneSource& source, bool mids, bool second, bool fine, QGridLayout& grid, int line,
                       QWidget* owner, std::vector<ToneRow>& rows) {
    rows.push_back(gain(say("Bass"), source, &ToneSettings::bass, 12, grid, line++, owner));
    if (mids) {
        if (second) {
            rows.push_back(gain(say("Low mids"), source, &ToneSettings::mid, 6, grid, line++, owner));
            rows.push_back(gain(say("High mids"), source, &ToneSettings::mid2, 6, grid, line++, owner));
        } else {
            rows.push_back(gain(say("Mids"), source, &ToneSettings::mid, 6, grid, line++, owner));
        }
    }
    rows.push_back(gain(say("Treble"), source, &ToneSettings::treble, 12, grid, line++, owner));
    Row tilt;
    tilt.title = say("Tilt");
    tilt.value = toneValue(source, &ToneSettings::tilt);
    tilt.lower = -1.5;
    tilt.upper = 1.5;
    tilt.detents = ui::Detents::tilt;
    tilt.round = ui::Detents::step(10);
    tilt.widest = tiltWidest();
    // `fine` is captured by value, so the rows must be built again for the tilt's wording to
    // change.
    tilt.label = [fine](double v) { return tiltText(v, fine); };
    rows.push_back(row(std::move(tilt), grid, line++, owner));
    return line;
}

// Translated at the first call and then kept. It also holds titles that the quick sliders don't
// use, such as Frequency, so the column is as wide with them as without. A label missing here is
// not measured by labelWidth.
const std::vector<QString>& ToneSliders::labelWidest() {
    static const std::vector<QString> texts = [] {
        std::vector<QString> out;
        for (const char* t : {"Bass", "Mids", "Low mids", "High mids", "Treble", "Tilt", "Frequency", "Width", "Slope",
                              "Q", "Turns at"})
            out.push_back(say(t));
        return out;
    }();
    return texts;
}

const std::vector<QString>& ToneSliders::labelWidestBold() {
    static const std::vector<QString> texts = [] {
        std::vector<QString> out;
        for (const char* t : {"Bass", "Mids", "Low mids", "High mids", "Treble", "Tilt"}) out.push_back(say(t));
        return out;
    }();
    return texts;
}

int ToneSliders::labelWidth() {
    QFontMetricsF regular(ui::Theme::font(ui::Theme::TextSize::callout));
    QFontMetricsF bold(ui::Theme::font(ui::Theme::TextSize::callout, QFont::DemiBold));
    double widest = 0;
    for (const QString& t : labelWidest()) widest = std::max(widest, regular.horizontalAdvance(t));
    for (const QString& t : labelWidestBold()) widest = std::max(widest, bold.horizontalAdvance(t));
    // Rounded up, so a widest text of 61.2 gets 62 and is not cut short by a fraction.
    return static_cast<int>(std::ceil(widest));
}

std::vector<QString> ToneSliders::dbWidest() { return {db(-12), db(-11.5), db(12)}; }

// Covers both the numbers and the words whatever `fine` is, so switching between them leaves the
// readout's width alone.
std::vector<QString> ToneSliders::tiltWidest() {
    return {tiltText(-1.5, true), tiltText(1.5, true), say("Darker"), say("Brighter"), say("Flat")};
}

std::vector<QString> ToneSliders::hzWidest() { return {hz(888), hz(12500), hz(8800)}; }

QString ToneSliders::db(double value) { return QString::fromStdString(Format::db(value, true, QLocale())); }

// Without `fine` just the sign counts: 0.1 reads Brighter exactly as 1.5 does, and Flat needs a
// value of 0.
QString ToneSliders::tiltText(double value, bool fine) {
    if (fine) return QString::fromStdString(Format::db(value, false, QLocale())) + " dB/oct";
    if (value < 0) return say("Darker");
    if (value > 0) return say("Brighter");
    return say("Flat");
}

QString ToneSliders::hz(double value) { return QString::fromStdString(Format::hz(value, false, QLocale())); }

QString ToneSliders::slope(double value) { return typed(value, 0) + " dB/oct"; }

QString ToneSliders::width(double value) { return typed(value, 1) + " oct"; }

// `value` is ignored while `set` is false.
QString ToneSliders::q(double value, bool set) { return set ? typed(value, 2) : say("Off"); }

double ToneSliders::roundHz(double value, double lower, double upper) {
    // The step follows the value before rounding: 97.6 gives 98, 996 uses 10 and gives 1000, and
    // 12740 uses 500 and gives 12500.
    const double step = value < 100 ? 1 : value < 1000 ? 10 : value < 10000 ? 100 : 500;
    const double rounded = std::round(value / step) * step;  // halves away from zero
    // Clamped after rounding, so a bound that is no multiple of the step can still be reached:
    // 12800 rounds to 13000 and an upper bound of 12900 brings it back to 12900. `lower` must not
    // exceed `upper`.
    return std::clamp(rounded, lower, upper);
}

}  // namespace korvel::app
