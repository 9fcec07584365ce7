// The wire records against the real korveld on loopback: what the daemon sends decodes,
// encodes back to what it sent (less the members the records leave to others), and the
// daemon takes the re-encoded value where a route takes it.
#include <gtest/gtest.h>

#include "app/client/zov_client.h"
#include "app/wire/preset.h"
#include "app/wire/remote.h"
#include "app/wire/remote_requests.h"
#include "app/wire/state.h"
#include "app/wire/volume.h"
#include "app/wire/now_playing.h"
#include "tests/app/korveld_fixture.h"
#include "tests/app/run_task.h"
#include "tests/app/wire_cases.h"
#include "tests/zov/korveld/daemon_process.h"

using namespace korvel::app;
using korvel::app::testing::plain;
using korvel::app::testing::run;
namespace kt = korvel::testing;

namespace {

// The JSON without the members a record leaves out: `unknown` keys at the top and null
// members at any depth (an absent member is never written as null).
nlohmann::json known(nlohmann::json value, std::initializer_list<const char*> unknown) {
    // The names are erased at this level only, since the calls further down pass an empty list.
    // With "draft" as the name, {"draft":1,"a":{"draft":2,"b":null}} becomes {"a":{"draft":2}}. A
    // null that is an element of an array stays.
    if (value.is_object()) {
        for (const char* name : unknown) value.erase(name);
        for (auto it = value.begin(); it != value.end();) {
            if (it->is_null()) {
                // Erasing ends the old iterator's validity, so the loop goes on from the one erase
                // returns and steps forward only in the other branch.
                it = value.erase(it);
            } else {
                *it = known(*it, {});
                ++it;
            }
        }
    } else if (value.is_array()) {
        for (auto& item : value) item = known(item, {});
    }
    return value;
}

// Fetches a route as plain JSON, past the wire records, so that a test can hold a record's
// encoding against what the daemon itself sent.
struct WireKorveld : korvel::app::testing::KorveldTest {
    nlohmann::json raw(const std::string& path) {
        return plain(korvel::json::write(call<json::Value>("GET", path).reply));
    }
};

// Holds a share of the stream while suspended. A stream that ends throws, so a caller's loop fails
// instead of waiting for an event that won't come.
Task<Event> nextEvent(std::shared_ptr<EventStream> stream) {
    auto event = co_await stream->next();
    if (!event) throw std::runtime_error("the stream ended");
    co_return *event;
}

}  // namespace

TEST_F(WireKorveld, TheFullStateAndThePresetListDecodeAndEncodeBack) {
    auto state = call<EQState>("GET", "/state");
    EXPECT_FALSE(state.reply.selected.empty());
    ASSERT_TRUE(state.reply.status && state.reply.clipping && state.reply.build && state.reply.advanced);
    // The revision inside the body and the one that came with the reply must agree.
    EXPECT_EQ(state.reply.revision, state.revision);

    // A second request for the same state, so the comparisons below rely on nothing changing it in
    // between.
    nlohmann::json sent = raw("/state");
    nlohmann::json mine = plain(json::encode(state.reply));
    // Every member the daemon sends with a value is one the record carries, save these.
    EXPECT_EQ(mine.size(), known(sent, {"draft", "headroom", "pid", "queue_quarantined"}).size()) << sent << mine;
    // The advanced settings and plugins are compared exactly as sent. The members after them are
    // first cleared of nulls, and the status also of three members its record doesn't carry.
    EXPECT_EQ(mine["advanced"], sent["advanced"]);
    EXPECT_EQ(mine["plugins"], sent["plugins"]);
    EXPECT_EQ(mine["status"], known(sent["status"], {"output_device", "clipped", "audio"}));
    EXPECT_EQ(mine["clipping"], known(sent["clipping"], {}));
    EXPECT_EQ(mine["output"], known(sent["output"], {}));

    auto presets = call<std::vector<Preset>>("GET", "/presets");
    ASSERT_FALSE(presets.reply.empty());
    nlohmann::json list = raw("/presets");
    // Equal lengths are required first, as the loop uses one index for both lists.
    ASSERT_EQ(list.size(), presets.reply.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(plain(json::encode(presets.reply[i])), known(list[i], {})) << list[i];
    // The lookup gives a null pointer when no preset has the id, so this says the playing one is
    // in the list.
    EXPECT_NE(playingPreset(presets.reply, state.reply.playingId()), nullptr);
}

TEST_F(WireKorveld, TheOpeningEventsDecode) {
    auto events = client.events("/events");
    std::set<std::string> seen;
    // Reads until the first volume event. The other four names checked at the end must therefore
    // arrive before it.
    while (!seen.contains("volume")) {
        Event event = run(main, nextEvent(events));
        seen.insert(event.name);
        SCOPED_TRACE(event.name + ": " + event.data);
        if (event.name == "state") {
            EQState s = json::decode<EQState>(event.data);
            // The event's id is the revision of the state it carries.
            EXPECT_EQ(s.revision, event.id);
            EXPECT_FALSE(s.status || s.clipping || s.build);  // the full read's alone
        } else if (event.name == "status") {
            (void)json::decode<DeviceStatus>(event.data);
        } else if (event.name == "clipping") {
            (void)json::decode<Clipping>(event.data);
        } else if (event.name == "now_playing") {
            (void)json::decode<std::optional<NowPlayingFormat>>(event.data);
        } else if (event.name == "volume") {
            (void)json::decode<std::optional<Volume>>(event.data);
        } else if (event.name == "remote") {
            (void)json::decode<Remote>(event.data);
        } else if (event.name == "streaming") {
            (void)json::decode<StreamingPlayback>(event.data);
        }
    }
    for (const char* name : {"state", "status", "clipping", "now_playing", "volume"}) EXPECT_TRUE(seen.contains(name)) << name;
}

TEST_F(WireKorveld, AdvancedSettingsGoBackAsTheyCame) {
    Advanced advanced = *call<EQState>("GET", "/state").reply.advanced;
    // Flips the switch so that a daemon that ignored the request would answer with the old value
    // and fail the comparison.
    advanced.matched = !advanced.matched;
    auto reply = call<Advanced, Advanced>("POST", "/advanced", advanced);
    EXPECT_EQ(reply.reply, advanced);
    // The volume mode alone leaves the two switches as they are.
    auto mode = call<Advanced, VolumeModeRequest>("POST", "/advanced", VolumeModeRequest{VolumeMode::software});
    // Expects the flipped switch, not the original, together with the new mode. The read that
    // follows shows the change was kept and not just echoed.
    EXPECT_EQ(mode.reply, (Advanced{advanced.matched, advanced.levelMatch, VolumeMode::software}));
    EXPECT_EQ(call<EQState>("GET", "/state").reply.advanced, mode.reply);
}

TEST_F(WireKorveld, AnImportedPresetDecodes) {
    using Body = std::map<std::string, std::string>;
    // One line of preamp and one filter line go in, so exactly one band must come out: a peak at
    // 1000 Hz.
    auto imported = call<Preset, Body>(
        "POST", "/presets/import",
        Body{{"text", "Preamp: -2.5 dB\nFilter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1.41\n"}, {"name", "Mine"}});
    EXPECT_EQ(imported.reply.name, "Mine");
    EXPECT_FALSE(imported.reply.builtin);
    ASSERT_EQ(imported.reply.bands.size(), 1u);
    EXPECT_EQ(imported.reply.bands[0].filter(), FilterType::peak);
    EXPECT_EQ(imported.reply.bands[0].frequency, 1000.0);
    auto list = call<std::vector<Preset>>("GET", "/presets").reply;
    // Must hold before the pointer is followed on the next line. The stored preset then has to
    // equal the one the import returned.
    ASSERT_NE(playingPreset(list, imported.reply.id), nullptr);
    EXPECT_EQ(*playingPreset(list, imported.reply.id), imported.reply);
}

TEST_F(WireKorveld, TheRemoteStateAndItsRequests) {
    Remote remote = call<Remote>("GET", "/remote").reply;
    EXPECT_EQ(plain(json::encode(remote)), known(raw("/remote"), {}));

    // Only two members are set, and the enabled state read beforehand shows below that the others
    // aren't reset.
    RemoteRequest change;
    change.guestAccess = GuestAccess::musicControls;
    change.guestsBrowseLibrary = true;
    Remote changed = call<Remote, RemoteRequest>("POST", "/remote", change).reply;
    EXPECT_EQ(changed.guestAccess, GuestAccess::musicControls);
    EXPECT_EQ(changed.guestsBrowseLibrary, true);
    EXPECT_EQ(changed.enabled, remote.enabled);  // what the request leaves out stays

    // A fresh read gives the same record as the reply to the change.
    EXPECT_EQ(call<Remote>("GET", "/remote").reply, changed);
    EXPECT_EQ(changed.pairing.countdown(0), "0:00");  // closed
}

TEST_F(WireKorveld, AStoredPresetGoesBackAsAnUpsert) {
    using Body = std::map<std::string, std::string>;
    Preset mine = call<Preset, Body>("POST", "/presets/import",
                                     Body{{"text", "Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1.41\n"}, {"name", "Mine"}})
                      .reply;
    // Changes the name and moves the band's gain from 3 to 4.5 dB, but leaves the id alone, so the
    // upsert must replace the stored preset and not add another.
    mine.name = "Mine, warmer";
    mine.bands[0].gain = 4.5;
    auto stored = call<Preset, Upsert>("POST", "/presets", Upsert{mine, true});
    EXPECT_EQ(stored.reply.id, mine.id);
    EXPECT_EQ(stored.reply.name, "Mine, warmer");
    // The edited gain comes back with the rest of the band unchanged.
    EXPECT_EQ(stored.reply.bands, mine.bands);
    auto list = call<std::vector<Preset>>("GET", "/presets").reply;
    ASSERT_NE(playingPreset(list, mine.id), nullptr);
    EXPECT_EQ(*playingPreset(list, mine.id), stored.reply);
    // After the upsert the daemon's state names this preset as the selected one.
    EXPECT_EQ(call<EQState>("GET", "/state").reply.selected, mine.id);
}
