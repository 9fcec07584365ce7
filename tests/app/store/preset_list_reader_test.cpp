// A long list text is read item by item on several threads: the same list as one read of
// the whole text, and for a text that does not read, the same sentence. A preset whose text
// comes again in the next long list takes the row it was read into, undecoded.
#include "app/store/preset_list_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/json/coding.h"
#include "base/json.h"
#include "tests/zov/korveld/many_presets.h"

namespace korvel::app {
namespace {

// A list of `count` presets as korveld serves it, each with a name of its own.
std::string listText(int count) {
    korvel::json::Value list = korvel::json::Value::array();
    for (int n = 0; n < count; ++n) {
        korvel::json::Value preset = korvel::testing::many_preset(n, 0.5 * (n % 13), n % 2 == 0);
        preset["name"] = "Preset \"" + std::to_string(n) + "\" \u00e9\u00e8";
        preset["builtin"] = false;
        list.push_back(preset);
    }
    return korvel::json::write(list);
}

// The list one read of the whole text gives, or its sentence.
struct Whole {
    std::vector<Preset> list;
    std::string refusal;
};

Whole wholeRead(const std::string& text) {
    try {
        return {json::decode<std::vector<Preset>>(text), ""};
    } catch (const json::CodingError& e) {
        return {{}, e.what()};
    }
}

TEST(PresetListReader, ALongListReadInPiecesIsTheListOfTheWholeText) {
    for (const int count : {600, 3000}) {
        const std::string text = listText(count);
        ASSERT_GT(text.size(), 256u << 10);
        const Whole whole = wholeRead(text);
        ASSERT_TRUE(whole.refusal.empty()) << whole.refusal;
        const ReadPresetList read = PresetListReader().read(text);
        ASSERT_EQ(read.list.size(), static_cast<std::size_t>(count));
        EXPECT_TRUE(read.list == whole.list) << count;
        EXPECT_EQ(read.change.added.size(), static_cast<std::size_t>(count));
    }
}

TEST(PresetListReader, APresetWhoseTextComesAgainKeepsItsRowAndOnlyTheChangedOneIsReadAfresh) {
    const std::string first = listText(3000);
    PresetListReader reader;
    const ReadPresetList before = reader.read(first);
    ASSERT_EQ(before.list.size(), 3000u);
    // Preset 1500 renamed, as korveld would list it after the rename; nothing shown in
    // between, so only its text can tell the reader the others are the same.
    const std::string name = "\"name\":\"Preset \\\"1500\\\"";
    std::string second = first;
    const std::size_t at = second.find(name);
    ASSERT_NE(at, std::string::npos);
    second.replace(at, name.size(), "\"name\":\"Renamed \\\"1500\\\"");
    const ReadPresetList after = reader.read(second);
    ASSERT_TRUE(after.list == wholeRead(second).list);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < after.list.size(); ++i)
        if (after.list.row(i) == before.list.row(i)) ++kept;
    EXPECT_EQ(kept, 2999u);
    EXPECT_NE(after.list.row(1500), before.list.row(1500));
    EXPECT_EQ(after.list[1500].name, "Renamed \"1500\" \u00e9\u00e8");
    // The same text a third time: every row kept, whichever list came between.
    const ReadPresetList again = reader.read(second);
    for (std::size_t i = 0; i < again.list.size(); ++i) ASSERT_EQ(again.list.row(i), after.list.row(i)) << i;
}

TEST(PresetListReader, ALongTextThatDoesNotReadIsRefusedWithTheWholeTextsSentence) {
    const std::string good = listText(1000);
    ASSERT_EQ(PresetListReader().read(good).list.size(), 1000u);
    const std::string item = "{\"id\":\"00000000-0000-4000-8000-000000000700\"";
    const std::size_t at = good.find(item);
    ASSERT_NE(at, std::string::npos);
    auto at700 = [&](const std::string& inserted) {
        std::string text = good;
        text.insert(at + item.size(), inserted);
        return text;
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"something after the array", good + " 1"},
        {"a second array after it", good + "[]"},
        {"cut short", good.substr(0, good.size() - 10)},
        {"a member of the wrong kind", at700(",\"auto_preamp\":\"yes\"")},
        {"a repeated member", at700(",\"id\":\"again\"")},
        {"invalid UTF-8 in a name", at700(",\"note\":\"\xff\xfe\"")},
        {"a bare minus zero", at700(",\"global\":-0")},
        {"an item that is no object", "[1," + good.substr(1)},
        {"an object, not a list", "{\"presets\":" + good + "}"},
        {"an item nested too deep", at700(",\"x\":" + std::string(127, '[') + std::string(127, ']'))},
        {"an item nested as deep as the whole text takes", at700(",\"x\":" + std::string(126, '[') + std::string(126, ']'))},
    };
    for (const auto& c : cases) {
        const Whole whole = wholeRead(c.text);
        std::string refusal;
        std::size_t listed = 0;
        try {
            listed = PresetListReader().read(c.text).list.size();
        } catch (const json::CodingError& e) {
            refusal = e.what();
        }
        if (whole.refusal.empty()) {
            // What the whole text takes (an unknown member), the pieces take too.
            EXPECT_TRUE(refusal.empty()) << c.what << ": " << refusal;
            EXPECT_EQ(listed, whole.list.size()) << c.what;
        } else {
            EXPECT_EQ(refusal, whole.refusal) << c.what;
        }
    }
}

}  // namespace
}  // namespace korvel::app
