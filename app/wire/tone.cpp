/*
 * Works on tone settings through tables of member pointers, so that filling, stripping and
 * comparing are loops over a table and not lists of members. `filled` supplies defaults, and
 * `matching` builds on it to find the built-in preset that some settings amount to. The `without`
 * methods cut settings down for older plugins, with `version` as the test of a plugin's age. The
 * request writer uses the second-bell table again, to find which members to send as null.
 */
#include "app/wire/tone.h"

#include <cmath>

#include "app/client/signed_decimal.h"
#include "app/json/coding.h"

namespace korvel::app {

using T = ToneSettings;

// `enabled` can't be in this table, being a bool. The two Qs are left out as they have no default
// to fill in, so code looping over `fields` must deal with them separately.
const std::array<T::Field, 14> T::fields = {&T::tilt,   &T::pivotHz,  &T::bass,     &T::bassHz,      &T::bassSlope,
                                            &T::mid,    &T::midHz,    &T::midWidth, &T::treble,      &T::trebleHz,
                                            &T::trebleSlope, &T::mid2, &T::mid2Hz,  &T::mid2Width};
const std::array<T::Field, 4> T::pivotFields = {&T::pivotHz, &T::mid, &T::midHz, &T::midWidth};
// The order must match `ToneRequest::Cleared`, because the request writer indexes this table with
// the enumerator's value.
const std::array<T::Field, 5> T::secondBellFields = {&T::mid2, &T::mid2Hz, &T::mid2Width, &T::bassQ, &T::trebleQ};

double T::defaultOf(Field field) {
    if (field == &T::pivotHz || field == &T::midHz || field == &T::mid2Hz) return 1000;
    if (field == &T::bassHz) return 100;
    if (field == &T::trebleHz) return 8000;
    if (field == &T::bassSlope || field == &T::trebleSlope) return 6;
    if (field == &T::midWidth || field == &T::mid2Width) return 1.5;
    // Gains and the tilt default to 0 dB, which is flat. The Qs would also end here, but `filled`
    // never asks for them.
    return 0;
}

// Tests whether a member is present, not its value, so a gain of 0 that was set stays as it is.
ToneSettings T::filled() const {
    ToneSettings out = *this;
    for (Field f : fields)
        if (!(out.*f)) out.*f = defaultOf(f);
    return out;
}

ToneSettings T::withoutSecondBell() const {
    ToneSettings out = *this;
    for (Field f : secondBellFields) (out.*f).reset();
    return out;
}

// Builds on `withoutSecondBell`, since a plugin too old for the pivot is also too old for the
// second bell.
ToneSettings T::withoutPivot() const {
    ToneSettings out = withoutSecondBell();
    for (Field f : pivotFields) (out.*f).reset();
    return out;
}

bool T::version(const std::optional<std::string>& version, std::span<const std::int64_t> minimum) {
    if (!version) return false;
    std::vector<std::int64_t> numbers;
    std::string_view rest = *version;
    for (;;) {
        auto dot = rest.find('.');
        // On the last part `dot` is npos, and `substr` then takes all that is left.
        auto n = signedDecimal(rest.substr(0, dot));
        if (!n) return false;
        numbers.push_back(*n);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    std::size_t length = std::max(numbers.size(), minimum.size());
    // The shorter list counts as padded with zeros, so "1.2" meets a minimum of 1.2.0. Parts are
    // compared as numbers, so "1.10" is above 1.9.
    for (std::size_t i = 0; i < length; ++i) {
        std::int64_t mine = i < numbers.size() ? numbers[i] : 0;
        std::int64_t least = i < minimum.size() ? minimum[i] : 0;
        // The first difference decides: "2.0" passes 1.3.0 at once, whatever follows.
        if (mine != least) return mine > least;
    }
    return true;
}

// Not the wire form: `mid2Hz` is "mid2Hz" here and "mid2_hz" from `wireKey`.
std::string_view ToneRequest::rawValue(Cleared c) {
    switch (c) {
    case Cleared::mid2: return "mid2";
    case Cleared::mid2Hz: return "mid2Hz";
    case Cleared::mid2Width: return "mid2Width";
    case Cleared::bassQ: return "bassQ";
    case Cleared::trebleQ: return "trebleQ";
    }
    return {};
}

std::string_view ToneRequest::wireKey(Cleared c) {
    switch (c) {
    case Cleared::mid2: return "mid2";
    case Cleared::mid2Hz: return "mid2_hz";
    case Cleared::mid2Width: return "mid2_width";
    case Cleared::bassQ: return "bass_q";
    case Cleared::trebleQ: return "treble_q";
    }
    return {};
}

// Understands the `rawValue` spelling only; "mid2_hz" gives none.
std::optional<ToneRequest::Cleared> ToneRequest::cleared(std::string_view raw) {
    for (Cleared c : allCleared)
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

namespace {

ToneSettings preset(double tilt, double pivotHz, double bass, double bassHz, double bassSlope, double mid,
                    double midHz, double midWidth, double treble, double trebleHz, double trebleSlope) {
    ToneSettings s;
    s.tilt = tilt;
    s.pivotHz = pivotHz;
    s.bass = bass;
    s.bassHz = bassHz;
    s.bassSlope = bassSlope;
    s.mid = mid;
    s.midHz = midHz;
    s.midWidth = midWidth;
    s.treble = treble;
    s.trebleHz = trebleHz;
    s.trebleSlope = trebleSlope;
    // Every preset has the second bell flat, at the same values as `defaultOf`. `enabled` and the
    // Qs stay absent, so a preset doesn't say whether the tone stage is on.
    s.mid2 = 0;
    s.mid2Hz = 1000;
    s.mid2Width = 1.5;
    return s;
}

}  // namespace

const std::vector<TonePreset>& TonePreset::all() {
    // Built on the first call and kept, so the pointers `matching` returns stay good after it. The
    // numbers are positional, in the order of `preset`'s parameters.
    static const std::vector<TonePreset> table = {
        {"Warm", "Fuller lows and lower mids, a little less edge.",
         preset(-0.3, 1000, 2, 150, 6, 1.5, 250, 2, 0, 8000, 6)},
        {"Tame bright", "For bright speakers or headphones.", preset(-0.5, 1000, 0, 100, 6, 0, 1000, 1.5, -2, 6000, 6)},
        {"Clarity", "Voices and detail a little forward.", preset(0.2, 1000, 0, 100, 6, 2, 3000, 1.5, 0, 8000, 6)},
        {"Smile", "More bass and treble, softer mids.", preset(0, 1000, 3, 100, 6, -1.5, 1000, 2, 3, 10000, 6)},
        {"Lean", "Less boom, for bassy headphones or rooms.", preset(0, 1000, -3, 200, 6, 0, 1000, 1.5, 0, 8000, 6)},
        {"House curve", "A gentle slope down from bass to treble, as in a good room.",
         preset(-0.8, 200, -3, 55, 5, 0, 1000, 1.5, 0, 8000, 6)},
        {"Listener preference", "Fuller bass and softer treble, as most listeners prefer in studies.",
         preset(0, 1000, 6.5, 100, 12, 0, 1000, 1.5, -2.5, 2500, 6)},
        {"Classic bass and treble", "Bass and treble turned up, as on a classic amplifier.",
         preset(0, 1000, 8, 45, 12, 0, 1000, 1.5, 3, 4000, 11)},
        {"Sub lift", "More deep bass, leaving the rest alone.", preset(0, 1000, 7, 35, 12, 0, 1000, 1.5, 0, 8000, 6)},
        {"Neutral", "Flat: Tone leaves the sound as it is.", preset(0, 1000, 0, 100, 6, 0, 1000, 1.5, 0, 8000, 6)},
    };
    return table;
}

const TonePreset* TonePreset::matching(const ToneSettings& settings) {
    // The Qs aren't in `fields`, so the loop below would miss them and call shaped settings a
    // preset.
    if (settings.bassQ || settings.trebleQ) return nullptr;
    // Filling first lets partial settings match: wholly empty ones equal "Neutral". `enabled`
    // plays no part.
    ToneSettings filled = settings.filled();
    for (const TonePreset& p : all()) {
        bool same = true;
        // A tilt of -0.3000001 still counts as -0.3. The negated comparison makes a NaN count as
        // different, as NaN is never less than anything.
        for (T::Field f : T::fields)
            if (!(std::abs((filled.*f).value_or(0) - (p.settings.*f).value_or(0)) < 0.000001)) {
                same = false;
                break;
            }
        if (same) return &p;
    }
    return nullptr;
}

}  // namespace korvel::app

namespace korvel::app::json {

Value Coding<ToneRequest>::write(const ToneRequest& r, const Path& path) {
    Value out = json::write(r.settings, path);
    if (r.clears)
        for (ToneRequest::Cleared c : ToneRequest::allCleared) {
            // For example, `bassQ` has value 3 and finds the fourth entry, `&T::bassQ`.
            auto field = ToneSettings::secondBellFields[static_cast<std::size_t>(c)];
            // A member that is set keeps its value. With only `mid2` set, the nulls go to
            // "mid2_hz", "mid2_width", "bass_q" and "treble_q".
            if (!(r.settings.*field)) out[std::string(ToneRequest::wireKey(c))] = nullptr;
        }
    return out;
}

// The one definition behind the `extern template` in the header; without it, users of the header
// would fail to link.
template struct RecordCoding<ToneSettings>;

}  // namespace korvel::app::json
