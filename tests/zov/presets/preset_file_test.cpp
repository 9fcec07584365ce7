// The daemon's own preset file read back, and the names of imported presets.

#include "zov/presets/preset_file.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/presets/named_preset.h"

namespace zov::import {
namespace {
namespace preset_file_test {

namespace json = korvel::json;

// Takes a preset through the file format and back. korvel_file writes this record, and
// read_korvel_file answers with either a preset or the text of a refusal, so the tests alter the
// written JSON and look at which of the two comes out. The record has an id and the built-in flag
// set on purpose, because neither may survive the trip. The last test covers the clean-up of a
// name given to an imported preset.
NamedPreset stored() {
    NamedPreset preset;
    preset.id = "abc";
    preset.name = "Warm";
    preset.kind = Kind::Parametric;
    preset.auto_preamp = false;
    preset.builtin = true;
    preset.description = "desc";
    preset.tip = "tip";
    preset.preset.global = -1.5;
    korvel::eq::Band band;
    band.frequency = 120.0;
    band.gain = 3.0;
    band.q = 0.7;
    band.channels = std::vector<std::size_t>{1};
    preset.preset.bands = {band};
    return preset;
}

// A file that was accepted gives "read", which matches none of the expected prefixes, so a case
// that wrongly passes still fails its check.
std::string read_error(const std::string& text) {
    auto read = read_korvel_file(text);
    return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : "read";
}

TEST(ReadKorvelFile, ReadsBackWhatWasWrittenWithoutIdentity) {
    auto read = read_korvel_file(korvel_file(stored()));
    ASSERT_TRUE(std::holds_alternative<NamedPreset>(read)) << std::get<std::string>(read);
    // Apart from the cleared identity the records have to be equal, which includes the optional q,
    // the channel list and the tip.
    NamedPreset expected = stored();
    expected.id.clear();
    expected.builtin = false;
    EXPECT_EQ(std::get<NamedPreset>(read), expected);
}

TEST(ReadKorvelFile, RefusesInTheOrderOfItsChecks) {
    json::Value file = json::parse(korvel_file(stored()));
    // Each change works on a copy of the parsed file, so the faults of one case don't carry over
    // to the next.
    auto with = [&](auto change) {
        json::Value copy = file;
        change(copy);
        return json::write(copy);
    };
    struct Case {
        std::string text;
        std::string error;  // a prefix
    };
    // The version is judged before the preset is read: version 2 with a preset of 5 gets the
    // advice to update, not a type error. It must be an integer, so 1.0 and "1" are both invalid.
    // Unlike a stored record, the file must name its kind, and unknown keys are errors.
    const Case cases[] = {
        {"{", "not a korvel preset file: "},
        {"[]", R"(not a korvel preset file: format isn't "korvel-preset")"},
        {with([](json::Value& f) { f["format"] = "KORVEL-PRESET"; }), "not a korvel preset file: format isn't"},
        {with([](json::Value& f) { f["version"] = 2; f["preset"] = 5; }),
         "made by a newer korvel (file version 2): update korvel to import it"},
        {with([](json::Value& f) { f["version"] = 0; }), "unsupported korvel file version 0"},
        {with([](json::Value& f) { f["version"] = 1.0; }), "invalid korvel preset file: "},
        {with([](json::Value& f) { f["version"] = "1"; }), "invalid korvel preset file: "},
        {with([](json::Value& f) { f["extra"] = 1; }), "invalid korvel preset file: unknown field `extra`"},
        {with([](json::Value& f) { f["preset"].erase("kind"); }), "invalid korvel preset file: missing field `kind`"},
        {with([](json::Value& f) { f["preset"]["bands"][0]["zz"] = 1; f["preset"]["bands"][0]["width"] = 1; }),
         "invalid korvel preset file: unknown field `width` in a band"},
        {with([](json::Value& f) { f["preset"]["bands"][0] = 5; }), "invalid korvel preset file: invalid type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        // Only the start is compared, because several of the expected texts stop before the detail
        // that follows the colon.
        EXPECT_EQ(read_error(c.text).rfind(c.error, 0), 0u) << read_error(c.text);
    }
    // A null description reads as none.
    auto nulled = read_korvel_file(with([](json::Value& f) { f["preset"]["description"] = nullptr; }));
    ASSERT_TRUE(std::holds_alternative<NamedPreset>(nulled));
    EXPECT_FALSE(std::get<NamedPreset>(nulled).description);
}

TEST(PresetName, TrimsCutsAndFallsBack) {
    const std::string sixty(60, 'a');
    struct Case {
        std::optional<std::string> given;
        std::string name;
    };
    // The limit is 64 characters, not bytes: the last row keeps 63 letters and one whole two-byte
    // letter, 65 bytes in total. Trimming has to happen after the cut as well: sixty letters, ten
    // spaces and a "c" are cut to 64, which leaves four spaces at the end, and these are removed
    // too.
    const Case cases[] = {
        {std::nullopt, "Imported"},
        {"", "Imported"},
        {"   ", "Imported"},
        {"\xe2\x80\x83 HD 650 \xc2\xa0\n", "HD 650"},
        // U+3000 and U+0085 are white space; U+200B (zero width) is not.
        {"\xe3\x80\x80HD 650\xc2\x85", "HD 650"},
        {"\xe2\x80\x8bHD 650", "\xe2\x80\x8bHD 650"},
        {std::string(70, 'b'), std::string(64, 'b')},
        {sixty + std::string(10, ' ') + "c", sixty},
        {std::string(63, 'e') + "\xc3\xa9\xc3\xa9", std::string(63, 'e') + "\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(preset_name(c.given), c.name);
}

}  // namespace preset_file_test
}  // namespace
}  // namespace zov::import
