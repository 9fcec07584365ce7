/*
 * Checks a preset before it is accepted, works out what it plays and converts it to and from JSON.
 * A graphic preset's bands hold slider gains, so playing it and computing its preamp both go
 * through the graphic solver, while a parametric preset's bands are used directly. The automatic
 * preamp overwrites the stored global gain, and its result holds for one matched flag and one
 * sample rate.
 */
#include "zov/presets/named_preset.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/json/member_reading.h"
#include "base/json/record_writer.h"
#include "base/number_text.h"
#include "eq-core/graphic.h"
#include "eq-core/headroom.h"
#include "zov/presets/preset_file.h"

namespace zov {

namespace json = korvel::json;
namespace eq = korvel::eq;

namespace {

// A slider's gain as users read it: shortest digits, no ".0" on whole values.
std::string slider_text(double gain_db) {
    std::string text = korvel::float_text(gain_db);
    // "25.0" becomes "25" and "24.5" stays; the length test keeps the position two before the end
    // from wrapping below zero.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text;
}

// A graphic preset's sliders: its bands' gains in order.
eq::graphic::Levels sliders_of(const eq::Preset& preset) {
    // Starts at 0 dB throughout, so a list with fewer bands leaves the remaining sliders flat;
    // bands past the last slider are ignored.
    eq::graphic::Levels out{};
    for (std::size_t i = 0; i < out.size() && i < preset.bands.size(); ++i) out[i] = preset.bands[i].gain;
    return out;
}

}  // namespace

std::string_view kind_name(Kind kind) { return json::enum_name(kind); }

Kind kind_from_json(const json::Value& value) { return json::read_member<Kind>(value, "kind"); }

double preamp_for_peak(double peak_db) { return korvel::eq::headroom::automatic_preamp_db(peak_db); }

unsigned __int128 now_ns() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A reading before the epoch is negative and would turn into a huge value in the unsigned
    // type.
    return ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
}

NamedPreset::NamedPreset() = default;
NamedPreset::NamedPreset(const NamedPreset& other) = default;
NamedPreset::NamedPreset(NamedPreset&& other) noexcept = default;
NamedPreset& NamedPreset::operator=(const NamedPreset& other) = default;
NamedPreset& NamedPreset::operator=(NamedPreset&& other) noexcept = default;
NamedPreset::~NamedPreset() = default;

std::optional<std::string> NamedPreset::check() const {
    if (auto fault = preset.validate(2)) return "invalid preset: " + fault->text();
    if (kind == Kind::Parametric) return std::nullopt;
    // This test does not look at gains, which is why the slider range is checked separately below.
    if (!presets::is_graphic(preset.bands)) return std::string("graphic presets have exactly the ten standard bells");
    for (const eq::Band& band : preset.bands) {
        // Exactly 24 or -24 dB still passes.
        if (std::fabs(band.gain) > 24.0)
            return "graphic sliders go from -24 to +24 dB, not " + slider_text(band.gain) + " dB";
    }
    return std::nullopt;
}

std::optional<StatusText> NamedPreset::check_size() const {
    NamedPreset copy = *this;
    // Measured with the longest global the automatic preamp could write, so that the
    // answer does not depend on the preamp resolved at the moment.
    if (copy.auto_preamp) copy.preset.global = -std::numeric_limits<double>::min();
    // A file of exactly 262,144 bytes is still accepted.
    if (import::korvel_file(copy).size() > kMaxPresetFileBytes)
        return StatusText{413, "the preset is over 256 KiB as a .korvel file"};
    return std::nullopt;
}

eq::Preset NamedPreset::realized(bool matched, double sample_rate_hz) const {
    eq::Preset out;
    out.global = preset.global;
    if (kind != Kind::Graphic) {
        out.bands = preset.bands;
        return out;
    }
    // The stored bands stay slider positions; the solver's bands go only into the returned copy.
    out.bands = eq::graphic::realize(sliders_of(preset), matched, sample_rate_hz);
    return out;
}

void NamedPreset::resolve_preamp(bool matched, double sample_rate_hz) {
    if (!auto_preamp) return;
    // The bands' own peak over the probe frequencies, their global left out.
    if (kind == Kind::Graphic) {
        preset.global = eq::graphic::realized_preamp_db(sliders_of(preset), preset.global, matched, sample_rate_hz);
        return;
    }
    // A peak of 5.23 dB gives a global of -5.3 dB.
    preset.global = preamp_for_peak(realized(matched, sample_rate_hz).peak_db(2, matched, sample_rate_hz));
}

json::Value NamedPreset::to_json() const {
    json::Value out = json::write_record(*this);
    eq::write_preset_members(preset, out);
    return out;
}

NamedPreset NamedPreset::from_json(const json::Value& value) {
    NamedPreset record = json::read_object<NamedPreset>(value);
    // The key table lists neither `global` nor `bands`, so the first read passes over them and
    // this second read of the same object fetches them.
    record.preset = eq::preset_from_members(value);
    return record;
}

NamedPreset NamedPreset::from_text(std::string_view text) { return from_json(json::parse(text)); }

}  // namespace zov
