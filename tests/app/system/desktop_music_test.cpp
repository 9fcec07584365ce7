// The music app calls on this desktop, against a player scripted by the test on a private
// session bus: its state is read, and a pause reaches it, through the live effects table.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/system/desktop_music.h"
#include "app/support/log.h"
#include "app/system/live_effects.h"
#include "tests/app/run_task.h"
#include "tests/support/fresh_process.h"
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

// Launching the music app starts the desktop's default player for audio: here a scripted
// player, the only entry of a private data folder and the default in a private
// mimeapps.list, which writes how many arguments it was given when it runs. While a
// player is on the session bus already, none is started.
// The launch goes through GIO, which keeps one session-bus connection per process (the
// keyring's calls share it) and reads the desktop's folders once: pointed at this case's
// short-lived bus and folders, it would leave every later case of this program a closed
// bus, so the case runs in a process of its own.
TEST(DesktopMusic, LaunchingStartsTheDesktopsDefaultPlayerForAudio) {
    if (korvel::testing::ranInAFreshProcess()) return;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(::testing::TempDir()) / ("korvel-default-player-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "data" / "applications");
    fs::create_directories(folder / "config");
    fs::create_directories(folder / "none");
    const fs::path player = folder / "player";
    {
        std::ofstream script(player);
        script << "#!/bin/sh\necho $# > \"$0.new\" && mv \"$0.new\" \"$0.started\"\n";
        std::ofstream entry(folder / "data" / "applications" / "korvel-test-player.desktop");
        entry << "[Desktop Entry]\nType=Application\nName=Test Player\nExec=" << player.string()
              << " %U\nMimeType=audio/mpeg;audio/flac;\n";
        std::ofstream defaults(folder / "config" / "mimeapps.list");
        defaults << "[Default Applications]\naudio/mpeg=korvel-test-player.desktop\n";
    }
    fs::permissions(player, fs::perms::owner_all);
    // Nothing of this machine's own entries or defaults is seen.
    const std::pair<const char*, fs::path> places[] = {{"XDG_DATA_HOME", folder / "data"},
                                                       {"XDG_CONFIG_HOME", folder / "config"},
                                                       {"XDG_DATA_DIRS", folder / "none"},
                                                       {"XDG_CONFIG_DIRS", folder / "none"}};
    for (const auto& [name, where] : places) ::setenv(name, where.c_str(), 1);

    auto alone = korvel::testing::PrivateBus::start();
    ASSERT_TRUE(alone) << "dbus-daemon did not start";
    std::optional<SessionBusAt> bus(alone->address());  // no player runs yet
    LiveEffects live = LiveEffects::system();
    live.fakeIsUnderTest = false;  // only the test's own player can be started
    live.launchMusic();
    const fs::path started = folder / "player.started";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(started) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(started)) << "the default player did not start";
    std::ifstream said(started);
    std::stringstream words;
    words << said.rdbuf();
    EXPECT_EQ(words.str(), "0\n") << "the player is started with no file";

    // With a player on the bus, none is started.
    fs::remove(started);
    auto playing = korvel::testing::ScriptedPlayer::start({.holding = {"file:///music/one.flac"}});
    ASSERT_TRUE(playing);
    bus.reset();
    bus.emplace(playing->bus_address());
    std::mutex lock;
    bool told = false;
    auto previous = setLogSink([&](std::string_view line) {
        std::lock_guard hold(lock);
        told = told || line == "korvel: a music player runs already";
    });
    live.launchMusic();
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            std::lock_guard hold(lock);
            if (told || std::chrono::steady_clock::now() > later) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setLogSink(previous);
    EXPECT_TRUE(told);
    EXPECT_FALSE(fs::exists(started));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace korvel::app
