/*
 * Maps gestures to knob positions from 0 to 1 and turns these back into rounded values. Presses,
 * scrolls and arrow steps first ask `standsFor` whether the knob already matches the caller's
 * value and `seed` it if not; then the motion is updated and `valueAt` converts the position. A
 * press, its drags and its release share `knob.motion` and `resetting_`, and scroll and step are
 * refused while the knob is held. An empty answer means there is nothing to store, though the knob
 * may have moved.
 */
#include "app/ui/editor/band_cell_input.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/client/app_message.h"
#include "app/support/format.h"

namespace korvel::app::ui {

namespace BandCellKinds {

// The tracks are function statics, so the reference that `BandCellInput` keeps in `track_` stays
// valid.
const Magnet::Track& track(BandCellKind kind) {
    static const Magnet::Track frequency(20, 20000, SliderScale::log, Detents::frequency);
    static const Magnet::Track gain(-12, 12, SliderScale::linear, Detents::gain);
    static const Magnet::Track q(0.3, 10, SliderScale::log, Detents::q);
    return kind == BandCellKind::frequency ? frequency : kind == BandCellKind::gain ? gain : q;
}

std::string label(BandCellKind kind) {
    return localized(kind == BandCellKind::frequency ? "Freq" : kind == BandCellKind::gain ? "Gain" : "Width (Q)");
}

double round(BandCellKind kind, double v, bool fine) {
    auto nearest = [](double x, double step) { return std::round(x / step) * step; };
    switch (kind) {
        case BandCellKind::frequency: {
            // Zero, negative and NaN values have no usable logarithm and come back unchanged.
            if (!(v > 0)) return v;
            // Keeps two significant digits, or three when fine, with a step of at least 1 Hz: 1234
            // gives a step of 100 and 1200, or when fine a step of 10 and 1230; 47.3 gives 47 both
            // ways.
            const double digits = std::floor(std::log10(v)) - (fine ? 2 : 1);
            return nearest(v, std::max(1.0, std::pow(10.0, digits)));
        }
        case BandCellKind::gain: {
            const double r = nearest(v, fine ? 0.1 : 0.5);
            // Turns -0.0, which -0.2 rounds to, into plain 0. The second rounding removes binary
            // noise, as 3 * 0.1 is slightly more than 0.3.
            return r == 0 ? 0.0 : std::round(r * 10) / 10;
        }
        case BandCellKind::q: return std::round(nearest(v, 0.01) * 100) / 100;
    }
    return v;
}

std::string text(BandCellKind kind, double v, const QLocale& locale) {
    switch (kind) {
        case BandCellKind::frequency: return Format::hz(v, false, locale);
        // Adding 0.0 turns -0.0 into 0.0, so zero is not formatted with a minus.
        case BandCellKind::gain: return Format::db(v + 0.0, true, locale);
        case BandCellKind::q: return Format::Typed{2, locale}.format(v);
    }
    return {};
}

std::vector<std::string> widest(BandCellKind kind, const QLocale& locale) {
    switch (kind) {
        case BandCellKind::frequency: return {text(kind, 999.6, locale), text(kind, 18800, locale)};
        // Wider than the track's 12 either way, because `type` accepts gains up to 24; the Q texts
        // below likewise cover 0.1 to 40.
        case BandCellKind::gain: return {text(kind, -24, locale), text(kind, 24, locale)};
        case BandCellKind::q: return {text(kind, 40, locale), text(kind, 0.1, locale)};
    }
    return {};
}

std::optional<double> parse(const std::string& typed, const QLocale& locale) {
    std::string t;
    // The cast matters: `std::tolower` is undefined for negative values, which bytes outside ASCII
    // may be.
    for (char c : typed) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto first = t.find_first_not_of(" \t\n");
    const auto last = t.find_last_not_of(" \t\n");
    t = first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
    double factor = 1;
    // "khz" must come before "hz", or "2khz" would lose only "hz" and leave "2k" to be read as a
    // number. A suffix is taken for each kind, so "2k" means 2000 even for gain.
    for (const auto& [suffix, times] : {std::pair{"khz", 1000.0}, {"hz", 1.0}, {"db", 1.0}, {"k", 1000.0}}) {
        const std::string s = suffix;
        if (t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0) {
            t = t.substr(0, t.size() - s.size());
            factor = times;
            break;
        }
    }
    const auto n = Format::number(t, locale);
    if (!n) return std::nullopt;
    return *n * factor;
}

}  // namespace BandCellKinds

BandCellInput::BandCellInput(BandCellKind k) : kind(k), track_(BandCellKinds::track(k)) {
    knob.motion = KnobMotion(0.5, track_.marks);
}

// Tells whether the knob can stay where it is for this value. A resting knob at 1234 Hz stands for
// 1234, 1200 and 1230, so storing the rounded value does not pull it away; 1300 from outside does
// not match, and the next press, scroll or step seeds anew.
bool BandCellInput::standsFor(double value) const {
    if (knob.busy()) return true;
    const double p = knob.motion.knob;
    double at = track_.value(p);
    // On a mark the detent's own value is taken, free of conversion error from position to value.
    for (std::size_t i = 0; i < track_.marks.size(); ++i)
        if (track_.marks[i] == p) at = track_.detents[i];
    auto same = [&](double x) { return std::abs(x - value) <= 1e-9 * std::max({1.0, std::abs(x), std::abs(value)}); };
    return same(at) || same(BandCellKinds::round(kind, at, false)) || same(BandCellKinds::round(kind, at, true));
}

// Detent values are answered exactly; only values between them are rounded to the kind's step.
double BandCellInput::valueAt(double position, bool fine) const {
    for (std::size_t i = 0; i < track_.marks.size(); ++i)
        if (track_.marks[i] == position) return track_.detents[i];
    const double v = track_.value(position);
    if (std::ranges::find(track_.detents, v) != track_.detents.end()) return v;
    return BandCellKinds::round(kind, v, fine);
}

void BandCellInput::seed(double value) {
    knob.update([&](KnobMotion& m) { m.jump(track_.position(value)); });
}

std::optional<double> BandCellInput::nudge(double current, double position, bool fine) {
    knob.update([&](KnobMotion& m) {
        m.glide(position);
        m.fine = false;
    });
    const double v = valueAt(position, fine);
    // The knob has moved even when nothing is answered. One precise scroll unit on the gain track
    // is 0.0006 of 24 dB, about 0.014 dB, so several may add up before the 0.1 dB rounding shows a
    // change.
    if (v == current) return std::nullopt;
    return v;
}

std::optional<double> BandCellInput::press(double value, bool fine, int clickCount, std::optional<double> reset) {
    if (!enabled) return std::nullopt;
    if (!standsFor(value)) seed(value);
    resetting_ = clickCount >= 2;
    if (resetting_) {
        // `resetting_` stays set even without a reset value, so drags before the release are still
        // ignored.
        if (!reset) return std::nullopt;
        knob.update([&](KnobMotion& m) { m.glide(track_.position(*reset)); });
        if (*reset == value) return std::nullopt;
        return reset;
    }
    const double before = knob.motion.target;
    knob.update([&](KnobMotion& m) { m.press(std::nullopt, fine); });
    // Pressing can change the target, as when it catches a moving knob; the value at the new
    // target is then answered.
    if (knob.motion.target != before) return valueAt(knob.motion.target, fine);
    return std::nullopt;
}

std::optional<double> BandCellInput::drag(double by, double width, bool fine) {
    if (!enabled || resetting_ || !knob.motion.held) return std::nullopt;
    // The lower bound of 1 keeps a track squeezed to zero or negative width from dividing by zero
    // or turning the drag around.
    const bool moved = knob.update([&](KnobMotion& m) { m.drag(by / std::max(1.0, width), fine); });
    if (!moved) return std::nullopt;
    return valueAt(knob.motion.target, fine);
}

std::optional<double> BandCellInput::release() {
    std::optional<double> out;
    if (enabled && !resetting_ && knob.motion.held) {
        const bool fine = knob.motion.fine;
        if (knob.update([](KnobMotion& m) { m.release(); })) out = valueAt(knob.motion.target, fine);
    }
    resetting_ = false;
    return out;
}

std::optional<double> BandCellInput::scroll(double value, double delta, bool precise) {
    if (!enabled || knob.motion.held) return std::nullopt;
    if (!standsFor(value)) seed(value);
    // Counts from the target, not the drawn knob, so quick scrolls add up while a glide is still
    // under way.
    const double p = std::clamp(knob.motion.target + delta * (precise ? 0.0006 : 0.01), 0.0, 1.0);
    return nudge(value, p, true);
}

double BandCellInput::gainStep(double value, bool up, bool fine) {
    const double s = fine ? 0.1 : 0.5;
    double x = value / s;
    // 0.3 / 0.1 comes out just below 3; without this snap a fine step up from 0.3 would land on
    // 0.3 again.
    if (std::abs(x - std::round(x)) < 1e-6) x = std::round(x);
    // Goes to the next multiple beyond the value: 1.2 steps up to 1.5 and down to 1.0, while 1.5
    // goes to 2.0 or 1.0.
    const double next = up ? s * (std::floor(x) + 1) : s * (std::ceil(x) - 1);
    return std::round(next * 10) / 10;
}

std::optional<double> BandCellInput::step(double value, bool up, bool fine) {
    if (!enabled || knob.motion.held) return std::nullopt;
    if (!standsFor(value)) seed(value);
    double p;
    if (kind == BandCellKind::gain) {
        double from = track_.value(knob.motion.target);
        for (std::size_t i = 0; i < track_.marks.size(); ++i)
            if (track_.marks[i] == knob.motion.target) from = track_.detents[i];
        p = std::clamp(track_.position(std::clamp(gainStep(from, up, fine), -12.0, 12.0)), 0.0, 1.0);
    } else {
        p = std::clamp(knob.motion.target + (up ? 1 : -1) * (fine ? 0.002 : 0.01), 0.0, 1.0);
    }
    return nudge(value, p, fine);
}

std::optional<double> BandCellInput::type(const std::string& text, double current, bool edited, const QLocale& locale) {
    // An untouched field gives nothing: its text is rounded, so taking it would turn a Q of 0.707
    // into 0.71.
    if (!edited || !enabled) return std::nullopt;
    const auto n = BandCellKinds::parse(text, locale);
    if (!n) return std::nullopt;
    double v = *n;
    switch (kind) {
        case BandCellKind::frequency: v = std::round(std::clamp(v, 20.0, 20000.0)); break;
        case BandCellKind::gain:
            v = std::round(std::clamp(v, -24.0, 24.0) * 10) / 10;
            if (v == 0) v = 0;
            break;
        case BandCellKind::q: v = std::round(std::clamp(v, 0.1, 40.0) * 100) / 100; break;
    }
    // Seeds even when the value is unchanged, so the knob leaves any place between rounded values.
    seed(v);
    if (v == current) return std::nullopt;
    return v;
}

std::optional<std::size_t> BandCellInput::lit(double value) const {
    const double p = drawn(value);
    // Compares with the drawn position, so a tick lights as the knob passes within 0.004 of the
    // track's length.
    for (std::size_t i = 0; i < track_.marks.size(); ++i)
        if (std::abs(track_.marks[i] - p) <= 0.004) return i;
    return std::nullopt;
}

double BandCellInput::drawn(double value) const { return standsFor(value) ? knob.motion.knob : track_.position(value); }

}  // namespace korvel::app::ui
