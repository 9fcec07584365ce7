#pragma once
// Presets and their bands, as the daemon sends and takes them (GET /presets, the
// "presets" event, POST /presets, imports) and as the whole application holds them.
// Values are taken as they come: no range, band count or type code is checked here.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/json/keys.h"

namespace korvel::app {

// The band shapes the application offers. A band carries the plain integer code, which
// may be any integer (code 5, band-pass, has no shape here).
enum class FilterType : std::int64_t { peak = 0, lowShelf = 9, highShelf = 10, highPass = 4, lowPass = 3, notch = 6 };

inline constexpr std::array<FilterType, 6> allFilterTypes = {FilterType::peak,     FilterType::lowShelf,
                                                             FilterType::highShelf, FilterType::highPass,
                                                             FilterType::lowPass,  FilterType::notch};

// The shape with this code, or none for any code the application does not offer.
std::optional<FilterType> filterType(std::int64_t code);

struct Band {
    std::int64_t type = 0;  // the band type code, kept whatever its value
    bool bypass = false;
    double frequency = 0;  // Hz
    double gain = 0;       // dB
    double bandwidth = 0;  // octaves
    std::optional<double> q;
    // 0 = left, 1 = right; none = every channel. An empty list is not "every channel".
    std::optional<std::vector<std::int64_t>> channels;

    // The band's shape; a code the application does not offer draws as a peak.
    FilterType filter() const;
    bool operator==(const Band&) const = default;
};

enum class Kind { parametric, graphic };
inline constexpr std::array<Kind, 2> allKinds = {Kind::parametric, Kind::graphic};

// A band that a built-in preset's tip text points at.
struct TipBand {
    std::int64_t type = 0;
    double frequency = 0;
    std::string words;  // the phrase of the tip that names the band
    bool replaces = false;
    bool operator==(const TipBand&) const = default;
};

struct Preset {
    std::string id;
    std::string name;
    Kind kind = Kind::parametric;
    bool autoPreamp = false;  // the daemon chooses `global` itself
    bool builtin = false;
    std::optional<std::string> description;
    std::optional<std::string> tip;
    std::optional<std::vector<TipBand>> tipBands;
    double global = 0;  // dB
    std::vector<Band> bands;
    bool operator==(const Preset&) const = default;
};

// The body of POST /presets: the preset's own members plus "select" beside them.
struct Upsert {
    Preset preset;
    bool select = false;
};

// The edited copy that already exists for a built-in: the last preset of the list that is
// not built-in, has the same kind and is named "<name> (Edited)".
const Preset* editedCopy(const std::vector<Preset>& list, const Preset& of);
// The first preset whose id is the one that plays: the overlay's preset while an overlay
// is active, else the selected one.
const Preset* playingPreset(const std::vector<Preset>& list, const std::string& playingId);
std::vector<std::string> presetIds(const std::vector<Preset>& list);

std::size_t hashValue(const Band& band);
std::size_t hashValue(const TipBand& band);
std::size_t hashValue(const Preset& preset);

}  // namespace korvel::app

template <>
struct std::hash<korvel::app::Band> {
    std::size_t operator()(const korvel::app::Band& b) const { return korvel::app::hashValue(b); }
};
template <>
struct std::hash<korvel::app::TipBand> {
    std::size_t operator()(const korvel::app::TipBand& b) const { return korvel::app::hashValue(b); }
};
template <>
struct std::hash<korvel::app::Preset> {
    std::size_t operator()(const korvel::app::Preset& p) const { return korvel::app::hashValue(p); }
};

namespace korvel::app::json {

template <>
struct EnumNames<Kind> {
    static constexpr std::array names = {std::pair{Kind::parametric, "parametric"}, std::pair{Kind::graphic, "graphic"}};
};
KORVEL_APP_KEYS(Band,
    key("type", &T::type), key("bypass", &T::bypass), key("frequency", &T::frequency), key("gain", &T::gain),
    key("bandwidth", &T::bandwidth), key("q", &T::q), key("channels", &T::channels));
KORVEL_APP_KEYS(TipBand,
    key("type", &T::type), key("frequency", &T::frequency), key("words", &T::words), key("replaces", &T::replaces));
KORVEL_APP_KEYS(Preset,
    key("id", &T::id), key("name", &T::name), key("kind", &T::kind), key("auto_preamp", &T::autoPreamp),
    key("builtin", &T::builtin), key("description", &T::description), key("tip", &T::tip),
    key("tip_bands", &T::tipBands), key("global", &T::global), key("bands", &T::bands));
template <>
struct Coding<Upsert> {
    static Value write(const Upsert& u, const Path& path);
};

// Their readers and writers are compiled once, in preset.cpp.
extern template struct RecordCoding<Band>;
extern template struct RecordCoding<TipBand>;
extern template struct RecordCoding<Preset>;

}  // namespace korvel::app::json
