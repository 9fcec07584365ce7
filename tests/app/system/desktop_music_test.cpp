// The music app calls on this desktop, against a player scripted by the test on a private
// session bus: its state is read, and a pause reaches it, through the live effects table.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/system/desktop_music.h"
#include "app/system/live_effects.h"
#include "tests/app/run_task.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/media/scripted_player.h"

namespace korvel::app {
namespace {

// Points the session bus at `address` for as long as it lives.
struct SessionBusAt {
    std::optional<std::string> before;
    explicit SessionBusAt(const std::string& address) {
        if (const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS")) before = was;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SessionBusAt() {
        if (before)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", before->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
};

TEST(DesktopMusic, ThePlayerOnTheBusIsReadAndPausedAsTheMusicApp) {
    auto player = korvel::testing::ScriptedPlayer::start({.holding = {"file:///music/one.flac"}});
    ASSERT_TRUE(player) << "the scripted player did not come up (dbus-daemon missing?)";
    SessionBusAt bus(player->bus_address());
    VirtualExecutor main;
    LiveEffects live = LiveEffects::system();
    live.fakeIsUnderTest = false;  // only the test's own bus is asked
    EXPECT_EQ(testing::run(main, live.musicState()), MusicState::playing);
    EXPECT_TRUE(testing::run(main, live.pauseMusic()));
    EXPECT_EQ(player->calls(), (std::vector<std::string>{"Pause"}));
    EXPECT_EQ(testing::run(main, live.musicState()), MusicState::paused);
}

TEST(DesktopMusic, ABusWithoutAPlayerHasNoMusicAppRunning) {
    auto alone = korvel::testing::PrivateBus::start();
    ASSERT_TRUE(alone) << "dbus-daemon did not start";
    EXPECT_EQ(desktopMusicState(alone->address()), MusicState::notRunning);
    EXPECT_FALSE(pauseDesktopMusic(alone->address()));
    // No bus at all: nothing is known.
    EXPECT_EQ(desktopMusicState("unix:path=/nonexistent/bus"), std::nullopt);
}

}  // namespace
}  // namespace korvel::app
