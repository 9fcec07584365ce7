#include "zov/store/preset_tape.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zov {

namespace {

namespace eq = korvel::eq;
using simdjson::dom::element;
using simdjson::dom::element_type;

// A number of any kind as the value tree's `to_f64` gives it.
inline bool number(element value, double& out) {
    switch (value.type()) {
    case element_type::INT64: out = static_cast<double>(value.get_int64().value_unsafe()); return true;
    case element_type::UINT64: out = static_cast<double>(value.get_uint64().value_unsafe()); return true;
    case element_type::DOUBLE: out = value.get_double().value_unsafe(); return true;
    default: return false;
    }
}

bool text(element value, std::string& out) {
    if (value.type() != element_type::STRING) return false;
    out = std::string(value.get_string().value_unsafe());
    return true;
}

bool optional_text(element value, std::optional<std::string>& out) {
    if (value.type() == element_type::NULL_VALUE) {
        out.reset();
        return true;
    }
    std::string s;
    if (!text(value, s)) return false;
    out = std::move(s);
    return true;
}

bool flag(element value, bool& out) {
    if (value.type() != element_type::BOOL) return false;
    out = value.get_bool().value_unsafe();
    return true;
}

// A non-negative integer as `to_u64` takes it.
bool count(element value, std::uint64_t& out) {
    if (value.type() == element_type::UINT64) {
        out = value.get_uint64().value_unsafe();
        return true;
    }
    if (value.type() != element_type::INT64 || value.get_int64().value_unsafe() < 0) return false;
    out = static_cast<std::uint64_t>(value.get_int64().value_unsafe());
    return true;
}

// A member the record's readers pass over: only a value that holds no other, so that
// nothing within it escapes the checks of repeats and nesting.
bool passed_over(element value) {
    return value.type() != element_type::ARRAY && value.type() != element_type::OBJECT;
}

// The names of one object's members, to refuse a repeated one as the value tree's
// reader does: a bit for each name the record's reader knows (the names of nearly every
// member), the others listed and sorted at the end; kept for the next object.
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
    std::vector<std::string_view> others_;
};

// A band's type by its code, as the records' readers take it.
bool band_type(element value, eq::BandType& out) {
    std::uint64_t code = 0;
    if (!count(value, code) || code > 255) return false;
    const auto type = eq::band_type_from_code(code);
    if (type) out = *type;
    return type.has_value();
}

bool read_tip(element value, Names& names, presets::TipBand& tip) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    names.clear();
    bool type = false, frequency = false, words = false;
    for (simdjson::dom::key_value_pair field : object) {
        const std::string_view key = field.key;
        bool ok = true;
        if (key == "type") {
            ok = names.first(1u << 0) && (type = band_type(field.value, tip.type));
        } else if (key == "frequency") {
            ok = names.first(1u << 1) && (frequency = number(field.value, tip.frequency));
        } else if (key == "words") {
            ok = names.first(1u << 2) && (words = text(field.value, tip.words));
        } else if (key == "replaces") {
            ok = names.first(1u << 3) && flag(field.value, tip.replaces);
        } else {
            names.other(key);
            ok = passed_over(field.value);
        }
        if (!ok) return false;
    }
    return type && frequency && words && !names.repeated();
}

bool read_channels(element value, std::optional<std::vector<std::size_t>>& out) {
    if (value.type() == element_type::NULL_VALUE) {
        out.reset();
        return true;
    }
    simdjson::dom::array list;
    if (value.get_array().get(list) != simdjson::SUCCESS) return false;
    std::vector<std::size_t> channels;
    channels.reserve(list.size());
    for (element item : list) {
        std::uint64_t index = 0;
        if (!count(item, index)) return false;
        channels.push_back(static_cast<std::size_t>(index));
    }
    out = std::move(channels);
    return true;
}

// The members of a band its reader knows, each a bit of `Names`.
enum BandMember : unsigned {
    kOtherMember = 0,
    kType = 1u << 0,
    kBypass = 1u << 1,
    kFrequency = 1u << 2,
    kGain = 1u << 3,
    kBandwidth = 1u << 4,
    kQ = 1u << 5,
    kChannels = 1u << 6,
};

// Whether `key`, known to be as long as `name`, is it: compared as a few words.
template <std::size_t N>
bool is(std::string_view key, const char (&name)[N]) {
    return std::memcmp(key.data(), name, N - 1) == 0;
}

// Which member `key` names, by its length first: a store's bands are most of its keys.
BandMember band_member(std::string_view key) {
    switch (key.size()) {
    case 1: return is(key, "q") ? kQ : kOtherMember;
    case 4: return is(key, "type") ? kType : is(key, "gain") ? kGain : kOtherMember;
    case 6: return is(key, "bypass") ? kBypass : kOtherMember;
    case 8: return is(key, "channels") ? kChannels : kOtherMember;
    case 9: return is(key, "frequency") ? kFrequency : is(key, "bandwidth") ? kBandwidth : kOtherMember;
    default: return kOtherMember;
    }
}

bool read_band(element value, Names& names, eq::Band& band) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    names.clear();
    bool type = false, frequency = false, gain = false, bandwidth = false;
    for (simdjson::dom::key_value_pair field : object) {
        const std::string_view key = field.key;
        const BandMember member = band_member(key);
        if (member != kOtherMember && !names.first(member)) return false;
        bool ok = true;
        switch (member) {
        case kType: ok = type = band_type(field.value, band.type); break;
        case kBypass: ok = flag(field.value, band.bypass); break;
        case kFrequency: ok = frequency = number(field.value, band.frequency); break;
        case kGain: ok = gain = number(field.value, band.gain); break;
        case kBandwidth: ok = bandwidth = number(field.value, band.bandwidth); break;
        case kQ: {
            double q = 0.0;
            if (field.value.type() == element_type::NULL_VALUE)
                band.q.reset();
            else if ((ok = number(field.value, q)))
                band.q = q;
            break;
        }
        case kChannels: ok = read_channels(field.value, band.channels); break;
        case kOtherMember:
            names.other(key);
            ok = passed_over(field.value);
            break;
        }
        if (!ok) return false;
    }
    return type && frequency && gain && bandwidth && !names.repeated();
}

bool read_kind(element value, Kind& out) {
    std::string name;
    if (!text(value, name)) return false;
    for (const auto& [kind, written] : korvel::json::EnumNames<Kind>::names) {
        if (name == written) {
            out = kind;
            return true;
        }
    }
    return false;
}

bool read_preset(element value, Names& names, NamedPreset& preset) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    bool id = false, name = false, global = false;
    simdjson::dom::array bands, tips;
    bool has_bands = false, has_tips = false;
    names.clear();
    for (simdjson::dom::key_value_pair field : object) {
        const std::string_view key = field.key;
        bool ok = true;
        if (key == "id") {
            ok = names.first(1u << 0) && (id = text(field.value, preset.id));
        } else if (key == "name") {
            ok = names.first(1u << 1) && (name = text(field.value, preset.name));
        } else if (key == "kind") {
            ok = names.first(1u << 2) && read_kind(field.value, preset.kind);
        } else if (key == "auto_preamp") {
            ok = names.first(1u << 3) && flag(field.value, preset.auto_preamp);
        } else if (key == "description") {
            ok = names.first(1u << 4) && optional_text(field.value, preset.description);
        } else if (key == "tip") {
            ok = names.first(1u << 5) && optional_text(field.value, preset.tip);
        } else if (key == "global") {
            ok = names.first(1u << 6) && (global = number(field.value, preset.preset.global));
        } else if (key == "bands") {
            ok = names.first(1u << 7) && (has_bands = field.value.get_array().get(bands) == simdjson::SUCCESS);
        } else if (key == "tip_bands") {
            ok = names.first(1u << 8) && (has_tips = field.value.get_array().get(tips) == simdjson::SUCCESS);
        } else {
            names.other(key);
            ok = passed_over(field.value);
        }
        if (!ok) return false;
    }
    if (!id || !name || !global || !has_bands || names.repeated()) return false;
    // Each object's names are checked before the next object's are taken.
    if (has_tips) {
        preset.tip_bands.reserve(tips.size());
        for (element tip : tips) {
            preset.tip_bands.emplace_back();
            if (!read_tip(tip, names, preset.tip_bands.back())) return false;
        }
    }
    preset.preset.bands.reserve(bands.size());
    for (element band : bands) {
        preset.preset.bands.emplace_back();
        if (!read_band(band, names, preset.preset.bands.back())) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<NamedPreset>> presets_from_tape(simdjson::dom::array elements) {
    std::vector<NamedPreset> presets;
    presets.reserve(elements.size());
    Names names;
    for (element item : elements) {
        presets.emplace_back();
        if (!read_preset(item, names, presets.back())) return std::nullopt;
    }
    return presets;
}

}  // namespace zov
