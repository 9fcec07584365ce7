// Pausing around track changes on a daemon object whose now-playing state and media
// commands are scripted: the pause for a rate switch, pausing the other players before a
// set, and the feeder's pause at the queue's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "zov/services/daemon.h"

namespace zov {
namespace {
namespace pausing_test {

using namespace std::chrono_literals;

// Drives daemon.playback with its two outside hooks replaced by plain members: now_playing_state
// returns a copy of `state`, and media_command notes the command in `sent` and the player's name
// in `reached`, then answers with `refusal`. A test sets `state`, calls pause, pause_others, feed
// or hush, and then reads those vectors, the captured log, and the records kept behind locks in
// daemon.playback. The starting point is a song playing in com.apple.Music, 12.5 s in.
class Pausing : public ::testing::Test {
protected:
    Pausing() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        // The hooks capture `this`, so a test that changes `state` or `refusal` later changes what
        // the next call sees.
        daemon.playback.now_playing_state = [this] { return state; };
        daemon.playback.media_command = [this](const std::string& command,
                                               const std::optional<std::string>& player) -> std::optional<std::string> {
            // Noted before the answer is given, so a refused command counts as sent too.
            sent.push_back(command);
            reached.push_back(player.value_or("-"));
            return refusal;
        };
        state.available = true;
        state.playing = true;
        state.title = "Song";
        state.artist = "Band";
        state.app = "com.apple.Music";
        state.elapsed = 12.5;
    }
    // What the daemon logs while `run` runs.
    template <class Run>
    std::string logged(Run run) {
        ::testing::internal::CaptureStderr();
        // GoogleTest allows one stderr capture at a time, so `run` must not call logged itself.
        run();
        return ::testing::internal::GetCapturedStderr();
    }

    // Declared before `daemon`: members are built in this order, and the daemon's config takes
    // folder.path().
    testing::TempFolder folder;
    Daemon daemon;
    now_playing::State state;
    std::vector<std::string> sent;
    std::vector<std::string> reached;  // the bus name each command went to, "-" for none
    // Empty means the command was accepted; a text is the reason it failed, which the daemon puts
    // in its log.
    std::optional<std::string> refusal;
};

TEST_F(Pausing, ASwitchPausesWhatPlaysAndKeepsTheRecord) {
    const std::string log = logged([&] { daemon.playback.pause(pause::Switch{"out-1", 1500ms}); });
    EXPECT_EQ(sent, std::vector<std::string>{"pause"});
    EXPECT_NE(log.find("zov: paused com.apple.Music for the switch, 12.50 s into the track, to play 1500 ms after it's steady\n"),
              std::string::npos)
        << log;
    // `held` is the lock's guard around an optional, hence (*held)->output. The ASSERT comes first
    // because reading through an empty optional is undefined.
    auto held = daemon.playback.paused.lock();
    ASSERT_TRUE(*held);
    EXPECT_EQ((*held)->output, "out-1");
    EXPECT_DOUBLE_EQ((*held)->position, 12.5);
}

TEST_F(Pausing, EarlyInTheTrackItPlaysAgainFromTheStart) {
    // The limit is 4 s: at 3.99 s the track is to play from its start, at exactly 4.0 s it isn't.
    state.elapsed = 3.99;
    EXPECT_NE(logged([&] { daemon.playback.pause(pause::Switch{std::nullopt, 200ms}); }).find("3.99 s into the track, to play 200 ms after it's steady, from its start"),
              std::string::npos);
    // With the record still held, the next call would merely refresh it and log another line, and
    // the search for "from its start" would find nothing for the wrong reason.
    daemon.playback.paused.lock()->reset();
    state.elapsed = 4.0;
    EXPECT_EQ(logged([&] { daemon.playback.pause(pause::Switch{std::nullopt, 200ms}); }).find("from its start"), std::string::npos);
}

TEST_F(Pausing, ANewerSwitchRefreshesTheHeldPauseWithoutASecondCommand) {
    daemon.playback.pause(pause::Switch{std::nullopt, 800ms});
    // No delay is asked here, yet the call has an effect because a record is already held: the 800
    // ms give way to zero.
    const std::string log = logged([&] { daemon.playback.pause(pause::Switch{std::nullopt, std::nullopt}); });
    EXPECT_NE(log.find("zov: the player stays paused for the newer switch"), std::string::npos);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ((*daemon.playback.paused.lock())->play_after, 0ns);
}

TEST_F(Pausing, NothingIsPausedWhenNothingPlaysOrNoDelayIsAsked) {
    // With no delay asked and no record held, the call is silent even though a track plays.
    EXPECT_EQ(logged([&] { daemon.playback.pause(pause::Switch{std::nullopt, std::nullopt}); }), "");
    state.playing = false;
    // Once a delay is asked, finding nothing playing is worth a log line, but still no command and
    // no record.
    EXPECT_NE(logged([&] { daemon.playback.pause(pause::Switch{std::nullopt, 100ms}); }).find("zov: nothing plays: not paused for the switch"),
              std::string::npos);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(*daemon.playback.paused.lock());
}

TEST_F(Pausing, AFailedPauseKeepsNoRecord) {
    refusal = "the adapter failed";
    EXPECT_NE(logged([&] { daemon.playback.pause(pause::Switch{std::nullopt, 100ms}); }).find("zov: pausing for the switch: the adapter failed"),
              std::string::npos);
    // A record left here would claim a pause that didn't happen.
    EXPECT_FALSE(*daemon.playback.paused.lock());
}

TEST_F(Pausing, TheTrackTheQueuesEndPausedIsNotPausedAgainWithinTenSeconds) {
    *daemon.playback.autoplay_paused.lock() = std::pair{state.title, std::chrono::steady_clock::now() - 9s};
    // The pair is the paused track's title and when it was paused. An age of 9 s leaves a second
    // to spare before the window closes.
    EXPECT_NE(logged([&] { daemon.playback.pause(pause::Switch{std::nullopt, 100ms}); })
                  .find("zov: Autoplay off paused the track at the queue's end: not paused for the switch"),
              std::string::npos);
    EXPECT_TRUE(sent.empty());
    *daemon.playback.autoplay_paused.lock() = std::pair{state.title, std::chrono::steady_clock::now() - 10s};
    // The pause is now at least 10 s old when the clock is read, so ten seconds itself lies
    // outside the window.
    daemon.playback.pause(pause::Switch{std::nullopt, 100ms});
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Pausing, BeforeASetOnlyAnotherPlayingApplicationIsPaused) {
    // `service` is the one the set is for, `pause` a service the set is to pause itself, and
    // `paused` whether a command is expected from the daemon.
    struct Case {
        std::optional<std::string> app;
        bool playing;
        queue::Service service;
        std::optional<queue::Service> pause;
        bool paused;
    };
    // The first two rows differ in `pause` alone: with Apple named there, com.apple.Music is left
    // to the set; without it the daemon sends the command. The last two have no application name:
    // nothing is sent unless a service to pause is given.
    const std::vector<Case> cases = {
        {"com.apple.Music", true, queue::Service::Tidal, queue::Service::Apple, false},  // the set pauses it itself
        {"com.apple.Music", true, queue::Service::Tidal, std::nullopt, true},
        {"com.apple.Music", true, queue::Service::Apple, std::nullopt, false},           // the player asked to play
        {"org.other.player", false, queue::Service::Apple, std::nullopt, false},         // nothing plays
        {std::nullopt, true, queue::Service::Apple, std::nullopt, false},
        {std::nullopt, true, queue::Service::Apple, queue::Service::Tidal, true},
    };
    for (const auto& c : cases) {
        sent.clear();
        state.app = c.app;
        state.playing = c.playing;
        daemon.playback.pause_others(c.service, c.pause);
        EXPECT_EQ(!sent.empty(), c.paused) << c.app.value_or("none");
    }
    refusal = "no adapter";
    // The line break in the name must come out escaped, so that the name can't split the log line.
    state.app = "org.other\nplayer";
    state.playing = true;
    EXPECT_NE(logged([&] { daemon.playback.pause_others(queue::Service::Apple, std::nullopt); })
                  .find("zov: pausing Some(\"org.other\\nplayer\") before a set: no adapter"),
              std::string::npos);
}

TEST_F(Pausing, APauseAtTheQueuesEndRecordsTheTrackAndDropsTheSwitchPause) {
    // Leaves a switch's record behind, so that finding none after feed shows that feed dropped it.
    daemon.playback.pause(pause::Switch{std::nullopt, 100ms});
    sent.clear();
    // Apple's track is to be paused but another application is playing, so no command goes out.
    // The title is recorded all the same.
    state.app = "org.other.player";
    const std::string log = logged([&] { (void)daemon.playback.feed({queue::PauseAtEnd{queue::Service::Apple}}); });
    EXPECT_NE(log.find("zov: Autoplay off: com.apple.Music doesn't play the track: nothing to pause"), std::string::npos);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(*daemon.playback.paused.lock());
    EXPECT_EQ(daemon.playback.autoplay_paused.lock()->value().first, "Song");
}

// korveld's own commands reach the player the phone's song is followed in, else the one
// now playing names: never merely the first that plays (the adapter's own choice), which
// may be a lookalike listed first.
TEST_F(Pausing, KorveldsOwnCommandsReachTheFollowedPlayerElseTheOneNowPlayingNames) {
    const std::string followed = "org.mpris.MediaPlayer2.chromium.instance7";
    const std::string named = "org.mpris.MediaPlayer2.chromium.instance3";
    // `player` is the bus name now playing gives; player_buses holds the one followed for a
    // service.
    state.player = named;
    daemon.playback.player_buses.lock()->emplace(queue::Service::Tidal, followed);
    auto follow = [&](queue::PlayerState how) {
        (*daemon.playback.player_states.lock())[queue::Service::Tidal] = {how, std::chrono::steady_clock::now()};
    };
    struct Case {
        const char* what;
        queue::PlayerState tidal;
        const std::string* reached;
    };
    // A paused player is still the followed one; a stopped one gives way to the name now playing
    // gives.
    const Case cases[] = {{"the followed player plays", queue::PlayerState::Playing, &followed},
                          {"the followed player is paused", queue::PlayerState::Paused, &followed},
                          {"the followed player has stopped", queue::PlayerState::Stopped, &named}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        follow(c.tidal);
        // Without this the second and third rows would refresh the held pause and send nothing,
        // leaving `reached` empty.
        daemon.playback.paused.lock()->reset();
        reached.clear();
        daemon.playback.pause(pause::Switch{std::nullopt, 100ms});
        EXPECT_EQ(reached, std::vector<std::string>{*c.reached});
    }
    // Another application paused before a set is that application, whatever is followed.
    follow(queue::PlayerState::Playing);
    reached.clear();
    // `state.app` is still com.apple.Music and the set is for TIDAL, so the command is due, and it
    // goes to the name in `state` although TIDAL's followed player is playing.
    daemon.playback.pause_others(queue::Service::Tidal, std::nullopt);
    EXPECT_EQ(reached, std::vector<std::string>{named});
}

TEST_F(Pausing, AHushWithoutAnEngineDoesNothing) {
    // An empty log and no record show that hush gives up before it does either.
    EXPECT_EQ(logged([&] { daemon.playback.hush(hush::For::Stop, state, "Autoplay off: Apple's last song ending"); }), "");
    EXPECT_FALSE(*daemon.playback.hushed.lock());
}

}  // namespace pausing_test
}  // namespace
}  // namespace zov
