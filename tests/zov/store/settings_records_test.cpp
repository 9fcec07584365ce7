// The settings records' exact bytes and refusals: what the data folder holds for
// "advanced" and the saved software volumes, and what GET /volume and the volume
// events send, for a table of values each.

#include <gtest/gtest.h>

#include <limits>

#include "base/json.h"
#include "zov/store/settings_records.h"

namespace zov {
namespace {
namespace settings_records_test {

constexpr double kMax = std::numeric_limits<double>::max();
// The smallest positive double, written as 5e-324. With the largest one it checks that both ends
// of the range survive as text.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// Takes any reader and drops what it returns. An empty result means the text was accepted, which
// can't match an expected message.
template <class Read>
std::string refusal(Read read, const std::string& text) {
    try {
        read(json::parse(text));
    } catch (const json::Error& e) {
        return e.what();
    }
    return "";
}

TEST(SettingsRecords, VolumeStateBytes) {
    struct Case {
        VolumeState state;
        const char* bytes;
    };
    // Fills every member with an awkward value: the zero keeps its minus sign, the quote in the
    // device name is escaped, and the é is written as it is.
    VolumeState full{-0.0, true, -kMax, kMax, true, true, true, kTiny, "d\"\u00e9", -1.5, true};
    VolumeState moved;
    // Zero is a value, so "moved_db" must be written. Its presence decides, not whether it is
    // zero, and the same goes for own = false below.
    moved.moved_db = 0.0;
    VolumeState own;
    own.own = false;
    own.limit_db = -12.0;
    // The optional members differ when empty: "limit_db" is always written, as null, while
    // "moved_db" and "own" are left out. The order of members is part of the expected bytes.
    const Case cases[] = {
        {VolumeState{},
         R"({"db":0.0,"mute":false,"min_db":0.0,"max_db":0.0,"software":false,"settable":false,)"
         R"("mute_settable":false,"limit_db":null,"device":""})"},
        {full,
         R"({"db":-0.0,"mute":true,"min_db":-1.7976931348623157e308,"max_db":1.7976931348623157e308,)"
         R"("software":true,"settable":true,"mute_settable":true,"limit_db":5e-324,"device":"d\"é",)"
         R"("moved_db":-1.5,"own":true})"},
        {moved,
         R"({"db":0.0,"mute":false,"min_db":0.0,"max_db":0.0,"software":false,"settable":false,)"
         R"("mute_settable":false,"limit_db":null,"device":"","moved_db":0.0})"},
        {own,
         R"({"db":0.0,"mute":false,"min_db":0.0,"max_db":0.0,"software":false,"settable":false,)"
         R"("mute_settable":false,"limit_db":-12.0,"device":"","own":false})"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::write(volume_state_to_json(c.state)), c.bytes);
}

TEST(SettingsRecords, AdvancedAndLevelBytesReadBack) {
    struct AdvancedCase {
        Advanced advanced;
        const char* bytes;
    };
    const AdvancedCase advanced[] = {
        {Advanced{}, R"({"matched":false,"level_match":false,"volume":"auto"})"},
        {Advanced{true, false, VolumeMode::Hardware}, R"({"matched":true,"level_match":false,"volume":"hardware"})"},
        {Advanced{false, true, VolumeMode::Software}, R"({"matched":false,"level_match":true,"volume":"software"})"},
    };
    for (const AdvancedCase& c : advanced) {
        EXPECT_EQ(json::write(advanced_to_json(c.advanced)), c.bytes);
        // Reading the same bytes back must give an equal value, so the writer and the reader can't
        // drift apart in names or spelling.
        EXPECT_EQ(advanced_from_json(json::parse(c.bytes)), c.advanced);
    }
    struct LevelCase {
        Level level;
        const char* bytes;
    };
    const LevelCase levels[] = {
        {Level{}, R"({"db":0.0,"mute":false})"},
        {Level{-kMax, true}, R"({"db":-1.7976931348623157e308,"mute":true})"},
        {Level{kTiny, false}, R"({"db":5e-324,"mute":false})"},
    };
    for (const LevelCase& c : levels) {
        EXPECT_EQ(json::write(level_to_json(c.level)), c.bytes);
        // The comparison is exact, so the digits written must be enough to restore even the
        // largest and the smallest double.
        EXPECT_EQ(level_from_json(json::parse(c.bytes)), c.level);
    }
}

TEST(SettingsRecords, AdvancedReadsAnyOrderDefaultsAndTheShortArray) {
    struct Case {
        const char* text;
        Advanced read;
    };
    // An object may give its members in any order, while an array goes by position: matched,
    // level_match, volume. Whatever is missing takes the default, down to an empty array.
    const Case cases[] = {
        {"{}", Advanced{}},
        {R"({"volume": "software", "matched": true})", Advanced{true, false, VolumeMode::Software}},
        {"[]", Advanced{}},
        {"[true]", Advanced{true, false, VolumeMode::Auto}},
        {R"([false, true, "hardware"])", Advanced{false, true, VolumeMode::Hardware}},
    };
    for (const Case& c : cases) EXPECT_EQ(advanced_from_json(json::parse(c.text)), c.read) << c.text;
    // A level with only its mute reads as 0 dB, and an empty object as the default level.
    const Level level = level_from_json(json::parse(R"({"mute": true})"));
    EXPECT_EQ(level, (Level{0.0, true}));
    EXPECT_EQ(level_from_json(json::parse("{}")), Level{});
}

TEST(SettingsRecords, RefusalsNameTheFault) {
    // One text goes to both readers, with the message expected from each. A member known to one is
    // often unknown to the other.
    struct Case {
        const char* text;
        const char* advanced;
        const char* level;
    };
    // For [1, 2] the messages differ in depth: "advanced" has a positional form and so complains
    // of the first element, while a level has none and refuses the array itself. Null is refused
    // by both and doesn't stand for the defaults.
    const Case cases[] = {
        {R"({"x": 1})", "unknown field `x`, expected one of `matched`, `level_match`, `volume`",
         "unknown field `x`, expected one of `db`, `mute`"},
        {"1", "invalid type: integer, expected struct Advanced", "invalid type: integer, expected struct Level"},
        {"[1, 2]", "invalid type: integer, expected a boolean for `matched`",
         "invalid type: array, expected struct Level"},
        {"null", "invalid type: null, expected struct Advanced", "invalid type: null, expected struct Level"},
        {R"({"volume": "loud"})", "unknown variant `loud`, expected one of `auto`, `hardware`, `software`",
         "unknown field `volume`, expected one of `db`, `mute`"},
        {R"({"db": "x"})", "unknown field `db`, expected one of `matched`, `level_match`, `volume`",
         "invalid type: string, expected a number for `db`"},
        {R"({"matched": null})", "invalid type: null, expected a boolean for `matched`",
         "unknown field `matched`, expected one of `db`, `mute`"},
        {R"({"mute": 0})", "unknown field `mute`, expected one of `matched`, `level_match`, `volume`",
         "invalid type: integer, expected a boolean for `mute`"},
        // Members are read in the object's order: the first bad one is the one named.
        {R"({"level_match": 1, "volume": "loud"})", "invalid type: integer, expected a boolean for `level_match`",
         "unknown field `level_match`, expected one of `db`, `mute`"},
        {R"({"volume": 2})", "invalid type: integer, expected a string for `volume`",
         "unknown field `volume`, expected one of `db`, `mute`"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(advanced_from_json, c.text), c.advanced) << c.text;
        EXPECT_EQ(refusal(level_from_json, c.text), c.level) << c.text;
    }
    // A short array is filled up with defaults, but a fourth element is an error even though the
    // first three are good.
    EXPECT_EQ(refusal(advanced_from_json, R"([true, false, "auto", 1])"),
              "invalid length 4, expected struct Advanced with 3 elements");
    // The names of the modes are compared with their case, so "Auto" is not "auto".
    EXPECT_EQ(refusal(advanced_from_json, R"([true, false, "Auto"])"),
              "unknown variant `Auto`, expected one of `auto`, `hardware`, `software`");
}

}  // namespace settings_records_test
}  // namespace
}  // namespace zov
