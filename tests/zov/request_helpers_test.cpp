// The helpers the store's routes share: chain order, gating, action filtering, the
// lookup memory, percent-decoding, settings patches, the phones' view and the rename
// body.

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>

#include "zov/request_helpers.h"

namespace zov {
namespace {

// The helpers under test take a callable that yields each item's id, so with this identity plain
// strings can stand in for plugins.
std::string id_of(const std::string& id) { return id; }

// Lays the members of a JSON object over a fresh store: each top-level key sets the plugin entry
// of that name, and entries the object doesn't mention stay as Store::fresh() made them.
Store store_with(const std::string& plugins_json) {
    Store store = Store::fresh();
    json::Value plugins = json::parse(plugins_json);
    for (auto it = plugins.begin(); it != plugins.end(); ++it) store.plugins[it.key()] = it.value();
    return store;
}

TEST(RequestHelpers, StagesPutPluginsInChainOrder) {
    const std::vector<std::string> given = {"widener", "tone", "convolver", "loudness", "dac-sync"};
    EXPECT_EQ(stages(given, id_of), (std::vector<std::string>{"tone", "loudness", "dac-sync", "widener", "convolver"}));
    // a, ab and zz come out alphabetically yet ahead of crossfeed, which a plain sort would put
    // before zz. Ids like these have to keep a fixed place, or the chain would depend on the order
    // given.
    EXPECT_EQ(stages(std::vector<std::string>{"zz", "ab", "a", "crossfeed"}, id_of),
              (std::vector<std::string>{"a", "ab", "zz", "crossfeed"}));
}

TEST(RequestHelpers, UngatedDropsPluginsByOutputKindBypassAndHoldOut) {
    // Only a JSON true bypasses: tone carries the string "true" and stays in every row below,
    // while loudness carries the boolean and is missing from all of them.
    Store store = store_with(R"({"zov.outputs": {"hp": {"kind": "headphones"}, "sp": {"kind": "speakers"}, "x": {}},
                                  "zov.hosting": {"tone": {"bypass": "true"}, "loudness": {"bypass": true}}})");
    const std::vector<std::string> all = {"crossfeed", "widener", "tone", "loudness", "limiter"};
    const std::map<std::string, int> none;
    struct Case {
        std::optional<std::string> uid;
        std::vector<std::string> kept;
    };
    // Headphones lose the widener and speakers lose the crossfeed. An output whose record has no
    // kind, or no output at all, loses neither.
    const Case cases[] = {
        {"hp", {"crossfeed", "tone", "limiter"}},
        {"sp", {"widener", "tone", "limiter"}},
        {"x", {"crossfeed", "widener", "tone", "limiter"}},
        {std::nullopt, {"crossfeed", "widener", "tone", "limiter"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ungated(all, store, c.uid, none, id_of), c.kept) << c.uid.value_or("none");
    // The held-out map is keyed by plugin id, so limiter goes although neither output kind nor
    // bypass touches it.
    const std::map<std::string, int> held = {{"limiter", 1}};
    EXPECT_EQ(ungated(all, store, std::nullopt, held, id_of),
              (std::vector<std::string>{"crossfeed", "widener", "tone"}));
}

TEST(RequestHelpers, ABypassedPluginKeepsOnlyItsSettingsSaves) {
    Store store = store_with(R"({"zov.hosting": {"tone": {"bypass": true}, "widener": {"bypass": "true"}}})");
    using Pair = std::pair<std::string, std::string>;  // plugin id, action type
    // tone is bypassed, so of its three pairs only the one the second callable accepts survives.
    // widener's "true" is a string and bypasses nothing, so its rebuild passes. The survivors keep
    // their order.
    const std::vector<Pair> pairs = {{"tone", "select_preset"}, {"tone", "save_settings"}, {"widener", "rebuild"},
                                     {"tone", "clear_overlay"}};
    auto kept = taken(store, pairs, [](const Pair& p) { return p.first; },
                      [](const Pair& p) { return p.second == "save_settings"; });
    EXPECT_EQ(kept, (std::vector<Pair>{{"tone", "save_settings"}, {"widener", "rebuild"}}));
}

TEST(RequestHelpers, TheLookupMemoryEmptiesWholeWhenFull) {
    std::unordered_map<int, int> memory;
    for (int i = 0; i < 999; ++i) remember(memory, i, i);
    // The 1000th entry still fits. Only a new key arriving at 1000 entries clears the map, and it
    // is stored after the clearing, which is why key 1000 is then the sole entry.
    remember(memory, 999, 0);
    EXPECT_EQ(memory.size(), 1000u);
    remember(memory, 5, 55);
    EXPECT_EQ(memory.size(), 1000u) << "a known key never empties it";
    EXPECT_EQ(memory.at(5), 55);
    remember(memory, 1000, 1);
    EXPECT_EQ(memory.size(), 1u);
    EXPECT_EQ(memory.at(1000), 1);
}

TEST(RequestHelpers, UnescapeDecodesPercentEscapesIntoUtf8) {
    // A plus stays a plus, as this is not form decoding. Both characters after a percent must be
    // hex digits, so the signs in %-1 and %+F, which a strtol-style parser would accept, give
    // nullopt. The decoded bytes must also be valid UTF-8: %c3 is a cut-off sequence, %ed%a0%80 a
    // surrogate and %c0%af an overlong slash.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"a%20b", "a b"},       {"a+b", "a+b"},         {"%41%42", "AB"},     {"%c3%a9", "\xC3\xA9"},
        {"", ""},               {"%4", std::nullopt},   {"%", std::nullopt},  {"a%", std::nullopt},
        {"%zz", std::nullopt},  {"%-1", std::nullopt},  {"%+F", std::nullopt}, {"%c3", std::nullopt},
        {"%ed%a0%80", std::nullopt}, {"%c0%af", std::nullopt}, {"BuiltIn%3ASpeaker", "BuiltIn:Speaker"},
    };
    for (const auto& [text, decoded] : cases) EXPECT_EQ(unescape(text), decoded) << text;
}

TEST(RequestHelpers, MergePatchIsShallow) {
    json::Value settings = json::parse(R"({"level": 1, "x": 5, "y": 3})");
    // A null removes its key, and does nothing when the key isn't there; y isn't in the patch and
    // keeps its 3.
    merge_patch(settings, json::parse(R"({"level": 2, "x": null, "absent": null})"));
    EXPECT_EQ(json::write(settings), R"({"level":2,"y":3})");
    json::Value curve = json::parse(R"({"curve": {"b": 2}})");
    // The nested object is replaced whole, so b is lost. A recursive JSON merge patch would have
    // left both a and b.
    merge_patch(curve, json::parse(R"({"curve": {"a": 1}})"));
    EXPECT_EQ(json::write(curve), R"({"curve":{"a":1}})");
}

TEST(RequestHelpers, PhonesNeverSeeTheDraft) {
    Store store = Store::fresh();
    // Without a draft there is nothing to hide, so is_store() holds for the phone and the app
    // alike. Once a draft exists it turns false for the phone.
    EXPECT_TRUE(SeenStore(store, true).is_store());
    EXPECT_TRUE(SeenStore(store, false).is_store());
    store.draft = store.presets[0];
    SeenStore phone(store, true);
    EXPECT_FALSE(phone->draft);
    EXPECT_FALSE(phone.is_store());
    SeenStore app(store, false);
    EXPECT_TRUE(app->draft);
    EXPECT_TRUE(store.draft) << "the store itself keeps its draft";
}

TEST(RequestHelpers, RenameBodyTakesOneName) {
    EXPECT_EQ(read_rename_body(R"({"name": "Kitchen"})"), "Kitchen");
    EXPECT_EQ(read_rename_body(R"(["Kitchen"])"), "Kitchen");
    struct Case {
        const char* body;
        const char* error;
    };
    // A valid name doesn't excuse the rest of the body: an extra field is refused, and a repeated
    // name is an error instead of the last one winning.
    const Case cases[] = {
        {R"({"name": "a", "colour": 1})", "unknown field `colour`, expected `name`"},
        {R"({})", "missing field `name`"},
        {R"({"name": "a", "name": "b"})", "duplicate field `name`"},
        {R"({"name": 5})", "invalid type: integer, expected a string for `name`"},
        {R"(["a", "b"])", "invalid length 2, expected struct Rename with 1 element"},
    };
    for (const Case& c : cases) {
        try {
            // The next line is reached only when nothing was thrown. ADD_FAILURE records the
            // failure without leaving the test, so the remaining bodies are still tried.
            read_rename_body(c.body);
            ADD_FAILURE() << c.body << " was accepted";
        } catch (const json::Error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // Text after a complete value is an error too, even though the object before it would pass
    // alone.
    EXPECT_THROW(read_rename_body(R"({"name": "a"} x)"), json::Error);
}

}  // namespace
}  // namespace zov
