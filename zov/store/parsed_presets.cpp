#include "zov/store/parsed_presets.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/json/around_array.h"
#include "base/json/nearest_double.h"

namespace zov {

namespace {

namespace eq = korvel::eq;
namespace od = simdjson::ondemand;
using simdjson::SUCCESS;

// A number of any kind as the value tree's `to_f64` gives it: read as a double
// whatever its form, which rounds an integer as its conversion does (both round the
// exact value to the nearest double), one past 64 bits as the event reader does.
inline bool number(od::value& value, double& out) { return korvel::json::read_double(value, out); }

bool text(od::value& value, std::string& out) {
    std::string_view s;
    if (value.get_string().get(s) != SUCCESS) return false;
    out = std::string(s);
    return true;
}

bool optional_text(od::value& value, std::optional<std::string>& out) {
    bool null = false;
    if (value.is_null().get(null) != SUCCESS) return false;
    if (null) {
        out.reset();
        return true;
    }
    std::string s;
    if (!text(value, s)) return false;
    out = std::move(s);
    return true;
}

bool flag(od::value& value, bool& out) { return value.get_bool().get(out) == SUCCESS; }

// A non-negative integer as `to_u64` takes it.
bool count(od::value& value, std::uint64_t& out) {
    od::number n;
    if (value.get_number().get(n) != SUCCESS) return false;
    if (n.get_number_type() == od::number_type::unsigned_integer) {
        out = n.get_uint64();
        return true;
    }
    if (n.get_number_type() != od::number_type::signed_integer || n.get_int64() < 0) return false;
    out = static_cast<std::uint64_t>(n.get_int64());
    return true;
}

// A member the record's readers pass over: only a value that holds no other, so that
// nothing within it escapes the checks of repeats and nesting; read to its end all the
// same, so that a malformed one is seen.
bool passed_over(od::value& value) { return korvel::json::read_scalar_through(value); }

// The names of one object's members, to refuse a repeated one as the value tree's
// reader does: a bit for each name the record's reader knows (the names of nearly every
// member), the others listed and sorted at the end; kept for the next object of its
// level.
class Names {
public:
    void clear() {
        known_ = 0;
        others_.clear();
    }
    // Whether the known name `bit` stands for is new in this object.
    bool first(unsigned bit) {
        const bool fresh = (known_ & bit) == 0;
        known_ |= bit;
        return fresh;
    }
    void other(std::string_view name) { others_.push_back(name); }
    // Whether a name the reader passes over came twice (a known one that did was
    // refused as it came).
    bool repeated() {
        if (others_.size() < 2) return false;
        std::sort(others_.begin(), others_.end());
        return std::adjacent_find(others_.begin(), others_.end()) != others_.end();
    }

private:
    unsigned known_ = 0;
    // Views of the parser's unescaped keys, which last as long as its document.
    std::vector<std::string_view> others_;
};

// What reading a preset keeps from one to the next: its names, those of the band or
// tip being read within it, and the bands read so far (so that a preset's list is
// allocated once, at its size).
struct Scratch {
    Names preset;
    Names inner;
    std::vector<eq::Band> bands;
};

// A known name and its closing quote, as the words of eight bytes the text holds them
// in: word `k` of the `length` bytes, and which of its bytes they fill.
consteval std::uint64_t name_word(std::string_view name, std::size_t length, std::size_t k, bool mask) {
    std::uint64_t word = 0;
    for (std::size_t b = 0; b < 8 && 8 * k + b < length; ++b) {
        const std::size_t n = 8 * k + b;
        const auto byte = mask ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(n < name.size() ? name[n] : '"');
        const std::size_t shift = std::endian::native == std::endian::little ? 8 * b : 8 * (7 - b);
        word |= std::uint64_t{byte} << shift;
    }
    return word;
}

inline std::uint64_t word_at(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether the key whose text starts at `at` is written as the name `known[I]` and its
// closing quote: a word or two compared against constants. The text holds the key's
// closing quote and at least the parser's padding past it, so the words may be read
// whatever the key is.
template <const auto& known, std::size_t I>
bool spelled(const char* at) {
    constexpr std::size_t length = known[I].size() + 1;
    return [at]<std::size_t... K>(std::index_sequence<K...>) {
        return (((word_at(at + 8 * K) & name_word(known[I], length, K, true)) ==
                 name_word(known[I], length, K, false)) &&
                ...);
    }(std::make_index_sequence<(length + 7) / 8>());
}

// The place in `known` of the name the key at `at` is written as, every length a
// constant so that each compare is a few instructions; `known.size()` for none.
template <const auto& known, std::size_t... I>
std::size_t spelled_place(const char* at, std::index_sequence<I...>) {
    std::size_t place = known.size();
    (void)((spelled<known, I>(at) ? (place = I, true) : false) || ...);
    return place;
}

// The place in `known` of the name the key of `field` spells, `N` for another name (then
// in `key`): a key written as one of the names is that name, as every key a save
// writes is; any other key is unescaped and looked up.
template <const auto& known, std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(known)>>>
bool key_of(od::field& field, std::size_t& place, std::string_view& key) {
    place = spelled_place<known>(field.key().raw(), std::make_index_sequence<N>());
    if (place < N) return true;
    if (field.unescaped_key().get(key) != SUCCESS) return false;
    place = static_cast<std::size_t>(std::find(known.begin(), known.end(), key) - known.begin());
    return true;
}

// Calls `member(place, value)` for each member of the object `value`, `place` that of
// its name in `known` (its size for another); false when it is no object, a member
// does not read, a name comes twice, or `member` says false.
template <const auto& known, typename Member>
bool each_member(od::value& value, Names& names, Member&& member) {
    constexpr std::size_t kOther = known.size();
    od::object object;
    if (value.get_object().get(object) != SUCCESS) return false;
    names.clear();
    for (auto item : object) {
        od::field field;
        std::size_t place = 0;
        std::string_view key;
        if (std::move(item).get(field) != SUCCESS || !key_of<known>(field, place, key)) return false;
        if (place == kOther)
            names.other(key);
        else if (!names.first(1u << place))
            return false;
        if (!member(place, field.value())) return false;
    }
    return !names.repeated();
}

// Calls `element(value)` for each element of the array `value`, likewise.
template <typename Element>
bool each_element(od::value& value, Element&& element) {
    od::array array;
    if (value.get_array().get(array) != SUCCESS) return false;
    for (auto item : array) {
        od::value v;
        if (std::move(item).get(v) != SUCCESS || !element(v)) return false;
    }
    return true;
}

// A band's type by its code, as the records' readers take it.
bool band_type(od::value& value, eq::BandType& out) {
    std::uint64_t code = 0;
    if (!count(value, code) || code > 255) return false;
    const auto type = eq::band_type_from_code(code);
    if (type) out = *type;
    return type.has_value();
}

// The names of the members a reader knows, each the bit of `Names` of its place.
constexpr std::array<std::string_view, 4> kTipMembers = {"type", "frequency", "words", "replaces"};

bool read_tip(od::value& value, Names& names, presets::TipBand& tip) {
    bool type = false, frequency = false, words = false;
    return each_member<kTipMembers>(value, names,
                       [&](std::size_t place, od::value& v) {
                           switch (place) {
                           case 0: return type = band_type(v, tip.type);
                           case 1: return frequency = number(v, tip.frequency);
                           case 2: return words = text(v, tip.words);
                           case 3: return flag(v, tip.replaces);
                           default: return passed_over(v);
                           }
                       }) &&
           type && frequency && words;
}

bool read_channels(od::value& value, std::optional<std::vector<std::size_t>>& out) {
    bool null = false;
    if (value.is_null().get(null) != SUCCESS) return false;
    if (null) {
        out.reset();
        return true;
    }
    std::vector<std::size_t> channels;
    const bool read = each_element(value, [&](od::value& item) {
        std::uint64_t index = 0;
        if (!count(item, index)) return false;
        channels.push_back(static_cast<std::size_t>(index));
        return true;
    });
    if (read) out = std::move(channels);
    return read;
}

bool read_q(od::value& value, std::optional<double>& out) {
    bool null = false;
    if (value.is_null().get(null) != SUCCESS) return false;
    double q = 0.0;
    if (null)
        out.reset();
    else if (number(value, q))
        out = q;
    else
        return false;
    return true;
}

constexpr std::array<std::string_view, 7> kBandMembers = {"type", "bypass", "frequency", "gain", "bandwidth", "q", "channels"};

bool read_band(od::value& value, Names& names, eq::Band& band) {
    bool type = false, frequency = false, gain = false, bandwidth = false;
    return each_member<kBandMembers>(value, names,
                       [&](std::size_t place, od::value& v) {
                           switch (place) {
                           case 0: return type = band_type(v, band.type);
                           case 1: return flag(v, band.bypass);
                           case 2: return frequency = number(v, band.frequency);
                           case 3: return gain = number(v, band.gain);
                           case 4: return bandwidth = number(v, band.bandwidth);
                           case 5: return read_q(v, band.q);
                           case 6: return read_channels(v, band.channels);
                           default: return passed_over(v);
                           }
                       }) &&
           type && frequency && gain && bandwidth;
}

bool read_kind(od::value& value, Kind& out) {
    std::string_view name;
    if (value.get_string().get(name) != SUCCESS) return false;
    for (const auto& [kind, written] : korvel::json::EnumNames<Kind>::names) {
        if (name == written) {
            out = kind;
            return true;
        }
    }
    return false;
}

bool read_bands(od::value& value, Scratch& scratch, std::vector<eq::Band>& bands) {
    scratch.bands.clear();
    const bool read = each_element(value, [&](od::value& item) {
        scratch.bands.emplace_back();
        return read_band(item, scratch.inner, scratch.bands.back());
    });
    bands.assign(std::make_move_iterator(scratch.bands.begin()), std::make_move_iterator(scratch.bands.end()));
    return read;
}

bool read_tips(od::value& value, Names& names, std::vector<presets::TipBand>& tips) {
    return each_element(value, [&](od::value& item) {
        tips.emplace_back();
        return read_tip(item, names, tips.back());
    });
}

constexpr std::array<std::string_view, 9> kPresetMembers = {"id",  "name",   "kind",  "auto_preamp", "description",
                                                          "tip", "global", "bands", "tip_bands"};

bool read_preset(od::value& value, Scratch& names, NamedPreset& preset) {
    bool id = false, name = false, global = false, bands = false;
    return each_member<kPresetMembers>(value, names.preset,
                       [&](std::size_t place, od::value& v) {
                           switch (place) {
                           case 0: return id = text(v, preset.id);
                           case 1: return name = text(v, preset.name);
                           case 2: return read_kind(v, preset.kind);
                           case 3: return flag(v, preset.auto_preamp);
                           case 4: return optional_text(v, preset.description);
                           case 5: return optional_text(v, preset.tip);
                           case 6: return global = number(v, preset.preset.global);
                           case 7: return bands = read_bands(v, names, preset.preset.bands);
                           case 8: return read_tips(v, names.inner, preset.tip_bands);
                           default: return passed_over(v);
                           }
                       }) &&
           id && name && global && bands;
}

}  // namespace

std::optional<std::vector<NamedPreset>> presets_from_text(od::array& elements) {
    std::vector<NamedPreset> presets;
    Scratch names;
    for (auto item : elements) {
        od::value value;
        if (std::move(item).get(value) != SUCCESS) return std::nullopt;
        presets.emplace_back();
        if (!read_preset(value, names, presets.back())) return std::nullopt;
    }
    return presets;
}

}  // namespace zov
