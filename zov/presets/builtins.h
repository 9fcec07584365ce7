#pragma once
// The 35 presets every installation has: 21 graphic ones (ten slider gains each) and
// 14 parametric ones with a tip and the bands the tip names. Also the graphic layout
// test and the tip band record that travels inside every preset's JSON.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/keys.h"
#include "base/json_fwd.h"
#include "eq-core/band.h"
#include "eq-core/graphic.h"

namespace zov {
struct NamedPreset;
}

namespace zov::presets {

// The ten graphic band frequencies in Hz, in slider order.
inline constexpr const auto& kGraphicFrequenciesHz = korvel::eq::graphic::kCentersHz;

// One band a preset's tip speaks about, found among the preset's bands by type and
// a frequency within a third of an octave.
struct TipBand {
    korvel::eq::BandType type = korvel::eq::BandType::Peak;
    double frequency = 0.0;  // Hz
    std::string words;       // the tip's words that stand for the band
    bool replaces = false;   // the words are the frequency written out; a marker replaces them

    friend bool operator==(const TipBand&, const TipBand&) = default;
};

// {"type", "frequency", "words", "replaces"}, all four always.
korvel::json::Value tip_band_to_json(const TipBand& tip);
// "type", "frequency", "words" required, "replaces" false when absent, other keys
// ignored; the first member missing or unreadable in that order is reported. Throws
// json::Error ("unknown band type 7" for a code that names no shape).
TipBand tip_band_from_json(const korvel::json::Value& value);

// True when the list holds exactly ten peak bands without a channel list at the
// graphic frequencies in order; gain, q, bandwidth and bypass are not looked at.
bool is_graphic(const std::vector<korvel::eq::Band>& bands);

// A fresh list of the 35 built-in presets, graphic ones first, each in table order,
// with 0 dB global gain until the store resolves the automatic preamp.
std::vector<NamedPreset> builtins();

}  // namespace zov::presets

// A band's shape as its one-byte code: "invalid value: integer `300`, expected u8 for
// `type`", "unknown band type 7".
template <>
struct korvel::json::Coding<korvel::eq::BandType> {
    static Value write(korvel::eq::BandType type);
    static korvel::eq::BandType read(const Value& value, std::string_view key);
};
// A band as the store's file text and its preamp hashes write it; absent q and channels are
// left out, an empty channel list is written.
KORVEL_KEYS(korvel::eq::Band,
    key("type", &T::type), key("bypass", &T::bypass), key("frequency", &T::frequency), key("gain", &T::gain),
    key("bandwidth", &T::bandwidth), key("q", &T::q, Presence::left_out_when_empty),
    key("channels", &T::channels, Presence::left_out_when_empty));
// A preset's sound, its members written into the preset's own object.
KORVEL_KEYS(korvel::eq::Preset, key("global", &T::global), key("bands", &T::bands));
KORVEL_KEYS(zov::presets::TipBand,
    key("type", &T::type), key("frequency", &T::frequency), key("words", &T::words),
    key("replaces", &T::replaces, Presence::may_be_missing));
template <> inline constexpr bool korvel::json::passes_over_unknown<zov::presets::TipBand> = true;
template <> inline constexpr bool korvel::json::reads_in_table_order<zov::presets::TipBand> = true;
