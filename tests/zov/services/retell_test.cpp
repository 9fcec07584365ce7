// Telling what plays, on a daemon object with scripted plugins: the "now_playing" event
// and message of a retell and the retells that send nothing, plugins replaced while they
// are told, a bypassed plugin told once its bypass ends, the seek line of a player paused
// for a switch, and what the answers start: a rate ask for the "rates" thread and the end
// or hand-over of a hush held for the next track.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/support/scripted_plugin.h"
#include "tests/support/temp_folder.h"
#include "zov/engine/control.h"
#include "zov/now_playing/now_playing.h"
#include "zov/services/daemon.h"

namespace zov {
namespace {
namespace retell_test {

namespace json = korvel::json;
using json::parse;
using namespace std::chrono_literals;
using now_playing::State;
using testing::script;

// The key "name:one" is the track_name identity that track("One") gets, so this overlay is asked
// for the very track the tests let play.
constexpr const char* kOverlayOne =
    R"({"actions":[{"type":"overlay_preset","preset":"graphic-bass-boost","key":"name:one","scope":"track","by_name":true}]})";

// Artist and album are fixed, so two states differ only by title, app and elapsed time. Without an
// elapsed time the state carries none, which is not the same as 0.
State track(const std::string& title, const std::string& app = "mpv", std::optional<double> elapsed = std::nullopt) {
    State s;
    s.available = s.playing = true;
    s.title = title;
    s.artist = "Some Band";
    s.album = "An Album";
    s.app = app;
    s.elapsed = elapsed;
    return s;
}

// A test sets what plays with plays(), calls daemon.retell() and then drains two channels: sent()
// for the events of the hub and told() for what a plugin heard. Plugin answers come from
// script(id), and their effects are read back from the store, the pending rate ask or the hush.
class Retell : public ::testing::Test {
protected:
    Retell() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        *daemon.store.lock() = Store::fresh();
        // Scripts are kept by plugin id outside the fixture, so whatever an earlier test left
        // there would still answer in this one.
        for (const char* id : {testing::kTone, testing::kWidener}) script(id) = testing::Script{};
        daemon.plugins.replace({testing::make_scripted<testing::kTone>(), testing::make_scripted<testing::kWidener>()});
        daemon.engine.control = std::make_unique<EngineControl>(daemon.plugins.list(), EngineControl::Links{});
        // Answers that change the store may call for a new chain; with this empty hook none is
        // planned, and the tests see only the telling.
        daemon.engine.plan_and_hand = [] {};
        daemon.now_playing.reader = now_playing::NowPlaying::make(std::nullopt);
        daemon.now_playing.reader->set_format_log([](const std::string&) {});
        daemon.follow_now_playing();
        events = std::make_unique<Subscription>(daemon.hub.subscribe());
    }
    ~Retell() override {
        // The hooks point into this test.
        for (const char* id : {testing::kTone, testing::kWidener}) script(id) = testing::Script{};
    }

    // The player reports `s`; nothing is told until the test retells.
    void plays(const State& s) { daemon.now_playing.reader->update(s, [](const State&) {}); }
    // The data of the "now_playing" events sent since the last call.
    std::vector<json::Value> sent() {
        // Drains the stream without waiting, up to the first result that is not a frame. Frames of
        // other events, such as the ones a store write sends, are taken out and dropped, so a
        // second call right after the first returns nothing.
        std::vector<json::Value> out;
        const std::string head = "event: now_playing\ndata: ";
        for (;;) {
            Subscription::Next next = events->next(0ms);
            if (next.kind != Subscription::Next::Kind::Frame) return out;
            if (const std::string text = next.text(); text.rfind(head, 0) == 0) out.push_back(parse(text.substr(head.size())));
        }
    }
    // The "now_playing" messages the plugin heard since the last call.
    std::vector<json::Value> told(const char* id) {
        std::vector<json::Value> out;
        std::vector<std::string> heard;
        {
            // The swap empties the plugin's list for the next call and keeps the lock short;
            // parsing works on the local copy after the lock is released.
            std::lock_guard lock(testing::script_mutex());
            heard.swap(testing::scripts()[id].heard);
        }
        for (const std::string& message : heard)
            if (json::Value m = parse(message); m["type"] == "now_playing") out.push_back(m);
        return out;
    }
    // The tone plugin's entry swapped for a fresh instance, as a Try again would.
    void replace_tone() {
        // The list is edited as a copy and swapped in whole. The fresh instance keeps its id, so
        // it answers from the same script and its messages land in the same heard list as those of
        // the instance it replaces.
        std::vector<PluginHandle> next = daemon.plugins.copy();
        for (PluginHandle& plugin : next)
            if (plugin->id() == testing::kTone) plugin = plugin->fresh();
        daemon.plugins.replace(next);
    }
    // A plugin with nothing stored gives a null value; find() is used so that asking adds no
    // entry. The value is copied out while the store is still locked.
    json::Value stored(const char* id) {
        auto held = daemon.store.lock();
        auto it = held->plugins.find(id);
        return it == held->plugins.end() ? json::Value() : it->second;
    }

    // The order of these three matters: the daemon is built from the folder's path, and the stream
    // comes from the daemon's hub. Destruction runs the other way, so the stream goes before the
    // hub and the daemon before its folder.
    testing::TempFolder folder;
    Daemon daemon;
    std::unique_ptr<Subscription> events;
};

// Without a state, a retell takes what the reader holds and compares its identity with the last
// one told; a state passed in skips that comparison.
TEST_F(Retell, ARetellWithoutAStateTellsOnlyAnIdentityNotToldBefore) {
    const State one = track("One");
    plays(one);
    daemon.retell(std::nullopt);
    std::vector<json::Value> event = sent();
    ASSERT_EQ(event.size(), 1u);
    EXPECT_EQ(event[0]["title"], "One");
    EXPECT_FALSE(event[0].contains("type")) << "the event's data is the state alone";
    EXPECT_EQ(event[0]["identity"]["track_name"], "name:one");
    std::vector<json::Value> message = told(testing::kTone);
    ASSERT_EQ(message.size(), 1u);
    // The message must be the event's data plus "type" and nothing else, so the whole values are
    // compared and a field present in only one of them fails the test.
    json::Value expected = event[0];
    expected["type"] = "now_playing";
    EXPECT_EQ(message[0], expected);
    EXPECT_EQ(told(testing::kWidener).size(), 1u);

    daemon.retell(std::nullopt);
    EXPECT_TRUE(sent().empty()) << "the same identity again";
    EXPECT_TRUE(told(testing::kTone).empty());

    daemon.retell(one);
    EXPECT_EQ(sent().size(), 1u) << "a state given is always told";
    EXPECT_EQ(told(testing::kTone).size(), 1u);

    // A state that no longer plays is told and its answers are applied, but the last
    // told identity stays that of what plays.
    script(testing::kTone).reply = R"({"actions":[{"type":"save_settings","settings":{"heard":"Old"}}]})";
    daemon.retell(track("Old"));
    script(testing::kTone).reply = "{}";
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(told(testing::kTone).size(), 1u);
    EXPECT_EQ(stored("tone"), parse(R"({"heard":"Old"})"));
    // Had "Old" been recorded as the last told identity, "One" would now look new and an event
    // would go out here.
    daemon.retell(std::nullopt);
    EXPECT_TRUE(sent().empty()) << "One is still the last told";

    plays(track("Two"));
    daemon.retell(std::nullopt);
    event = sent();
    ASSERT_EQ(event.size(), 1u);
    EXPECT_EQ(event[0]["title"], "Two");
    EXPECT_EQ(told(testing::kTone).size(), 1u);
}

// Answers are worth applying only if the instance that gave them is still in the list; otherwise
// the new instance is told the same state and the earlier answers are dropped.
TEST_F(Retell, APluginReplacedWhileToldIsToldAgainAndOnlyItsNewAnswersCount) {
    const State one = track("One");
    plays(one);
    // The first instance wants the overlay and is replaced while it answers; the new
    // one clears it. Kept, the old wish would win: it comes first.
    script(testing::kTone).reply = kOverlayOne;
    // The hook runs as the plugin hears a message. It removes itself before replacing the plugin,
    // so the new instance is left in place and the telling ends after the second round.
    script(testing::kTone).then = [this](const std::string& heard) {
        if (parse(heard)["type"] != "now_playing") return;
        script(testing::kTone).then = nullptr;
        script(testing::kTone).reply = R"({"actions":[{"type":"clear_overlay"}]})";
        replace_tone();
    };
    daemon.retell(one);
    // Both instances write to the one heard list of their id: one message for the replaced
    // instance and one for its successor.
    EXPECT_EQ(told(testing::kTone).size(), 2u);
    EXPECT_TRUE(daemon.store.lock()->overlay == nullptr);
    EXPECT_NE(daemon.store.lock()->playing().id, "graphic-bass-boost");
}

// The retries are bounded, so a plugin replaced on each telling cannot keep a retell going
// forever. After the last round its answers are applied although that instance has been replaced
// too.
TEST_F(Retell, APluginReplacedEveryTimeIsToldAgainThreeTimesAndItsLastAnswersApplied) {
    const State one = track("One");
    plays(one);
    script(testing::kTone).reply = R"({"actions":[{"type":"set_sample_rate","rate":88200}]})";
    // Unlike in the test before, this hook stays set, so every instance told is replaced in its
    // turn.
    script(testing::kTone).then = [this](const std::string& heard) {
        if (parse(heard)["type"] == "now_playing") replace_tone();
    };
    daemon.retell(one);
    EXPECT_EQ(told(testing::kTone).size(), 4u) << "told once, then again three times";
    // Only the replaced plugin is told again; the widener stayed in the list and its first answers
    // stand.
    EXPECT_EQ(told(testing::kWidener).size(), 1u);
    auto pending = daemon.rates.lock()->pending;
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->rate, 88200.0);
}

// The bypass is set straight in the store but ended through set_bypass(), because the telling at
// the end of a bypass is the daemon's own step.
TEST_F(Retell, ABypassedPluginHearsNothingUntilItsBypassIsSwitchedOff) {
    const State one = track("One");
    plays(one);
    daemon.store.lock()->set_hosting("tone", "bypass", true);
    script(testing::kTone).reply = R"({"actions":[{"type":"save_settings","settings":{"told":"again"}}]})";
    daemon.retell(one);
    EXPECT_TRUE(told(testing::kTone).empty());
    EXPECT_EQ(told(testing::kWidener).size(), 1u);
    // The event goes out whatever the plugins' bypass is. This call also drains it, so the later
    // check for no event sees only what set_bypass() sent.
    ASSERT_EQ(sent().size(), 1u);

    ASSERT_FALSE(refused(daemon.set_bypass("tone", false)));
    std::vector<json::Value> message = told(testing::kTone);
    ASSERT_EQ(message.size(), 1u) << "told at once";
    EXPECT_EQ(message[0]["title"], "One");
    EXPECT_EQ(message[0]["identity"]["track_name"], "name:one");
    EXPECT_EQ(stored("tone"), parse(R"({"told":"again"})")) << "its answers are applied";
    EXPECT_TRUE(told(testing::kWidener).empty()) << "only the plugin whose bypass ended";
    EXPECT_TRUE(sent().empty()) << "no event";

    ASSERT_FALSE(refused(daemon.set_bypass("tone", false)));
    EXPECT_TRUE(told(testing::kTone).empty()) << "it was not bypassed";
    // An id that no plugin has is passed over without telling the others.
    daemon.tell_on_again("nobody");
    EXPECT_TRUE(told(testing::kWidener).empty());
}

// The seek line is written only while a paused record is seeking. An elapsed time near the start
// means the player went back: 0.1 s counts as taken and 0.3 s as ignored, while a player that
// reports no elapsed time is treated as being at 0.0 s.
TEST_F(Retell, APlayerPausedForASwitchLogsWhetherItsSeekTook) {
    struct Case {
        bool paused;
        std::optional<double> elapsed;
        const char* line;  // empty: no seek line
    } cases[] = {
        {false, 0.1, ""},
        {true, 0.1, "zov: seek took: elapsed 0.1 s as mpv plays the track again"},
        {true, 0.3, "zov: seek ignored: elapsed 0.3 s as mpv plays the track again"},
        {true, std::nullopt, "zov: seek took: elapsed 0.0 s as mpv plays the track again"},
    };
    for (const Case& c : cases) {
        // Each round sets or clears the record itself, so no case depends on what the retell
        // before it did to the record.
        if (c.paused) {
            auto record = pause::Paused::make(track("One"), std::nullopt, 0ns, std::chrono::steady_clock::now(), 30.0);
            record->seeking = true;
            *daemon.playback.paused.lock() = record;
        } else {
            daemon.playback.paused.lock()->reset();
        }
        ::testing::internal::CaptureStderr();
        // The state is passed in, so all four rounds are told although the track's identity stays
        // the same.
        daemon.retell(track("One", "mpv", c.elapsed));
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (*c.line == '\0') {
            EXPECT_EQ(log.find("zov: seek"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
    }
}

TEST_F(Retell, APluginsRateAskIsHandedToTheRatesThreadWithWhatPlays) {
    *daemon.engine.current_output.lock() = "speakers";
    script(testing::kTone).reply = R"({"actions":[{"type":"set_sample_rate","rate":96000,"pause_s":1.5}]})";
    ::testing::internal::CaptureStderr();
    daemon.retell(track("One"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The fields are output, idle time, pause and rate. The answer's pause_s of 1.5 becomes 1500
    // ms, and with no idle_s given the idle time stays empty.
    EXPECT_EQ(daemon.rates.lock()->pending, (rates::RateAsk{"speakers", std::nullopt, 1500ms, 96000.0}));
    EXPECT_NE(log.find("zov: tone asks 96000 Hz (idle None, pause Some(1.5s)) for the "), std::string::npos) << log;
    EXPECT_NE(log.find(" output; now playing: playing mpv, "), std::string::npos) << log;

    // An idle return waits for silence: something playing drops it; asked while paused it stays.
    script(testing::kTone).reply = R"({"actions":[{"type":"set_sample_rate","rate":44100,"idle_s":5}]})";
    State paused = track("One");
    paused.playing = false;
    daemon.retell(paused);
    // The newer ask has replaced the 96000 Hz one, so a single ask is pending at a time.
    EXPECT_EQ(daemon.rates.lock()->pending, (rates::RateAsk{"speakers", 5s, std::nullopt, 44100.0}));
    // The plugin now asks nothing, so the pending ask can only vanish because the track plays
    // again.
    script(testing::kTone).reply = "{}";
    daemon.retell(track("One"));
    EXPECT_FALSE(daemon.rates.lock()->pending);

    // A bypassed plugin's ask never arrives.
    daemon.store.lock()->set_hosting("tone", "bypass", true);
    script(testing::kTone).reply = R"({"actions":[{"type":"set_sample_rate","rate":96000}]})";
    daemon.retell(track("Two"));
    EXPECT_FALSE(daemon.rates.lock()->pending);
}

// A held hush ends in one of three ways. It is kept while the same track shows, or after a stop
// when no rate is asked; it fades in when another app shows or the new track needs no switch; and
// it is handed to the switch when the new track's plugin asks a rate at once.
TEST_F(Retell, AHushHeldForTheNextTrackEndsOrIsHandedOverAsTheTrackShows) {
    const char* ask = R"({"actions":[{"type":"set_sample_rate","rate":96000}]})";
    // An ask with an idle time waits for silence, so it starts no switch now and, for the hush,
    // counts as asking no other rate.
    const char* idle_ask = R"({"actions":[{"type":"set_sample_rate","rate":96000,"idle_s":5}]})";
    struct Case {
        hush::For why;
        State next;
        const char* reply;
        const char* line;  // empty: the hush is kept, nothing logged
    } cases[] = {
        {hush::For::Switch, track("Two"), ask,
         "zov: the hush for the next track: it shows, RER Odud asks 96000 Hz: the switch takes it over"},
        {hush::For::Switch, track("Two"), "{}",
         "zov: the hush for the next track: the track shows, RER Odud asks no other rate: fading in"},
        {hush::For::Switch, track("Two"), idle_ask,
         "zov: the hush for the next track: the track shows, RER Odud asks no other rate: fading in"},
        {hush::For::Switch, track("One"), ask, ""},
        {hush::For::Switch, track("Two", "vlc"), ask, "zov: the hush for the next track: another app shows: fading in"},
        {hush::For::Stop, track("Two"), "{}", ""},
        {hush::For::Stop, track("Two"), ask,
         "zov: the hush for the next track: it shows, RER Odud asks 96000 Hz: the switch takes it over"},
    };
    // Every case starts from a hush of its own held since "One", so one that was ended or kept by
    // the case before has no effect.
    for (const Case& c : cases) {
        // Begun in the future, so that its 4 s never run out while the test runs.
        *daemon.playback.hushed.lock() = hush::Hushed{track("One"), c.why, std::chrono::steady_clock::now() + 1h};
        script(testing::kTone).reply = c.reply;
        ::testing::internal::CaptureStderr();
        daemon.retell(c.next);
        const std::string log = ::testing::internal::GetCapturedStderr();
        const std::string what = std::string(hush::name(c.why)) + " " + *c.next.title + " " + c.reply;
        // A kept hush must also be silent in the log, so the check looks for the common start of
        // all its lines, not one wording.
        if (*c.line == '\0') {
            EXPECT_TRUE(daemon.playback.hushed.lock()->has_value()) << what;
            EXPECT_EQ(log.find("zov: the hush"), std::string::npos) << what << "\n" << log;
        } else {
            EXPECT_FALSE(daemon.playback.hushed.lock()->has_value()) << what;
            EXPECT_NE(log.find(c.line), std::string::npos) << what << "\n" << log;
        }
    }
}

}  // namespace retell_test
}  // namespace
}  // namespace zov
