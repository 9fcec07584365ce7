#pragma once
// A preset as the daemon keeps, lists, selects and exchanges it: the sound (a preset of
// the DSP core) with an identity and a presentation. Its own members are declared with
// their key table (below); the sound's "global" and "bands" follow them in its object.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/keys.h"
#include "base/json_fwd.h"
#include "eq-core/preset.h"
#include "zov/presets/builtins.h"
#include "zov/support/status_text.h"

namespace zov {

// How the bands are meant and edited. Written as "parametric", "graphic".
enum class Kind : std::uint8_t { Parametric = 0, Graphic = 1 };

// A stored preset file may be at most this long, so that every preset can be exported
// and imported back.
inline constexpr std::size_t kMaxPresetFileBytes = 262144;

struct NamedPreset {
    // Made, copied, moved and destroyed in named_preset.cpp rather than in every file
    // that handles a preset: the bands, tips and texts make these large.
    NamedPreset();
    NamedPreset(const NamedPreset& other);
    NamedPreset(NamedPreset&& other) noexcept;
    NamedPreset& operator=(const NamedPreset& other);
    NamedPreset& operator=(NamedPreset&& other) noexcept;
    ~NamedPreset();

    std::string id;
    std::string name;
    Kind kind = Kind::Parametric;
    // The global gain is computed from the preset's own peak (`resolve_preamp`).
    bool auto_preamp = false;
    // True exactly for the store's built-in list; written, never read.
    bool builtin = false;
    std::optional<std::string> description;
    std::optional<std::string> tip;
    std::vector<presets::TipBand> tip_bands;
    korvel::eq::Preset preset;

    // Nothing when the preset may be accepted, else the sentence a request is refused
    // with (400): "invalid preset: ...", "graphic presets have exactly the ten standard
    // bells", "graphic sliders go from -24 to +24 dB, not 25 dB".
    std::optional<std::string> check() const;
    // 413 "the preset is over 256 KiB as a .korvel file" when its preset file text
    // would be longer than 262,144 bytes, measured with the automatic preamp's global
    // written as the smallest negative normal double.
    std::optional<StatusText> check_size() const;
    // With the automatic preamp on, sets the global gain from the peak of what plays.
    void resolve_preamp(bool matched, double sample_rate_hz);
    // What plays: a graphic preset's sliders realised by the graphic solver, a
    // parametric preset's bands as they are; the record's global gain in both cases.
    korvel::eq::Preset realized(bool matched, double sample_rate_hz) const;

    // Absent texts and an empty tip list are left out.
    korvel::json::Value to_json() const;
    // Reads the record from a parsed object, its own members in the object's order and
    // then the sound's; unknown members, "builtin" included, are accepted and dropped.
    // Throws json::Error with the first failure.
    static NamedPreset from_json(const korvel::json::Value& value);
    // The same from text ("duplicate field `id`" for a repeated member).
    static NamedPreset from_text(std::string_view text);

    friend bool operator==(const NamedPreset&, const NamedPreset&) = default;
};

std::string_view kind_name(Kind kind);
Kind kind_from_json(const korvel::json::Value& value);

// The automatic preamp for a peak level change: the peak negated, never above 0 dB,
// rounded down to the next tenth of a dB (with a 1e-6 tolerance in tenths), never
// below -24 dB.
double preamp_for_peak(double peak_db);

// The id a new preset gets at the clock reading `now_ns` (nanoseconds since the Unix
// epoch): lowercase hex without leading zeros, counted up past every id `taken` says
// is in use.
template <class Taken>
std::string new_id_at(unsigned __int128 now_ns, Taken&& taken) {
    for (unsigned __int128 n = now_ns;; ++n) {
        std::string id;
        unsigned __int128 v = n;
        do {
            id.insert(id.begin(), "0123456789abcdef"[static_cast<unsigned>(v & 0xf)]);
            v >>= 4;
        } while (v != 0);
        if (!taken(id)) return id;
    }
}

// Nanoseconds since the Unix epoch now; 0 when the clock stands before the epoch.
unsigned __int128 now_ns();

}  // namespace zov

template <>
struct korvel::json::EnumNames<zov::Kind> {
    using E = zov::Kind;
    static constexpr std::array names = {std::pair{E::Parametric, "parametric"}, std::pair{E::Graphic, "graphic"}};
};
KORVEL_KEYS(zov::NamedPreset,
    key("id", &T::id), key("name", &T::name), key("kind", &T::kind, Presence::may_be_missing),
    key("auto_preamp", &T::auto_preamp, Presence::may_be_missing), key("builtin", &T::builtin, Presence::written_only),
    key("description", &T::description, Presence::left_out_when_empty),
    key("tip", &T::tip, Presence::left_out_when_empty),
    key("tip_bands", &T::tip_bands, Presence::left_out_when_empty | Presence::may_be_missing));
template <> inline constexpr bool korvel::json::passes_over_unknown<zov::NamedPreset> = true;
