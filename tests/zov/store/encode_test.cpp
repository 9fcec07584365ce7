// The store's file text: the encoder writes the same bytes as the whole store built as
// one JSON value and written pretty, for stores of every shape.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "base/json_nesting.h"
#include "tests/zov/store/builtin_copies.h"
#include "tests/zov/store/tree_encoding.h"
#include "zov/presets/builtins.h"
#include "zov/store/json_text.h"
#include "zov/store/store.h"

namespace zov {
namespace {
namespace encode_test {

Store least() { return Store::from_json(json::parse(R"({"enabled": false, "selected": "flat", "presets": []})")); }

// Copies of the built-in presets as the user's own, `count` of them, each with a global
// gain of its own.
std::vector<NamedPreset> many_presets(std::size_t count) {
    std::vector<NamedPreset> out = testing::builtin_copies(count);
    for (std::size_t i = 0; i < count; ++i) out[i].preset.global = -0.1 * static_cast<double>(i);
    return out;
}

korvel::eq::Band band(korvel::eq::BandType type, double frequency, double gain, double bandwidth) {
    korvel::eq::Band b;
    b.type = type;
    b.frequency = frequency;
    b.gain = gain;
    b.bandwidth = bandwidth;
    return b;
}

// Every optional member there, and numbers and texts of every awkward kind.
Store everything() {
    Store store = least();
    store.enabled = true;
    store.selected = "edge";
    store.advanced = Advanced{true, true, VolumeMode::Software};
    // Members inserted out of order at every level: written sorted.
    store.plugins.edit()["limiter"] = json::parse(R"({"enabled": true, "extra_loudness_db": 0.0})");
    json::Value unsorted = json::Value::object();
    unsorted["z"] = json::Value::array({json::Value{{"y", 1}, {"b", nullptr}}, json::Value::object(), json::Value::array()});
    unsorted["a"] = json::Value{{"m", -0.0}, {"c", 1e16}, {"b", 1.5e-7}, {"a", 0.1}};
    unsorted["n"] = std::numeric_limits<double>::quiet_NaN();
    unsorted["i"] = -9007199254740993LL;
    unsorted["u"] = std::numeric_limits<std::uint64_t>::max();
    unsorted["f"] = 123456789.125;
    unsorted["t"] = "tab\there";
    store.plugins.edit()["pl\xc3\xbcgin"] = unsorted;
    store.plugins.edit()["zov.outputs"] = json::parse(R"({"uid-1": {"name": null, "kind": "headphones", "correction": null}})");
    store.software_volume["uid-1"] = Level{-0.0, true};
    store.software_volume["uid \"2\"\n"] = Level{-12.5, false};
    // The remote's settings keep the order they are held in.
    json::Value remote = json::Value::object();
    remote["port"] = 7600;
    remote["enabled"] = true;
    remote["phones"] = json::Value::array({json::Value{{"name", "Ph\xc3\xb6ne"}, {"id", "p1"}}});
    store.remote = remote;
    store.apps["com.example.app"] = apps::Saved{"Ex\xe2\x80\x9c" "ample\xe2\x80\x9d", -3.25, true};
    store.apps["b"] = apps::Saved{"", std::numeric_limits<double>::infinity(), false};
    store.streaming = json::Value{{"queue", json::Value::array({json::Value{{"title", "Song"}, {"at", 1.0}}})},
                                  {"history", json::Value::array()},
                                  {"settings", json::Value::object()}};
    NamedPreset edge;
    edge.id = "edge";
    edge.name = "Caf\xc3\xa9 \xe2\x98\x95 \"q\" back\\slash\nline\x01\x7f";
    edge.kind = Kind::Graphic;
    edge.auto_preamp = true;
    edge.description = "d\xc3\xa9scription";
    edge.tip = "";
    edge.tip_bands.push_back(presets::TipBand{korvel::eq::BandType::LowShelf, 105.0, "bass", true});
    edge.preset.global = -2.4000000000000004;
    korvel::eq::Band with_q = band(korvel::eq::BandType::Peak, 1000.0, 3.0, 1.0);
    with_q.q = 0.7071067811865476;
    with_q.channels = std::vector<std::size_t>{0, 1};
    korvel::eq::Band no_channel = band(korvel::eq::BandType::HighShelf, 24000.0, -72.0, 5.0);
    no_channel.channels = std::vector<std::size_t>{};
    no_channel.bypass = true;
    edge.preset.bands = {with_q, no_channel, band(korvel::eq::BandType::LowPass, 10.0, 0.0, 0.05)};
    store.presets.edit().push_back(std::move(edge));
    return store;
}

TEST(StoreEncoding, WritesWhatTheWholeValueWrittenPrettyWrites) {
    struct Case {
        const char* name;
        Store store;
    };
    Store bad_bytes = least();
    // Not UTF-8: the writer replaces the bytes rather than failing the save.
    bad_bytes.selected = "bad \xff\xfe bytes";
    bad_bytes.presets = many_presets(1);
    bad_bytes.presets.edit()[0].name = "half \xe2\x98";
    Store hundred = Store::fresh();
    hundred.presets = many_presets(100);
    // Enough that their texts are written on several threads.
    Store many = Store::fresh();
    many.presets = many_presets(300);
    Store absent = everything();
    absent.software_volume.clear();
    absent.remote = nullptr;
    absent.apps.clear();
    absent.streaming = nullptr;
    for (NamedPreset& p : absent.presets.edit()) {
        p.description.reset();
        p.tip.reset();
        p.tip_bands.clear();
        for (auto& b : p.preset.bands) {
            b.q.reset();
            b.channels.reset();
        }
    }
    Store empty_maps = everything();
    empty_maps.plugins.edit().clear();
    empty_maps.presets.edit().clear();
    empty_maps.streaming = json::Value::array();

    // Names, ids and keys about as long as the writer quotes at once, plain and not.
    Store edges = least();
    edges.presets = many_presets(6);
    json::Value streaming = json::Value::object();
    for (std::size_t n : {0, 1, 61, 62, 63, 64, 200}) {
        streaming[std::string(n, 'k')] = std::string(n, 'v');
        if (n > 0) streaming[std::string(n - 1, 'q') + "\""] = std::string(n - 1, 'w') + "\n";
    }
    edges.streaming = streaming;
    for (std::size_t i = 0; i < 6; ++i) {
        NamedPreset& p = edges.presets.edit()[i];
        p.name = std::string(60 + i, 'n');
        p.id = std::string(59 + i, 'i') + (i % 2 == 0 ? "\\" : "");
    }
    edges.selected = edges.presets[0].id;

    Case cases[] = {
        {"the least file", least()},
        {"texts at the edge of the quick quoting", edges},
        {"a fresh store", Store::fresh()},
        {"a hundred presets", hundred},
        {"three hundred presets", many},
        {"every optional member", everything()},
        {"every optional member absent", absent},
        {"empty plugins, presets and streaming", empty_maps},
        {"bytes that are not UTF-8", bad_bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.store.encode(), testing::tree_encoding(c.store));
        // GET /presets' text: the list's values written compact.
        EXPECT_EQ(c.store.list_text(), json::write(c.store.list()));
        // The "presets" event's: the same values with every object's keys sorted.
        json::Value sorted = c.store.list();
        json::sort_keys(sorted);
        EXPECT_EQ(c.store.list_event_frame().text(), json::write(sorted));
    }
}

TEST(StoreEncoding, LaysTheFileOutTwoSpacesALevel) {
    Store store = least();
    store.plugins.edit()["b"] = json::parse(R"({"z": [], "y": [1, 2.5, {}], "x": {"k": null}})");
    store.plugins.edit()["a"] = json::Value::object();
    EXPECT_EQ(store.encode(),
              "{\n"
              "  \"enabled\": false,\n"
              "  \"selected\": \"flat\",\n"
              "  \"advanced\": {\n"
              "    \"matched\": false,\n"
              "    \"level_match\": false,\n"
              "    \"volume\": \"auto\"\n"
              "  },\n"
              "  \"plugins\": {\n"
              "    \"a\": {},\n"
              "    \"b\": {\n"
              "      \"x\": {\n"
              "        \"k\": null\n"
              "      },\n"
              "      \"y\": [\n"
              "        1,\n"
              "        2.5,\n"
              "        {}\n"
              "      ],\n"
              "      \"z\": []\n"
              "    }\n"
              "  },\n"
              "  \"presets\": []\n"
              "}");
}


TEST(StoreEncoding, APresetTextKeptFromTheLastSaveIsWrittenOnlyWhileThePresetIsUnchanged) {
    // Each change made to a copy of the store the last encode saw, as the write
    // transaction makes it; every encode writes what the whole value writes.
    struct Case {
        const char* name;
        std::function<void(Store&)> change;
    };
    const std::vector<Case> cases = {
        {"selection", [](Store& s) { s.selected = "copy3"; }},
        {"one preset's gain", [](Store& s) { s.presets.edit()[4].preset.global = -7.25; }},
        {"one band",
         [](Store& s) {
             for (NamedPreset& p : s.presets.edit())
                 if (!p.preset.bands.empty()) {
                     p.preset.bands[0].gain += 0.5;
                     break;
                 }
         }},
        {"a name", [](Store& s) { s.presets.edit()[0].name = "Renamed \"quoted\""; }},
        {"added at the front",
         [](Store& s) {
             NamedPreset p = s.presets[1];
             p.id = "front";
             s.presets.edit().insert(s.presets.edit().begin(), p);
         }},
        {"deleted", [](Store& s) { s.presets.edit().erase(s.presets.edit().begin() + 3); }},
        {"reordered", [](Store& s) { std::swap(s.presets.edit()[0], s.presets.edit()[5]); }},
        {"same id twice",
         [](Store& s) {
             NamedPreset p = s.presets[2];
             s.presets.edit().push_back(p);
         }},
        {"one left", [](Store& s) { s.presets.edit().resize(1); }},
        {"all gone", [](Store& s) { s.presets = std::vector<NamedPreset>{}; }},
    };
    Store store = least();
    store.presets = many_presets(12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(store.encode(), testing::tree_encoding(store));  // the texts are kept now
        Store next = store;
        c.change(next);
        // What a save checks the bounds with, before any text of the change is written.
        const Store::Measure measured = next.measure();
        std::size_t nesting = 0;
        const std::string text = next.encode(&nesting);
        EXPECT_EQ(text, testing::tree_encoding(next));
        EXPECT_EQ(nesting, json::nesting(text));
        EXPECT_EQ(measured.bytes, text.size());
        EXPECT_EQ(measured.nesting, nesting);
        EXPECT_EQ(next.list_event_bytes(), next.list_event_frame().size());
        EXPECT_EQ(store.encode(), testing::tree_encoding(store));  // the store before it, once more
        store.presets = many_presets(12);
    }
    // A drag: one preset changed save after save, then another, each encode over the last.
    Store dragged = least();
    dragged.presets = many_presets(12);
    ASSERT_EQ(dragged.encode(), testing::tree_encoding(dragged));
    for (int step = 0; step < 6; ++step) {
        Store next = dragged;
        next.presets.edit()[step < 4 ? 7 : 2].preset.global = -0.5 * step;
        EXPECT_EQ(next.encode(), testing::tree_encoding(next)) << "step " << step;
        dragged = next;
    }
}


TEST(StoreEncoding, TellsTheNestingOfTheTextItWrites) {
    Store deep = least();
    json::Value value = json::Value::array();
    for (int i = 0; i < 40; ++i) value = json::Value::array({value});
    deep.plugins.edit()["deep"] = value;
    Store listed = least();
    listed.presets = many_presets(5);
    for (const Store* store : {&deep, &listed}) {
        std::size_t nesting = 0;
        const std::string text = store->encode(&nesting);
        EXPECT_EQ(nesting, json::nesting(text));
        EXPECT_EQ(store->encode(&nesting), text);  // and so with the presets' texts kept
        EXPECT_EQ(nesting, json::nesting(text));
        EXPECT_EQ(store->measure().nesting, nesting);
        EXPECT_EQ(store->measure().bytes, text.size());
    }
}

// The depth a writer tells of what it wrote, for values of known depth written in
// place, put in as written before, and nested under the depth a preset stands at: what
// the file's depth check takes from each preset's text without reading it again.
TEST(StoreEncoding, AWriterTellsTheDepthOfWhatItWrote) {
    struct Case {
        const char* name;
        json::Value value;
        std::size_t depth;  // as built
    };
    auto nested = [](std::size_t levels, bool objects) {
        json::Value v = "[{\"quoted\"}]";
        for (std::size_t i = 0; i < levels; ++i)
            v = objects && i % 2 == 1 ? json::Value{{"k[", v}, {"{", json::Value::array()}} : json::Value::array({v, 1.5});
        return v;
    };
    const std::vector<Case> cases = {
        {"a number", 2.5, 0},
        {"a text of brackets", "{[\"]}", 0},
        {"an empty list", json::Value::array(), 1},
        {"an empty record", json::Value::object(), 1},
        {"one level", nested(1, false), 1},
        {"lists and records, 7 deep", nested(7, true), 7},
        {"40 deep", nested(40, true), 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto layout : {JsonText::Layout::compact, JsonText::Layout::pretty}) {
            for (const std::size_t at : {std::size_t{0}, std::size_t{2}}) {
                std::string text;
                JsonText out(text, layout, at);
                out.value(c.value, false);
                out.flush();
                EXPECT_EQ(out.nesting(), c.depth);
                // The same text put in whole, inside one more list.
                std::string outer;
                JsonText around(outer, layout, at);
                around.open_array();
                around.element();
                around.raw(text);
                around.close_array();
                EXPECT_EQ(around.nesting(), c.depth + 1);
            }
        }
    }
}

}  // namespace encode_test
}  // namespace
}  // namespace zov
