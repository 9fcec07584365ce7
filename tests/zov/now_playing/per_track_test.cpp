// Presets that follow what plays, on a daemon object with the real "context-eq" plugin:
// an assignment written through the sync route takes over while its track (album,
// artist) plays, whatever Unicode form and letter case the player reports its names
// in, and lets go when another track plays or the user picks a preset by hand.

#include <gtest/gtest.h>

#include <memory>

#include "korvel-host/load.h"
#include "plugins/context-eq/context_eq.h"
#include "tests/support/temp_folder.h"
#include "zov/engine/control.h"
#include "zov/now_playing/now_playing.h"
#include "zov/services/daemon.h"
#include "zov/store/sync_writes.h"

namespace zov {
namespace {
namespace per_track_test {

namespace json = korvel::json;
using now_playing::State;

constexpr const char* kAssigned = "graphic-bass-boost";

class PerTrack : public ::testing::Test {
protected:
    PerTrack() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        *daemon.store.lock() = Store::fresh();
        daemon.plugins.replace({korvel_host::builtin(korvel_context_eq::table())});
        daemon.engine.control = std::make_unique<EngineControl>(daemon.plugins.list(), EngineControl::Links{});
        daemon.engine.plan_and_hand = [this] { ++plans; };
        daemon.now_playing.reader = now_playing::NowPlaying::make(std::nullopt);
        daemon.now_playing.reader->set_format_log([](const std::string&) {});
        daemon.follow_now_playing();
    }

    void assign(const char* scope, const std::string& key, const char* preset = kAssigned) {
        json::Value body{{"scope", scope}, {"key", key}, {"preset", preset}};
        {
            auto store = daemon.store.lock();
            body["epoch"] = *store->sync->epoch;
            body["expected_revision"] = store->sync->absence_revision;
        }
        body["operation"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
        Routed reply = daemon.sync_write(std::get<SyncWrite>(SyncWrite::parse("POST", "assignments", json::write(body))));
        ASSERT_FALSE(refused(reply)) << std::get<StatusText>(reply).text;
    }
    // The player reports a track; the daemon's now-playing callback runs as at start-up.
    void plays(const std::string& title, const std::string& artist = "Some Band", const std::string& album = "An Album") {
        State s;
        s.available = s.playing = true;
        s.title = title;
        s.artist = artist;
        s.album = album;
        s.app = "org.mpris.MediaPlayer2.mpv";
        daemon.now_playing.reader->update(s, [this](const State& changed) {
            daemon.overlay_from(changed, {}, {});
            daemon.retell(changed);
        });
    }
    std::string playing_preset() { return daemon.store.lock()->playing().id; }
    json::Value overlay() { return daemon.state(*daemon.store.lock())["overlay"]; }

    testing::TempFolder folder;
    Daemon daemon;
    int plans = 0;
};

TEST_F(PerTrack, AnAssignedTrackTakesOverWhileItPlaysInAnyFormOfItsName) {
    const std::string selected = playing_preset();
    ASSERT_NE(selected, kAssigned);
    // The key as the application forms it from the name the user saw.
    assign("track", *identity::name_key(identity::Scope::track, std::string("Premi\u00e8re Chanson")));

    const std::string reported[] = {
        "Premi\u00e8re Chanson",           // as assigned
        "Premie\u0300re Chanson",          // decomposed accent
        "PREMI\u00c8RE CHANSON",           // capitals
        "  premie\u0300re   chanson ",     // spacing
        "\uff30remi\u00e8re Chanson",      // a full-width letter
    };
    for (const std::string& title : reported) {
        plays(title);
        EXPECT_EQ(playing_preset(), kAssigned) << title;
        EXPECT_EQ(overlay()["scope"], "track") << title;
        EXPECT_EQ(overlay()["by_name"], true) << title;
        plays("Something Else");
        EXPECT_EQ(playing_preset(), selected) << title;
        EXPECT_TRUE(overlay().is_null()) << title;
    }
    EXPECT_GE(plans, 10);
}

TEST_F(PerTrack, TheTrackBeatsItsAlbumWhichBeatsItsArtist) {
    assign("artist", "name:some band", "graphic-podcast");
    assign("album", "name:an album", "graphic-acoustic");
    plays("One");
    EXPECT_EQ(playing_preset(), "graphic-acoustic");
    plays("Two", "Some Band feat. Guest", "Another Album");
    EXPECT_EQ(playing_preset(), "graphic-podcast");
    EXPECT_EQ(overlay()["key"], "name:some band");
    plays("Three", "Nobody", "Nowhere");
    EXPECT_TRUE(overlay().is_null());
}

TEST_F(PerTrack, APresetPickedByHandHoldsForTheRestOfTheTrack) {
    const std::string selected = playing_preset();
    assign("track", "name:one");
    plays("One");
    ASSERT_EQ(playing_preset(), kAssigned);
    daemon.now_playing.hold_selection();
    daemon.retell(std::nullopt);  // nothing new to tell
    daemon.overlay_from(daemon.now_playing.identified(daemon.now_playing.reader->state(), false), {}, {});
    EXPECT_EQ(playing_preset(), selected);
    plays("Two");
    plays("One");  // the hold ended with the other track
    EXPECT_EQ(playing_preset(), kAssigned);
}

TEST_F(PerTrack, ProposalsForPresetsThatAreGoneOrKeysThatDoNotFitClearTheOverlay) {
    assign("track", "name:one");
    plays("One");
    ASSERT_EQ(playing_preset(), kAssigned);
    const State now = daemon.now_playing.identified(daemon.now_playing.reader->state(), false);
    auto action = [](const json::Value& a) { return TellAction{"context-eq", std::get<Action>(Action::read(a)), 0, {}}; };
    daemon.overlay_from(now, {action({{"type", "overlay_preset"}, {"preset", "deleted"}, {"key", "name:one"}, {"scope", "track"}, {"by_name", true}})}, {});
    EXPECT_TRUE(overlay().is_null());
    // A clear, then one that applies: the later one wins; the reverse keeps the first.
    const json::Value applies{{"type", "overlay_preset"}, {"preset", kAssigned}, {"key", "name:one"}, {"scope", "track"}, {"by_name", true}};
    daemon.overlay_from(now, {action({{"type", "clear_overlay"}}), action(applies)}, {});
    EXPECT_EQ(playing_preset(), kAssigned);
    daemon.overlay_from(now, {action(applies), action({{"type", "clear_overlay"}})}, {});
    EXPECT_EQ(playing_preset(), kAssigned);
    // An artist key by id never fits an artist known only by name.
    daemon.overlay_from(now, {action({{"type", "overlay_preset"}, {"preset", kAssigned}, {"key", "name:some band"}, {"scope", "artist"}, {"by_name", false}})}, {});
    EXPECT_TRUE(overlay().is_null());
}

TEST_F(PerTrack, AQueuedSongIsKnownByItsCatalogueIdsAndASongBeingHandedOverIsProvisional) {
    const queue::Item item{queue::Service::Apple, "123", "One", "Some Band", "An Album", std::nullopt, std::nullopt};
    {
        auto q = daemon.playback.queue.lock();
        q->items = {queue::Entry{item, queue::Origin{queue::Kind::Album, "999", "An Album", 0}, 1}};
        q->cursor = 0;
        q->play = queue::PlayRecord{1, item, 1, 0, 0};
    }
    State s;
    s.available = s.playing = true;
    s.title = "One";
    s.artist = "Some Band";
    s.album = "An Album";
    s.app = "com.apple.Music";

    identity::Identity id = *daemon.now_playing.identified(s, true).identity;
    EXPECT_EQ(id.track, "apple:123");
    EXPECT_EQ(id.album, "apple-album:999") << "from the album it was picked from";
    EXPECT_FALSE(id.artist);
    EXPECT_TRUE(id.pending) << "its lookup is asked";
    EXPECT_EQ(daemon.now_playing.lookup_requests.drain(), (std::vector<NowPlayingService::LookupKey>{{"apple", "123"}}));
    daemon.now_playing.identified(s, true);
    EXPECT_TRUE(daemon.now_playing.lookup_requests.drain().empty()) << "asked once";

    (*daemon.now_playing.lookups.lock())[{"apple", "123"}] = identity::Lookup{"999", "555", false};
    id = *daemon.now_playing.identified(s, false).identity;
    EXPECT_EQ(id.artist, "apple-artist:555");
    EXPECT_EQ(id.artist_name, "name:some band");
    EXPECT_FALSE(id.pending);

    // The queue set its next song and the player shows something else of its own yet.
    daemon.playback.queue.lock()->play.reset();
    s.title = "Zero";
    id = *daemon.now_playing.identified(s, false).identity;
    EXPECT_TRUE(id.pending);
    EXPECT_FALSE(id.artist);
    EXPECT_FALSE(id.artist_name);
    EXPECT_EQ(id.track_name, "name:zero");
    // Another application: the queue has nothing to say.
    s.app = "org.mpris.MediaPlayer2.mpv";
    id = *daemon.now_playing.identified(s, false).identity;
    EXPECT_FALSE(id.pending);
    EXPECT_EQ(id.artist, "name:some band");
}

TEST(PluginCounts, ConfigurationsAreCountedPerIdExactly) {
    testing::TempFolder folder;
    Daemon daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt});
    EXPECT_EQ(daemon.plugins.generation("crossfeed"), 0u);
    daemon.plugins.configured("crossfeed");
    daemon.plugins.configured("crossfeed");
    daemon.plugins.configured("Crossfeed");
    EXPECT_EQ(daemon.plugins.generation("crossfeed"), 2u);
    EXPECT_EQ(daemon.plugins.generation("Crossfeed"), 1u);
}

}  // namespace per_track_test
}  // namespace
}  // namespace zov
