// The store's presets read straight from the text against the value tree's readers:
// the same store, or the same refusal in the same words, on the same files, whole and
// broken.

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json/around_array.h"
#include "tests/support/broken_text.h"
#include "tests/support/fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/store/builtin_copies.h"
#include "zov/store/parsed_presets.h"
#include "zov/store/store.h"

namespace zov {
namespace {
namespace parsed_presets_test {

namespace json = korvel::json;
using testing::TempFolder;
using testing::write_bytes;

const char* outcome_name(StoreRead::Outcome outcome) {
    switch (outcome) {
    case StoreRead::Outcome::Absent: return "absent";
    case StoreRead::Outcome::Read: return "read";
    case StoreRead::Outcome::Damaged: return "damaged";
    case StoreRead::Outcome::Refused: return "refused";
    }
    return "?";
}

// Whether the presets of `text` read straight from the text.
bool taken_from_text(const std::string& text) {
    return json::read_around_array(text, json::ReadLimits{kMaxStoreDepth}, "presets",
                                   [](simdjson::ondemand::array& elements) {
                                       return presets_from_text(elements).has_value();
                                   })
        .has_value();
}

class ParsedPresets : public ::testing::Test {
protected:
    // Reads `text` as "zov.json" both ways; true when the store was read.
    bool expect_alike(const std::string& text) {
        const std::filesystem::path path = dir_.path() / "zov.json";
        write_bytes(path, text);
        const StoreRead quick = Store::read(path, StoreReader::Quick);
        const StoreRead tree = Store::read(path, StoreReader::Tree);
        EXPECT_EQ(outcome_name(quick.outcome), std::string(outcome_name(tree.outcome))) << text;
        EXPECT_EQ(quick.message, tree.message) << text;
        EXPECT_EQ(quick.store.has_value(), tree.store.has_value()) << text;
        if (quick.store && tree.store) {
            EXPECT_EQ(quick.store->encode(), tree.store->encode()) << text;
            EXPECT_EQ(quick.store->list_text(), tree.store->list_text()) << text;
        }
        return tree.outcome == StoreRead::Outcome::Read;
    }

    TempFolder dir_;
};

std::string store_with(const std::string& presets, const std::string& selected = "p1") {
    return R"({"enabled":true,"selected":")" + selected + R"(","plugins":{},"presets":[)" + presets + "]}";
}

const std::string kBell = R"({"type":0,"bypass":false,"frequency":1000.0,"gain":3.5,"bandwidth":1.0})";

TEST_F(ParsedPresets, PlainAndOddPresetsReadAlike) {
    // Each a preset "p1" (or a store around one); the plain ones come straight from the text.
    struct Case {
        std::string preset;
        bool plain;
    };
    const std::vector<Case> cases = {
        {R"({"id":"p1","name":"A","global":0.0,"bands":[)" + kBell + "]}", true},
        {R"({"id":"p1","name":"A","kind":"parametric","auto_preamp":true,"global":-2,"bands":[]})", true},
        {R"({"bands":[)" + kBell + R"(],"global":1e-3,"name":"Über 😀","id":"p1","description":null,"tip":"t"})", true},
        {R"({"id":"p1","name":"A","global":0,"builtin":true,"auto_preamp_hash":"abc","auto_preamp_rate_hz":48000,"bands":[{"type":9,"frequency":100,"gain":-3,"bandwidth":2,"q":null,"channels":[0,1],"enabled":true}]})", true},
        {R"({"id":"p1","name":"A","global":0,"tip_bands":[],"bands":[{"type":4,"frequency":20,"gain":0,"bandwidth":1,"q":0.7071,"channels":null}]})", true},
        {R"({"id":"p1","name":"A","global":18446744073709551615,"bands":[]})", true},
        // Shapes read the long way, read or refused there.
        {R"({"id":"p1","name":"A","global":0,"bands":[[0,false,1000,3,1]]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[]},"x":{"deep":[1,2]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[],"x":{"deep":[1,2]}})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[],"builtin":[true]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[],"tip_bands":[{"type":0,"frequency":100,"words":"w"},{"type":9,"frequency":80.5,"words":"bass","replaces":true,"x":1}]})", true},
        {R"({"id":"p1","name":"A","global":0,"bands":[],"tip_bands":[{"type":"peak","frequency":100,"words":"w"}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[],"tip_bands":[{"type":0,"frequency":100}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[],"tip_bands":[{"type":0,"frequency":100,"words":"w","words":"v"}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[],"tip_bands":[{"type":0,"frequency":100,"words":"w","replaces":1}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[],"tip_bands":[{"type":0,"frequency":100,"words":"w","x":[1]}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[],"tip_bands":[7]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[],"tip_bands":null})", false},
        {R"({"id":"p1","name":"A","global":-0,"bands":[]})", false},
        {R"({"id":"p1","name":"A","name":"B","global":0,"bands":[]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":0,"type":0,"frequency":1,"gain":0,"bandwidth":1}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":0,"frequency":1,"gain":0,"bandwidth":1,"q":null,"q":1}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":0,"frequency":1,"gain":0,"bandwidth":1,"on":1,"x":2,"on":1}]})", false},
        {R"({"id":"p1","name":"A","builtin":true,"global":0,"bands":[],"builtin":true})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[],"tip_bands":[{"type":0,"frequency":100,"words":"w","a":1,"a":2}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":7,"frequency":1000,"gain":0,"bandwidth":1}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":-1,"frequency":1000,"gain":0,"bandwidth":1}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":300,"frequency":1000,"gain":0,"bandwidth":1}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":0.0,"frequency":1000,"gain":0,"bandwidth":1}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":0,"frequency":"1000","gain":0,"bandwidth":1}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":0,"gain":0,"bandwidth":1}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":0,"frequency":1000,"gain":0,"bandwidth":1,"q":"1"}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":0,"frequency":1000,"gain":0,"bandwidth":1,"channels":[-1]}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":0,"frequency":1000,"gain":0,"bandwidth":1,"channels":[0.5]}]})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":0,"frequency":1000,"gain":0,"bandwidth":1,"channels":[7]}]})", true},
        {R"({"id":"p1","name":"A","global":0,"bands":[{"type":0,"frequency":-5,"gain":0,"bandwidth":1}]})", true},
        {R"({"id":"p1","name":"A","kind":"graphic","global":0,"bands":[)" + kBell + "]}", true},
        {R"({"id":"p1","name":"A","kind":"other","global":0,"bands":[]})", false},
        {R"({"id":"p1","name":"A","kind":1,"global":0,"bands":[]})", false},
        {R"({"id":1,"name":"A","global":0,"bands":[]})", false},
        {R"({"id":"p1","global":0,"bands":[]})", false},
        {R"({"id":"p1","name":"A","bands":[]})", false},
        {R"({"id":"p1","name":"A","global":0})", false},
        {R"({"id":"p1","name":"A","global":0,"bands":null})", false},
        {R"({"id":"p1","name":"A","global":"0","bands":[]})", false},
        {R"({"id":"p1","name":"A","auto_preamp":1,"global":0,"bands":[]})", false},
        {R"({"id":"p1","name":"A","description":5,"global":0,"bands":[]})", false},
        {R"({"id":"flat","name":"A","global":0,"bands":[]})", true},
        {R"("p1")", false},
        {R"(null)", false},
    };
    for (const Case& c : cases) {
        const std::string text = store_with(c.preset);
        expect_alike(text);
        EXPECT_EQ(taken_from_text(text), c.plain) << text;
    }
    // The stores around the presets.
    const std::string one = R"({"id":"p1","name":"A","global":0,"bands":[]})";
    for (const std::string& text : std::vector<std::string>{
             store_with(one, "nowhere"),
             R"({"enabled":true,"selected":"p1","presets":[)" + one + "]}",
             R"({"enabled":true,"selected":"p1","presets":[)" + one + R"(],"advanced":{"matched":true}})",
             R"({"enabled":true,"selected":"p1","presets":[)" + one + R"(],"advanced":{"matched":"yes"}})",
             R"({"enabled":true,"selected":"p1","presets":[)" + one + R"(],"enabled":false})",
             R"({"enabled":true,"selected":"p1","presets":[)" + one + R"(],"presets":[]})",
             std::string(R"({"enabled":true,"selected":"p1","presets":{}})"),
             R"({"selected":"p1","presets":[)" + one + "]}",
             R"({"enabled":true,"selected":"p1","presets":[)" + one + R"(],"streaming":{"a":[[[[1]]]]},"x":-0})",
             R"([true,"p1",{},{},{},null,{},null,[)" + one + "]]",
             store_with(one + "," + one),
             store_with(one) + " x",
             store_with(one).substr(0, 40),
             // Whatever follows the root, the one reader that walks only what it reads sees.
             store_with(one) + " {}",
             store_with(one) + "]",
             store_with(one) + "}",
             store_with(one) + " 1",
             store_with(one) + R"("s")",
             store_with(one) + ",",
             store_with(one) + " \n\t\r ",
             " \n" + store_with(one),
             "\xEF\xBB\xBF" + store_with(one),
             std::string(),
             std::string(" \n"),
             std::string("[]"),
             std::string("7"),
             // Keys written with escapes are the names they spell.
             R"({"enabled":true,"s\u0065lected":"p1","presets":[)" + one + "]}",
             R"({"enabled":true,"selected":"p1","pre\u0073ets":[)" + one + "]}",
             store_with(R"({"\u0069d":"p1","name":"A","global":0,"bands":[]})"),
             store_with(R"({"id":"p1","name":"A","n\u0061me":"B","global":0,"bands":[]})"),
             store_with(R"({"id":"p1","name":"A","description":"d","d\u0065scription":"e","global":0,"bands":[]})"),
             store_with(R"({"id":"p1","name":"A","global":0,"bands":[{"type":0,"frequency":1000,"gain":2,"bandwidth":1,"bypas\u0073":true}]})"),
             store_with(R"({"id":"p1","name":"A","global":0,"bands":[{"type":0,"frequency":1000,"gain":2,"bandwidth":1,"x\"y":1,"x\"y":2}]})"),
             // Broken structure within a preset.
             store_with(R"({"id":"p1","name":"A","global":0,"bands":[)" + kBell + ",]}"),
             store_with(R"({"id":"p1","name":"A","global":0,"bands":[)" + kBell + kBell + "]}"),
             store_with(R"({"id":"p1","name":"A","global":0,"bands":[]},)"),
             store_with(R"({"id":"p1","name":"A","global":0,"bands":[],})"),
             store_with(R"({"id":"p1","name":"A","global" 0,"bands":[]})"),
             store_with(R"({"id":"p1","name":"A","global":0 "bands":[]})"),
             store_with(R"({"id":"p1","name":"A","global":0,"bands":[})"),
             store_with(R"({"id":"p1","name":"A","global":0,"bands":[{"type":0,"frequency":1,"gain":0,"bandwidth":1]})"),
             store_with(R"({"id":"p1","name":"A","global":0,"bands":[],"x":1:2})"),
             store_with(R"({"id":"p1","name":"A","global":0,"bands":[],1:2})"),
             // Nesting at and past the bound, beside the presets.
             R"({"enabled":true,"selected":"p1","presets":[)" + one + R"(],"streaming":)" + std::string(128, '[') +
                 std::string(128, ']') + "}",
             R"({"enabled":true,"selected":"p1","presets":[)" + one + R"(],"streaming":)" + std::string(129, '[') +
                 std::string(129, ']') + "}",
             R"({"enabled":true,"selected":"p1","presets":[)" + one + R"(],"streaming":)" + std::string(2000, '[') +
                 std::string(2000, ']') + "}",
         })
        expect_alike(text);
}

// A value where each reader meets it: a member the preset's, a band's or a tip's reader
// passes over, one beside the presets, and a band's gain. On-Demand checks a value only
// as it is read, so each must be read through: a malformed one is never read, and every
// one reads as the value tree's readers read it. A gain the band takes is read straight
// from the text, to the same double.
TEST_F(ParsedPresets, ValuesWhereverTheyLieReadAlike) {
    struct Case {
        std::string value;
        bool json;  // a JSON value at all
        bool gain;  // a number a band's gain may be (within 72 dB of 0)
    };
    const std::vector<Case> cases = {
        {"true", true, false}, {"false", true, false}, {"null", true, false},
        {R"("s")", true, false}, {R"("\ud83d\ude00")", true, false}, {R"("a\u0000b")", true, false},
        {R"("\"\\\/\b\f\n\r\t")", true, false}, {"\"\xC3\xA9\"", true, false},
        {"1e-400", true, true}, {"0.1e1", true, true}, {"4.9e-324", true, true}, {"-0.0", true, true},
        {"2.2250738585072011e-308", true, true}, {"0.30000000000000004441", true, true}, {"1e+1", true, true},
        {"71.99999999999999999999999", true, true}, {"-7.2E1", true, true}, {"5.000000000000000277555756", true, true},
        {"0.1000000000000000055511151231257827021181583404541015625", true, true}, {"-12", true, true},
        {"9007199254740993e-15", true, true}, {"0.00000000000000000000000000000000000001", true, true},
        {"18446744073709551616", true, false}, {"-9223372036854775809", true, false},
        {"123456789012345678901234567890", true, false}, {"1E3", true, false},
        {"1.7976931348623157e308", true, false}, {"1e+2", true, false}, {"72.00000000000002", true, false},
        {"tru", false, false}, {"nul", false, false}, {"nulll", false, false}, {"truefalse", false, false},
        {"1.", false, false}, {"01", false, false}, {"+1", false, false}, {".5", false, false},
        {"1e", false, false}, {"-", false, false}, {"NaN", false, false}, {"Infinity", false, false},
        {"1.5.5", false, false}, {"0x10", false, false}, {"1x", false, false}, {"'s'", false, false},
        {R"("\q")", false, false}, {R"("a\u00")", false, false}, {R"("\ud800")", false, false},
        {R"("\udc00")", false, false}, {R"("\ud800\u0041")", false, false}, {"\"\xC3(\"", false, false},
        {"\"\xED\xA0\x80\"", false, false}, {"\"\xC0\xAF\"", false, false}, {"\"\xFF\"", false, false},
        {"\"tab\there\"", false, false}, {"\"line\nbreak\"", false, false}, {"\"open", false, false},
    };
    const auto preset = [](const std::string& member, const std::string& band, const std::string& gain,
                           const std::string& tip) {
        return R"({"id":"p1","name":"A","global":0)" + member + R"(,"bands":[{"type":0,"frequency":1000,"gain":)" +
               gain + R"(,"bandwidth":1)" + band + R"(}],"tip_bands":[{"type":0,"frequency":100,"words":"w")" + tip +
               "}]}";
    };
    for (const Case& c : cases) {
        const std::string x = ",\"x\":" + c.value;
        const std::string gain = store_with(preset("", "", c.value, ""));
        const std::vector<std::pair<std::string, bool>> placed = {
            {store_with(preset(x, "", "2", "")), c.json},
            {store_with(preset("", x, "2", "")), c.json},
            {store_with(preset("", "", "2", x)), c.json},
            {gain, c.gain},
            {R"({"enabled":true,"x":)" + c.value + R"(,"selected":"p1","presets":[)" + preset("", "", "2", "") + "]}",
             c.json},
        };
        for (const auto& [text, reads] : placed) EXPECT_EQ(expect_alike(text), reads) << text;
        // A plugin's setting is kept as the file gives it: a figure there is read beside the
        // presets, into the value tree of the rest of the file.
        const std::string setting = R"({"enabled":true,"selected":"p1","plugins":{"limiter":{"extra_loudness_db":)" +
                                    c.value + R"(}},"presets":[)" + preset("", "", "2", "") + "]}";
        expect_alike(setting);
        if (c.gain) {
            EXPECT_TRUE(taken_from_text(setting)) << setting;
            EXPECT_TRUE(taken_from_text(gain)) << gain;
            // The C library's own reading of the figure, to the bit.
            write_bytes(dir_.path() / "zov.json", gain);
            const StoreRead quick = Store::read(dir_.path() / "zov.json", StoreReader::Quick);
            ASSERT_TRUE(quick.store.has_value()) << quick.message;
            const double read = quick.store->presets.front().preset.bands.at(0).gain;
            const double want = std::strtod(c.value.c_str(), nullptr);
            EXPECT_EQ(std::memcmp(&read, &want, sizeof read), 0) << c.value << " read as " << read;
        }
        if (HasFailure()) break;
    }
}

// The stores of the fixtures, whole and with each byte in turn replaced, dropped or
// preceded by another, or cut there: both readers give the same store or the same
// refusal.
TEST_F(ParsedPresets, FixturesReadAlikeWholeAndBrokenAtEveryByte) {
    static const char spoilers[] = {'\0', '"', '\\', ',', ':', '{', '}', '[', ']', '-', '0', 'e', '.', ' ', 't', 'n',
                                    '\x80', '\xC3'};
    for (const char* name : {"zov/fresh-store.json", "zov/full-store.json", "settings/zov-gone-network.json"}) {
        const std::string whole = testing::fixture(name);
        EXPECT_TRUE(expect_alike(whole)) << name;
        for (std::size_t at = 0; at < whole.size() && !HasFailure(); ++at) {
            const char spoiler = spoilers[at % sizeof spoilers];
            std::string replaced = whole, dropped = whole, added = whole;
            replaced[at] = spoiler;
            dropped.erase(at, 1);
            added.insert(at, 1, spoilers[(at * 7 + 3) % sizeof spoilers]);
            for (const std::string& text : {replaced, dropped, added, whole.substr(0, at)}) expect_alike(text);
        }
    }
}

// Whether the store being made may hold odd values, left out or repeated members and
// edge numbers; the others are made to be read.
bool noisy = true;

// A figure within `low` and `high`, written the ways a writer or a hand might; now
// and then, in a noisy store, an edge number.
// A store as a save writes it, of copies of every built-in (descriptions, tips and tip
// bands included), comes straight from the text whole and reads as the value tree reads it.
TEST_F(ParsedPresets, SavedStoresOfBuiltinCopiesComeStraightFromTheText) {
    Store store = Store::fresh();
    store.presets = testing::builtin_copies(2 * presets::builtins().size());
    store.selected = "copy3";
    const std::string text = store.encode();
    EXPECT_TRUE(taken_from_text(text));
    EXPECT_TRUE(expect_alike(text));
}

// An id as the application makes one: a random UUID in capitals, so that its groups
// often begin "-0" and a letter ("-0A3F"), as many as a tenth of the ids of a store.
std::string app_id(std::mt19937_64& rng) {
    static const char* hex = "0123456789ABCDEF";
    std::string id;
    for (const int group : {8, 4, 4, 4, 12}) {
        if (!id.empty()) id += '-';
        id += hex[rng() % 5 == 0 ? 0 : rng() % 16];
        for (int n = 1; n < group; ++n) id += hex[rng() % 16];
    }
    return id;
}

// A store as a script or another program writes it by hand: members spaced out after
// each colon and comma and in another order, ids as the application makes them. It
// comes straight from the text as the daemon's own file does, and reads as the value tree reads it.
TEST_F(ParsedPresets, StoresWrittenByOtherProgramsComeStraightFromTheText) {
    std::mt19937_64 rng(1127);
    std::string presets, last;
    int minus_zero_ids = 0;
    for (int n = 0; n < 1000; ++n) {
        last = app_id(rng);
        if (last.find("-0") != std::string::npos) ++minus_zero_ids;
        std::string bands;
        for (const char* centre : {"32.0", "64.0", "125.0", "250.0", "500.0", "1000.0", "2000.0", "4000.0", "8000.0",
                                   "16000.0"})
            bands += std::string(bands.empty() ? "" : ", ") + R"({"type": 0, "bypass": false, "frequency": )" + centre +
                     R"(, "gain": -)" + std::to_string(rng() % 8) + "." + std::to_string(rng() % 10) +
                     R"(, "bandwidth": 1.5})";
        presets += std::string(presets.empty() ? "" : ", ") + R"({"id": ")" + last + R"(", "name": "Preset )" +
                   std::to_string(n) + R"(", "kind": "graphic", "auto_preamp": true, "global": 0.0, "bands": [)" +
                   bands + "]}";
    }
    ASSERT_GT(minus_zero_ids, 50);
    const std::string text = R"({"enabled": true, "selected": ")" + last +
                             R"(", "plugins": {"limiter": {"enabled": true, "extra_loudness_db": 0.0}}, "presets": [)" +
                             presets + "]}";
    EXPECT_TRUE(taken_from_text(text));
    EXPECT_TRUE(expect_alike(text));
}

std::string number_text(std::mt19937_64& rng, double low = -30.0, double high = 30.0) {
    static const std::vector<std::string> edges = {"0", "-0", "-0.0", "1e308", "1e999", "1e-320", "12",
                                                   "18446744073709551615", "18446744073709551616", "-3", "5e-1"};
    if (noisy && rng() % 4 == 0) return edges[rng() % edges.size()];
    std::uniform_real_distribution<double> d(low, high);
    char buf[64];
    static const char* formats[] = {"%.17g", "%.3f", "%.1f", "%g"};
    std::snprintf(buf, sizeof buf, formats[rng() % 4], d(rng));
    return buf;
}

// One of `choices`, or now and then a value of another kind.
std::string member_value(std::mt19937_64& rng, const std::vector<std::string>& choices) {
    static const std::vector<std::string> odd = {"null", "\"x\"", "[]", "{}", "true", "7", "[1,[2]]"};
    if (noisy && rng() % 25 == 0) return odd[rng() % odd.size()];
    return choices[rng() % choices.size()];
}

// Members in a random order, now and then one left out or written twice.
std::string object_text(std::mt19937_64& rng, std::vector<std::pair<std::string, std::string>> members) {
    std::shuffle(members.begin(), members.end(), rng);
    std::string s = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (noisy && rng() % 60 == 0) continue;
        const int times = noisy && rng() % 80 == 0 ? 2 : 1;
        for (int t = 0; t < times; ++t) {
            if (s.size() > 1) s += ",";
            s += "\"" + members[i].first + "\":" + members[i].second;
        }
    }
    return s + "}";
}

std::string band_text(std::mt19937_64& rng) {
    std::vector<std::pair<std::string, std::string>> members = {
        {"type", noisy ? member_value(rng, {"0", "0", "0", "3", "4", "9", "10", "5", "6", "7", "-1", "256"})
                       : member_value(rng, {"0", "0", "0", "3", "4", "9", "10", "5", "6"})},
        {"frequency", number_text(rng, noisy ? -100.0 : 20.0, 20000.0)},
        {"gain", number_text(rng, -20.0, 20.0)},
        {"bandwidth", member_value(rng, {"1", "1.5", "0.5", number_text(rng, noisy ? -1.0 : 0.1, 4.0)})},
    };
    if (rng() % 2) members.emplace_back("bypass", member_value(rng, {"false", "true"}));
    if (rng() % 3 == 0) members.emplace_back("q", member_value(rng, {"null", "0.7071", number_text(rng)}));
    if (rng() % 6 == 0) members.emplace_back("channels", member_value(rng, {"null", "[0]", "[0,1]", "[]"}));
    if (rng() % 10 == 0) members.emplace_back("enabled", member_value(rng, {"true", noisy ? "{\"a\":1}" : "1"}));
    if (noisy && rng() % 30 == 0) return "[0,false,1000,3,1]";
    return object_text(rng, members);
}

std::string preset_text(std::mt19937_64& rng, int n) {
    const bool graphic = rng() % 3 == 0;
    std::string bands = "[";
    if (graphic && (!noisy || rng() % 2)) {
        for (double centre : {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}) {
            if (bands.size() > 1) bands += ",";
            bands += R"({"type":0,"bypass":false,"frequency":)" + std::to_string(centre) + R"(,"gain":)" +
                     number_text(rng, -24.0, 24.0) + R"(,"bandwidth":1.5})";
        }
    } else {
        for (std::size_t b = rng() % 6; b > 0; --b) bands += band_text(rng) + (b > 1 ? "," : "");
    }
    bands += "]";
    std::vector<std::pair<std::string, std::string>> members = {
        {"id", noisy ? member_value(rng, {"\"u" + std::to_string(n) + "\"", "\"flat\""})
                     : "\"u" + std::to_string(n) + "\""},
        {"name", member_value(rng, {"\"Preset\"", "\"Ba\\u00dfe 😀\"", "\"\""})},
        {"global", number_text(rng)},
        {"bands", bands},
    };
    if (rng() % 2) members.emplace_back("kind", member_value(rng, {graphic ? "\"graphic\"" : "\"parametric\""}));
    if (rng() % 2) members.emplace_back("auto_preamp", member_value(rng, {"true", "false"}));
    if (rng() % 5 == 0) members.emplace_back("description", member_value(rng, {"\"d\"", "null"}));
    if (rng() % 5 == 0) members.emplace_back("tip", member_value(rng, {"\"t\"", "null"}));
    if (rng() % 8 == 0) members.emplace_back("builtin", member_value(rng, {"false", "true"}));
    if (rng() % 8 == 0) members.emplace_back("auto_preamp_hash", member_value(rng, {"\"0f\"", "12"}));
    if (rng() % 6 == 0) {
        std::string tips = "[";
        for (std::size_t t = rng() % 3; t > 0; --t) {
            std::vector<std::pair<std::string, std::string>> tip = {
                {"type", member_value(rng, {"0", "9", "10"})},
                {"frequency", number_text(rng, 20.0, 20000.0)},
                {"words", member_value(rng, {"\"bass\"", "\"the highs\""})},
            };
            if (rng() % 2) tip.emplace_back("replaces", member_value(rng, {"true", "false"}));
            tips += object_text(rng, tip) + (t > 1 ? "," : "");
        }
        members.emplace_back("tip_bands", tips + "]");
    }
    return object_text(rng, members);
}

std::string generated_store(std::mt19937_64& rng) {
    noisy = rng() % 2 == 0;
    std::string presets;
    const int count = static_cast<int>(rng() % 12);
    for (int n = 0; n < count; ++n) presets += (n > 0 ? "," : "") + preset_text(rng, n);
    std::vector<std::pair<std::string, std::string>> members = {
        {"enabled", member_value(rng, {"true", "false"})},
        {"selected", count > 0 && rng() % 4 ? "\"u0\"" : "\"graphic-flat\""},
        {"presets", "[" + presets + "]"},
    };
    if (rng() % 2) members.emplace_back("plugins", member_value(rng, {"{}", R"({"limiter":{"enabled":true}})"}));
    if (rng() % 3 == 0) members.emplace_back("advanced", member_value(rng, {R"({"matched":true})", "{}"}));
    if (rng() % 5 == 0) members.emplace_back("streaming", member_value(rng, {"null", R"({"a":[1,{"b":2}]})"}));
    return object_text(rng, members);
}

// Generated stores, whole and with a byte broken, cut or added: both readers give the
// same store or the same refusal, the quick reader takes most of the whole ones it may, and
// enough of them are read for the stores to be compared.
TEST_F(ParsedPresets, GeneratedStoresReadAlikeWholeAndBroken) {
    std::mt19937_64 rng(127);
    int read = 0, taken = 0;
    constexpr int kRounds = 800;
    for (int round = 0; round < kRounds; ++round) {
        std::string text = generated_store(rng);
        if (expect_alike(text)) ++read;
        if (taken_from_text(text)) ++taken;
        korvel::testing::break_text(text, rng);
        expect_alike(text);
        if (HasFailure()) break;
    }
    EXPECT_GT(read, kRounds / 8) << read << " of " << kRounds << " read";
    EXPECT_GT(taken, kRounds / 3) << taken << " of " << kRounds << " taken straight from the text";
}

}  // namespace parsed_presets_test
}  // namespace
}  // namespace zov
