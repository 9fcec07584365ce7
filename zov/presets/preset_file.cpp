/*
 * Writes a preset as export text, reads such text back, and tidies names for imported presets and
 * exported files. Reading goes from the outside in: the text is parsed, the format mark and a
 * newer version are settled, and then the envelope, the preset record and each band are checked
 * for unknown members before their values are read. The reading helpers report a bad member by
 * throwing json::Error, which read_korvel_file turns into its returned sentence. The name
 * functions are independent of this and work on UTF-8 text.
 */
#include "zov/presets/preset_file.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "eq-core/band.h"
#include "zov/autoeq/text.h"
#include "zov/presets/named_preset.h"
#include "zov/support/utf8.h"

namespace zov::import {

namespace json = korvel::json;

std::string korvel_file(const NamedPreset& preset) {
    // The id, the built-in flag and the tip bands are not written; read_record would refuse them
    // as unknown members.
    json::Value record = json::Value::object();
    record["name"] = preset.name;
    record["kind"] = std::string(kind_name(preset.kind));
    record["auto_preamp"] = preset.auto_preamp;
    korvel::eq::write_preset_members(preset.preset, record);
    if (preset.description) record["description"] = *preset.description;
    if (preset.tip) record["tip"] = *preset.tip;
    json::Value file = json::Value::object();
    // The format and version literals have to agree with kFormat and kVersion below, or an
    // exported file could not be read back.
    file["format"] = "korvel-preset";
    file["version"] = 1;
    file["preset"] = std::move(record);
    return json::write(file);
}

namespace {

constexpr std::string_view kFormat = "korvel-preset";
constexpr std::uint64_t kVersion = 1;
constexpr std::size_t kMaxNameCharacters = 64;

// A member added to the band's key table must be added here too, or files that carry it are
// refused.
constexpr std::array<std::string_view, 7> kBandKeys = {"bandwidth", "bypass", "channels", "frequency",
                                                               "gain",      "q",      "type"};

std::vector<korvel::eq::Band> strict_bands(const json::Value& value) {
    if (!value.is_array()) throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected a sequence");
    std::vector<korvel::eq::Band> bands;
    for (const json::Value& band : value) {
        json::expect_object(band, "struct Band");
        // The reader gives members in byte order, so the first unknown one is the least.
        for (auto it = band.begin(); it != band.end(); ++it)
            if (std::find(kBandKeys.begin(), kBandKeys.end(), it.key()) == kBandKeys.end())
                throw json::Error("unknown field `" + it.key() + "` in a band");
        bands.push_back(korvel::eq::band_from_json(band));
    }
    return bands;
}

std::optional<std::string> optional_text(const json::Value& record, std::string_view key) {
    const json::Value* value = json::find(record, key);
    // A null counts as absent, while an empty string is kept as a present text.
    if (value == nullptr || value->is_null()) return std::nullopt;
    return json::to_string(*value, key);
}

NamedPreset read_record(const json::Value& record) {
    json::expect_object(record, "struct FilePreset");
    for (auto it = record.begin(); it != record.end(); ++it)
        if (it.key() != "name" && it.key() != "kind" && it.key() != "auto_preamp" && it.key() != "global" &&
            it.key() != "bands" && it.key() != "description" && it.key() != "tip")
            json::unknown_field(it.key(), {"name", "kind", "auto_preamp", "global", "bands", "description", "tip"});
    // Unknown members were refused first, so a record with an `id` and no `name` is reported for
    // the `id`.
    NamedPreset preset;
    preset.name = json::to_string(json::need(record, "name"), "name");
    // Required here, although the preset's own JSON may leave it out.
    preset.kind = kind_from_json(json::need(record, "kind"));
    preset.auto_preamp = json::to_bool(json::need(record, "auto_preamp"), "auto_preamp");
    preset.preset.global = json::to_f64(json::need(record, "global"), "global");
    preset.preset.bands = strict_bands(json::need(record, "bands"));
    preset.description = optional_text(record, "description");
    preset.tip = optional_text(record, "tip");
    return preset;
}

// The code points of the text, each with its byte offset.
std::vector<std::pair<char32_t, std::size_t>> scalars(std::string_view text) {
    std::vector<std::pair<char32_t, std::size_t>> out;
    for (std::size_t at = 0; at < text.size();) {
        // The start is saved because utf8::next moves `at` on. Bytes it cannot decode count as
        // U+FFFD, yet the offset still points at the original bytes.
        const std::size_t start = at;
        out.emplace_back(utf8::next(text, at).value_or(U'\uFFFD'), start);
    }
    return out;
}

}  // namespace

std::variant<NamedPreset, std::string> read_korvel_file(std::string_view text) {
    json::Value file;
    try {
        // A repeated key counts once, with its last value, as the format has it.
        file = json::parse(text, json::ReadLimits{.last_repeat_wins = true});
    } catch (const json::Error& e) {
        return std::string("not a korvel preset file: ") + e.what();
    }
    const json::Value* format = json::find(file, "format");
    if (format == nullptr || !format->is_string() || format->get_ref<const std::string&>() != kFormat)
        return "not a korvel preset file: format isn't \"" + std::string(kFormat) + "\"";
    // A newer file is told apart before anything else in it needs to be understood.
    if (const json::Value* version = json::find(file, "version");
        version && version->is_number_unsigned() && version->get<std::uint64_t>() > kVersion)
        return "made by a newer korvel (file version " + std::to_string(version->get<std::uint64_t>()) +
               "): update korvel to import it";
    std::uint64_t version = 0;
    NamedPreset preset;
    try {
        for (auto it = file.begin(); it != file.end(); ++it)
            if (it.key() != "format" && it.key() != "version" && it.key() != "preset")
                json::unknown_field(it.key(), {"format", "version", "preset"});
        version = json::to_u64(json::need(file, "version"), "version");
        preset = read_record(json::need(file, "preset"));
    } catch (const json::Error& e) {
        return std::string("invalid korvel preset file: ") + e.what();
    }
    // Version 2 was turned away earlier; version 0 gets this far, so a fault in its preset is
    // reported before its version.
    if (version != kVersion) return "unsupported korvel file version " + std::to_string(version);
    return preset;
}

std::string preset_name(const std::optional<std::string>& name) {
    const std::string text = name.value_or(std::string());
    auto chars = scalars(text);
    std::size_t first = 0;
    while (first < chars.size() && is_space(chars[first].first)) ++first;
    // The 64 are counted from the first character kept: with two leading spaces and 70 more
    // characters, first is 2 and last is 66. The loop that follows trims white space the cut left
    // at the end.
    std::size_t last = std::min(chars.size(), first + kMaxNameCharacters);
    while (last > first && is_space(chars[last - 1].first)) --last;
    if (last == first) return "Imported";
    const std::size_t begin = chars[first].second;
    // Offsets are in bytes but taken at character starts, so no character is split; when nothing
    // follows the last one kept, the text's own end serves.
    const std::size_t end = last < chars.size() ? chars[last].second : text.size();
    return text.substr(begin, end - begin);
}

std::string file_name(std::string_view name, std::string_view extension) {
    std::string out;
    out.reserve(name.size() + extension.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // Comparing single bytes is enough, as every byte of a multi-byte UTF-8 character is 0x80
        // or above.
        if (byte == '/' || byte == ':' || byte == '\\') {
            out += '-';
        } else if (byte < 0x20 || byte == 0x7f) {
            out += ' ';
        } else if (byte == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
            out += ' ';  // U+0080 to U+009F, the C1 controls
            // Both bytes of the control become one space; 0xc2 0xa0, a no-break space, is copied
            // unchanged.
            ++i;
        } else {
            out += name[i];
        }
    }
    out += extension;
    return out;
}

}  // namespace zov::import
