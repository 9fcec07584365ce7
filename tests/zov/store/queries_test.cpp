// The store's queries over presets, per-output records, volume, synced settings and
// host flags.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zov/store/store.h"
#include "tests/support/json_refusal.h"

namespace zov {
namespace {
namespace queries_test {

// Gives a fresh store whose plugin sections are exactly the members of the JSON object passed in,
// so a test states the whole of what the queries can find there.
Store with_plugins(const std::string& plugins_json) {
    Store store = Store::fresh();
    json::Value plugins = json::parse(plugins_json);
    // A fresh store already has sections of its own, such as an enabled limiter. Without the
    // clear, "{}" would leave those in place and an absent section could not be tested.
    store.plugins.edit().clear();
    for (auto it = plugins.begin(); it != plugins.end(); ++it) store.plugins.edit()[it.key()] = it.value();
    return store;
}

TEST(StoreQueries, BuiltInsWinLookupsAndAreReadOnly) {
    Store store = Store::fresh();
    NamedPreset shadow;
    // The id is that of a built-in, so two presets now answer to it and the lookup has to choose.
    shadow.id = "graphic-rock";
    shadow.name = "Mine";
    store.presets.edit().push_back(shadow);
    EXPECT_TRUE(store.get("graphic-rock")->builtin);
    EXPECT_EQ(store.get("flat")->name, "Flat");
    EXPECT_EQ(store.get("Flat"), nullptr) << "ids compare as exact bytes";
    // Addresses are compared, not contents: the selected preset is the very object that get()
    // finds, not a copy of it.
    EXPECT_EQ(&store.selected_preset(), store.get("flat"));

    StatusText failure;
    // The lookup for changing a preset refuses a built-in's id with 409 even though a user preset
    // with the same id is in the list. It doesn't fall through to the user's one.
    EXPECT_EQ(store.user("graphic-rock", &failure), nullptr);
    EXPECT_EQ(failure, (StatusText{409, "built-in presets are read-only; save a copy instead"}));
    // The id goes into the message as a quoted, escaped string, so the quote inside it comes out
    // as \" and the message stays readable.
    EXPECT_EQ(store.user("a\"b", &failure), nullptr);
    EXPECT_EQ(failure, (StatusText{404, R"(no preset "a\"b")"}));
    // A null failure pointer is accepted here, where the preset is found, and the result points
    // into the store's own list.
    EXPECT_EQ(store.user("flat", nullptr), &store.presets[0]);

    json::Value list = store.list();
    // 35 built-ins at 0 to 34, then the user's two: "flat" at 35 and the shadowing "graphic-rock"
    // at 36. A shadowed preset is still listed, though get() never returns it.
    ASSERT_EQ(list.size(), 37u);
    EXPECT_EQ(list[0]["id"], "graphic-flat");
    EXPECT_EQ(list[35]["id"], "flat");

    // A new id must not be taken by a built-in or a user preset, and is made of lowercase hex
    // digits.
    std::string id = store.new_id();
    EXPECT_EQ(store.get(id), nullptr);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The kept texts of GET /presets follow every change of a list: an edit in place, a
// copy of the store changed on its own, a preset added, and the built-ins' preamps
// resolved anew.
TEST(StoreQueries, TheListTextIsTheListWrittenThroughEveryChange) {
    Store store = Store::fresh();
    NamedPreset mine;
    mine.id = "mine";
    mine.name = "Mine";
    mine.preset.bands.push_back(korvel::eq::Band{});
    store.presets.edit().push_back(mine);
    // The first call leaves a text behind for the later steps to make stale. From here on, each
    // comparison writes list() afresh, so a kept text that missed a change would differ.
    EXPECT_EQ(store.list_text(), json::write(store.list()));
    store.presets.edit().back().name = "Renamed";
    EXPECT_EQ(store.list_text(), json::write(store.list()));
    // The copy is taken once texts exist, so both stores start from the same ones. The copy's edit
    // must show in its own text and leave the first store's text alone, hence the two checks that
    // follow.
    Store copy = store;
    copy.presets.edit().back().preset.bands[0].gain = 3.5;
    EXPECT_EQ(copy.list_text(), json::write(copy.list()));
    EXPECT_EQ(store.list_text(), json::write(store.list()));
    NamedPreset second = mine;
    second.id = "second";
    auto& presets = store.presets.edit();
    // Inserting at the front moves every user preset up by one, so a text remembered by position
    // alone would now belong to the wrong preset.
    presets.insert(presets.begin(), second);
    EXPECT_EQ(store.list_text(), json::write(store.list()));
    // No user preset is touched here. The change is in the built-ins, whose texts must be renewed
    // too.
    store.resolve_preamps(true, 44100.0);
    EXPECT_EQ(store.list_text(), json::write(store.list()));
    // The "presets" event's text: the list with every object's keys sorted.
    json::Value sorted = store.list();
    json::sort_keys(sorted);
    // The event's text differs from the GET text only in the order of keys, so it needs its own
    // expected value, sorted from the same list.
    EXPECT_EQ(store.list_event_frame().text(), json::write(sorted));
    copy.presets.edit().back().name = "Again";
    json::Value copied = copy.list();
    json::sort_keys(copied);
    EXPECT_EQ(copy.list_event_frame().text(), json::write(copied));
}

// The "presets" event's list as the store's JSON gives it, sorted.
std::string event_list(const Store& store) {
    json::Value sorted = store.list();
    json::sort_keys(sorted);
    return json::write(sorted);
}

// The event's list is made of pieces of the texts it kept; through a drag on one preset,
// edits of the first and the last, of several at once, of more presets than it keeps
// pieces for, and a list that grows and shrinks, it stays the list, and a frame made
// earlier keeps the bytes it was made with.
TEST(StoreQueries, TheEventListFollowsEveryEditAndAnEarlierFrameKeepsItsBytes) {
    Store store = Store::fresh();
    // With the fresh store's own preset at index 0 this makes 51, and "p0" sits at index 1. The
    // edits below rely on these positions.
    for (int i = 0; i < 50; ++i) {
        NamedPreset p;
        p.id = "p" + std::to_string(i);
        p.name = "Preset " + std::to_string(i);
        p.preset.bands.push_back(korvel::eq::Band{});
        store.presets.edit().push_back(p);
    }
    ASSERT_EQ(store.list_event_frame().text(), event_list(store));
    // This frame is held, with its prefix and suffix, through all the edits below and is looked at
    // again only at the end.
    const Frame before = store.list_event_frame("event: presets\ndata: ", "\n\n");
    // A plain string made now, before any edit, so the last check doesn't depend on anything the
    // store or the frame holds.
    const std::string before_text = "event: presets\ndata: " + event_list(store) + "\n\n";

    // The edit gets the store and the number of its round, from 0 to times - 1, so that each round
    // can write a different value.
    struct Case {
        const char* name;
        std::function<void(Store&, int)> edit;
        int times;
    };
    // The cases run in this order on one store, each starting from what the last one left: 51
    // presets up to the turn through indexes 1 to 50, 53 after two are added, 52 after the delete,
    // then 1, then 0. Moving a case can push an index past the end.
    const std::vector<Case> cases = {
        {"a drag on one preset", [](Store& s, int i) { s.presets.edit()[17].preset.bands[0].gain = 0.5 * i; }, 30},
        {"the first and the last", [](Store& s, int i) {
             // Both ends change between two frames, so two separate pieces have to be renewed at
             // once and everything between them kept.
             s.presets.edit().front().name = "First " + std::to_string(i);
             s.presets.edit().back().name = "Last " + std::to_string(i);
         }, 3},
        {"a longer and a shorter text", [](Store& s, int i) {
             // The name is 200 characters long in rounds 0 and 2 and one character in rounds 1 and
             // 3. The text changes length each time, so whatever follows it moves.
             s.presets.edit()[18].name = std::string(i % 2 == 0 ? 200 : 1, 'x');
             s.presets.edit()[16].name = "";
         }, 4},
        {"every preset in turn", [](Store& s, int i) { s.presets.edit()[i + 1].preset.bands[0].gain = 1.0 + i; }, 50},
        {"a preset added", [](Store& s, int i) {
             // Copies the first preset as it then stands, and the new ids "added0" and "added1"
             // keep the two apart.
             NamedPreset p = s.presets[0];
             p.id = "added" + std::to_string(i);
             s.presets.edit().push_back(p);
         }, 2},
        {"one deleted", [](Store& s, int) { s.presets.edit().erase(s.presets.edit().begin() + 3); }, 1},
        {"one left", [](Store& s, int) { s.presets.edit().resize(1); }, 1},
        {"none left", [](Store& s, int) { s.presets = std::vector<NamedPreset>{}; }, 1},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.times; ++i) {
            SCOPED_TRACE(std::string(c.name) + ", edit " + std::to_string(i));
            // The edit is made on a copy that then replaces the store, so the kept pieces have to
            // stay right through a copy and a move as well as through the edit.
            Store next = store;
            c.edit(next, i);
            store = std::move(next);
            const Frame frame = store.list_event_frame();
            ASSERT_EQ(frame.text(), event_list(store));
            // The byte count given without making a frame must agree with the frame's size when no
            // prefix or suffix is asked for.
            ASSERT_EQ(frame.size(), store.list_event_bytes());
        }
    }
    // The store has no user presets left by now, yet the early frame must still read as it did
    // with 51. A frame that pointed into texts the store rewrites would fail here.
    EXPECT_EQ(before.text(), before_text);
    EXPECT_TRUE(before.text().starts_with("event: presets\n"));
}

TEST(StoreQueries, OutputRecordsAreMadeOnDemandAndNeverOverwritten) {
    Store store = with_plugins("{}");
    StatusText failure;
    // Neither the section nor the record exists yet. Asking for the record makes both, with all
    // three members null when no name is given.
    json::Value* rec = store.record("dev", std::nullopt, &failure);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(json::write(store.plugins.at("zov.outputs")), R"({"dev":{"name":null,"kind":null,"correction":null}})");
    // The record is already there, so this call only fills in its name.
    store.record("dev", "Speakers", &failure);
    EXPECT_EQ(store.output("dev")->at("name"), "Speakers");
    // The result refers to the object inside the record, so the -6 written through it below is
    // what the store's own limit() reads back. Both members start as null.
    json::Value& limit = Store::set_limit(*store.record("dev", std::nullopt, &failure));
    EXPECT_EQ(json::write(limit), R"({"hardware":null,"software":null})");
    limit["software"] = -6;
    // True asks for the software limit, false for the hardware one. The integer -6 reads back as a
    // double.
    EXPECT_EQ(store.limit("dev", true), -6.0);
    // No value means success: set_moved() returns a status only when it refuses.
    EXPECT_EQ(store.set_moved("dev", json::parse(R"({"db": -3})")), std::nullopt);
    EXPECT_EQ(store.output("dev")->at("moved")["db"], -3);

    json::Value odd_limit = json::parse(R"({"limit": "high"})");
    // A "limit" that isn't an object is replaced by one with both members null, and the software
    // value then goes in. Only this member is treated so; a wrong section or record is refused, as
    // below.
    Store::set_limit(odd_limit)["software"] = -3;
    EXPECT_EQ(json::write(odd_limit), R"({"limit":{"hardware":null,"software":-3}})");

    // The whole section is text here. The record is refused with 409 and the text stays, so data
    // in an unknown shape isn't lost.
    Store broken = with_plugins(R"({"zov.outputs": "text"})");
    EXPECT_EQ(broken.record("dev", "x", &failure), nullptr);
    EXPECT_EQ(failure, (StatusText{409, "the outputs' records aren't an object: left as they are"}));
    EXPECT_EQ(broken.plugins.at("zov.outputs"), "text");
    // One level deeper: the section is an object but the device's record is an array. Even passing
    // no value to set_moved() is refused.
    Store odd = with_plugins(R"({"zov.outputs": {"dev": [1]}})");
    EXPECT_EQ(odd.set_moved("dev", std::nullopt), (StatusText{409, "the output's record isn't an object: left as it is"}));
}

TEST(StoreQueries, OutputMembersOfTheWrongTypeReadAsAbsent) {
    // Output "a" is good except for its hardware limit, "b" has an unknown kind and a number as
    // correction, and "c" names a preset that doesn't exist. One bad member must not spoil its
    // neighbours.
    Store store = with_plugins(R"({"zov.outputs": {
        "a": {"kind": "headphones", "correction": "graphic-rock", "limit": {"software": -12, "hardware": "x"}},
        "b": {"kind": "monitor", "correction": 5},
        "c": {"kind": "speakers", "correction": "deleted"}}})");
    EXPECT_EQ(store.output_kind("a"), OutputKind::Headphones);
    EXPECT_EQ(store.output_kind("b"), std::nullopt);
    EXPECT_EQ(store.output_kind("c"), OutputKind::Speakers);
    EXPECT_EQ(store.output_kind("none"), std::nullopt);
    // The correction is stored as an id and looked up among the presets, built-ins included, so
    // the result is a preset and not the text.
    EXPECT_EQ(store.correction(std::string("a"))->id, "graphic-rock");
    EXPECT_EQ(store.correction(std::string("b")), nullptr);
    EXPECT_EQ(store.correction(std::string("c")), nullptr) << "a deleted correction reads as none";
    // With no output device there is no correction to look for.
    EXPECT_EQ(store.correction(std::nullopt), nullptr);
    EXPECT_EQ(store.limit("a", true), -12.0);
    EXPECT_EQ(store.limit("a", false), std::nullopt);
}

TEST(StoreQueries, VolumeFollowsTheModeAndTheDevice) {
    // Two readings: the first can be set, and its -20 dB is what auto must report. The second
    // can't be set, which sends auto to the software level.
    const DeviceVolume settable{-20, -64, 0, false, true, true};
    const DeviceVolume fixed{0, 0, 0, false, false, false};
    // One row is a mode, an output status and the expected answer. When a failure is given, the
    // members after it are not compared.
    struct Case {
        const char* what;
        VolumeMode mode;
        const char* device;  // none when null
        std::optional<DeviceVolume> reading;
        VolumeRead read;
        std::optional<StatusText> failure;
        bool software;
        double db;
        // Whether the device has a volume of its own that can be set: true or false once it has
        // been read, and no value while it is unread.
        std::optional<bool> own;
    };
    // Software mode answers without a reading, but auto needs one to choose between device and
    // software, so unread gives 503 there. A stale reading is good enough for hardware mode, and a
    // missing device is refused even in software mode.
    const Case cases[] = {
        {"no device", VolumeMode::Software, nullptr, settable, VolumeRead::fresh, StatusText{503, "no output device"}, false, 0, {}},
        {"unread in auto", VolumeMode::Auto, "dev", settable, VolumeRead::unread,
         StatusText{503, "the output's volume can't be read yet"}, false, 0, {}},
        {"hardware without control", VolumeMode::Hardware, "dev", std::nullopt, VolumeRead::fresh,
         StatusText{409, "the output device has no volume control; set advanced volume to auto or software"}, false, 0, {}},
        {"hardware", VolumeMode::Hardware, "dev", fixed, VolumeRead::stale, std::nullopt, false, 0, false},
        {"auto, settable", VolumeMode::Auto, "dev", settable, VolumeRead::fresh, std::nullopt, false, -20, true},
        {"auto, not settable", VolumeMode::Auto, "dev", fixed, VolumeRead::fresh, std::nullopt, true, -3, false},
        {"auto, no control", VolumeMode::Auto, "dev", std::nullopt, VolumeRead::fresh, std::nullopt, true, -3, false},
        {"software, unread", VolumeMode::Software, "dev", settable, VolumeRead::unread, std::nullopt, true, -3, std::nullopt},
        {"software, no control", VolumeMode::Software, "dev", std::nullopt, VolumeRead::fresh, std::nullopt, true, -3, false},
        {"software, settable", VolumeMode::Software, "dev", settable, VolumeRead::fresh, std::nullopt, true, -3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store store = Store::fresh();
        store.advanced.volume = c.mode;
        // Every row has the same saved level, so a result of -3 can only have come from software,
        // while -20 or 0 came from the device.
        store.software_volume["dev"] = Level{-3, true};
        StatusText failure;
        OutputStatus status;
        if (c.device) status.device = c.device;
        status.volume = c.reading;
        status.volume_read = c.read;
        auto state = store.volume(status, &failure);
        if (c.failure) {
            EXPECT_FALSE(state);
            EXPECT_EQ(failure, *c.failure);
            continue;
        }
        ASSERT_TRUE(state);
        EXPECT_EQ(state->device, "dev");
        EXPECT_EQ(state->software, c.software);
        EXPECT_EQ(state->db, c.db);
        EXPECT_EQ(state->own, c.own);
        // No record here has a "moved" member, so the state carries none.
        EXPECT_FALSE(state->moved_db);
        // In software the range is -60 to 0 and both volume and mute can be set, whatever the
        // device allows: the row with the fixed device gets the same. The mute is the saved
        // level's.
        if (c.software) {
            EXPECT_EQ(state->min_db, -60.0);
            EXPECT_EQ(state->max_db, 0.0);
            EXPECT_TRUE(state->mute);
            EXPECT_TRUE(state->settable && state->mute_settable);
        }
    }
}

TEST(StoreQueries, ASoftwareLimitCapsTheReportedLevel) {
    Store store = with_plugins(R"({"zov.outputs": {"dev": {"limit": {"software": -12}}}})");
    store.advanced.volume = VolumeMode::Software;
    const OutputStatus status{"dev", std::nullopt, VolumeRead::fresh};
    // The lower of saved level and limit is reported: -3 is above the limit of -12 and becomes
    // -12, while -20 is already below it and stays.
    for (auto [saved, reported] : {std::pair{-3.0, -12.0}, std::pair{-20.0, -20.0}}) {
        store.software_volume["dev"] = Level{saved, false};
        auto state = store.volume(status, nullptr);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->db, reported);
        EXPECT_EQ(state->limit_db, -12.0);
    }
    // The saved level is still the -20 of the loop's second round. "moved_db" is absent and so
    // left out of the text, while "limit_db" stands before "device".
    EXPECT_EQ(json::write(volume_state_to_json(*store.volume(status, nullptr))),
              R"({"db":-20.0,"mute":false,"min_db":-60.0,"max_db":0.0,"software":true,"settable":true,)"
              R"("mute_settable":true,"limit_db":-12.0,"device":"dev","own":false})");
}

TEST(StoreQueries, SoftwareVolumesForTheEngine) {
    Store store = with_plugins(R"({"zov.outputs": {"capped": {"limit": {"software": -10}}, "plain": {}}})");
    store.software_volume["saved"] = Level{-4, true};
    store.software_volume["capped"] = Level{-2, false};

    store.advanced.volume = VolumeMode::Hardware;
    // In hardware mode the engine gets no levels, although two are saved.
    EXPECT_TRUE(store.software().levels.empty());

    store.advanced.volume = VolumeMode::Auto;
    Store::Software auto_mode = store.software();
    EXPECT_FALSE(auto_mode.all_software);
    // "capped" is saved at -2 with a limit of -10 and comes out at -10, "saved" has no limit and
    // keeps -4 and its mute, and "plain" has neither level nor limit and is left out.
    EXPECT_EQ(auto_mode.levels, (std::map<std::string, Level>{{"capped", {-10, false}}, {"saved", {-4, true}}}));

    store.software_volume.erase("capped");
    // With no saved level the limit itself is the level, not muted.
    EXPECT_EQ(store.software().levels.at("capped"), (Level{-10, false})) << "a limit alone puts the output in";
    store.advanced.volume = VolumeMode::Software;
    // This flag is what tells software mode from auto.
    EXPECT_TRUE(store.software().all_software);
}

TEST(StoreQueries, SyncedSettingsPassTheirTests) {
    Store store = with_plugins(R"({"crossfeed": {"level": "medium"}, "limiter": {"enabled": "yes"},
                                    "linear-phase": {"enabled": true}})");
    // These two come from the store's "advanced" values and not from a plugin section, so clearing
    // the plugins doesn't affect them.
    EXPECT_EQ(store.setting("advanced.matched"), json::Value(false));
    EXPECT_EQ(store.setting("advanced.level_match"), json::Value(true));
    EXPECT_EQ(store.setting("crossfeed.level"), json::Value("medium"));
    // The text "yes" isn't a boolean, so the setting reads as absent and is not converted.
    EXPECT_EQ(store.setting("limiter.enabled"), std::nullopt);
    // The setting's name has an underscore where the plugin section has a hyphen. Only the
    // underscore form is a setting name, as the next check shows.
    EXPECT_EQ(store.setting("linear_phase.enabled"), json::Value(true));
    EXPECT_EQ(store.setting("linear-phase.enabled"), std::nullopt);
    // A string, but not one of the levels allowed, so the value is tested as well as the type.
    store.plugins.edit()["crossfeed"]["level"] = "loud";
    EXPECT_EQ(store.setting("crossfeed.level"), std::nullopt);
}

TEST(StoreQueries, HostFlagsAreTrueOnlyForJsonTrue) {
    Store store = with_plugins(R"({"zov.hosting": {"tone": {"bypass": "true"}}})");
    EXPECT_FALSE(store.hosting("tone", "bypass"));
    EXPECT_FALSE(store.hosting("crossfeed", "bypass"));
    // Replaces the text "true" with a real boolean, after which the flag reads as set.
    store.set_hosting("tone", "bypass", true);
    EXPECT_TRUE(store.hosting("tone", "bypass"));
    store.set_hosting("tone", "manual_retry", false);
    EXPECT_EQ(json::write(store.plugins.at("zov.hosting")), R"({"tone":{"bypass":true,"manual_retry":false}})");

    Store odd = with_plugins(R"({"zov.hosting": [1]})");
    // Unlike record(), which refuses a section of the wrong shape, this puts the flag in even
    // where the section was an array.
    odd.set_hosting("tone", "manual_retry", true);
    EXPECT_TRUE(odd.hosting("tone", "manual_retry"));
}

TEST(StoreQueries, StateAndRequestBodies) {
    Store store = Store::fresh();
    store.revision = 42;
    // "draft" only says whether there is a draft and doesn't carry it.
    EXPECT_EQ(json::write(store.state()),
              R"({"enabled":true,"selected":"flat","advanced":{"matched":false,"level_match":true,"volume":"auto"},)"
              R"("revision":42,"draft":false})");

    OutputRequest request = output_request_from_json(json::parse(R"({"kind": "speakers", "correction": null,
        "expected_revision": 7})"));
    // The kind is an optional inside an optional: the outer one says whether the member was sent,
    // the inner one whether it was null. {} leaves the outer empty, while {"kind": null} fills it
    // with an empty inner one.
    EXPECT_EQ(request.kind, std::optional<OutputKind>(OutputKind::Speakers));
    // Null clears the correction; left out, the kind would stay as it is.
    ASSERT_TRUE(request.correction);
    EXPECT_FALSE(*request.correction);
    EXPECT_FALSE(output_request_from_json(json::parse("{}")).kind);
    const auto cleared = output_request_from_json(json::parse(R"({"kind": null})")).kind;
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(*cleared);
    EXPECT_EQ(request.expected_revision, 7u);
    // An unknown member throws and is not skipped, which is stricter than the store's own file.
    EXPECT_THROW(output_request_from_json(json::parse(R"({"colour": 1})")), json::Error);
    AppVolumeRequest app = app_volume_request_from_json(json::parse(R"({"db": -3})"));
    EXPECT_EQ(app.db, -3.0);
    EXPECT_FALSE(app.mute);
    EXPECT_THROW(app_volume_request_from_json(json::parse(R"({"mute": 1})")), json::Error);
}

TEST(StoreQueries, AnAppVolumeRequestTakesEitherMemberNullAsAbsentAndRefusesTheRest) {
    // Wrapped so that one callable serves both the direct reads and the refusal helper.
    const auto read = [](const json::Value& v) { return app_volume_request_from_json(v); };
    struct Case {
        const char* body;
        AppVolumeRequest read;
    };
    // -60.5 is below the software range and is still read, so the range isn't checked at this
    // stage. The integer 0 reads as 0.0, a value, and not as absent.
    for (const Case& c : {Case{"{}", {}}, Case{R"({"mute": true, "db": -60.5})", {-60.5, true}},
                          Case{R"({"db": null, "mute": false})", {std::nullopt, false}},
                          Case{R"({"db": 0})", {0.0, {}}}})
        EXPECT_EQ(read(json::parse(c.body)), c.read) << c.body;
    using korvel::testing::refusal;
    struct Refused {
        const char* body;
        const char* sentence;
    };
    // Each body has a single thing wrong with it. In the first, a valid "db" doesn't save the
    // request from its unknown neighbour, and the array shows that this request has no positional
    // form.
    for (const Refused& c : {
             Refused{R"({"db": -3, "volume": 1})", "unknown field `volume`, expected one of `db`, `mute`"},
             Refused{R"([-3, true])", "invalid type: array, expected struct AppVolumeRequest"},
             Refused{R"({"db": "-3"})", "invalid type: string, expected a number for `db`"},
             Refused{R"({"mute": 1})", "invalid type: integer, expected a boolean for `mute`"},
         })
        EXPECT_EQ(refusal(c.body, read), c.sentence) << c.body;
}

}  // namespace queries_test
}  // namespace
}  // namespace zov
