// Whoever follows signals on a bus comes up without waiting for the bus daemon: a daemon
// that never answers (here: stopped) holds up nobody, and once it answers again every
// follower hears what it follows.
#include <signal.h>
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/media/player_changes.h"
#include "platform/notify/desktop_notifications.h"
#include "platform/notify/session_presence.h"
#include "platform/notify/wakes.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/notify/bus_peer.h"

namespace korvel::platform::notify {
namespace {

// The bus daemon stopped, then going on again: continued at the end whatever happens.
struct Stopped {
    pid_t pid;
    explicit Stopped(pid_t pid) : pid(pid) { ::kill(pid, SIGSTOP); }
    void resume() { ::kill(pid, SIGCONT); }
    ~Stopped() { resume(); }
};

TEST(BusFollowers, ComeUpWhileTheBusDaemonDoesNotAnswerAndHearOnceItDoes) {
    auto daemon = korvel::testing::PrivateBus::start();
    if (!daemon) GTEST_SKIP() << "dbus-daemon does not start here";
    const std::string address = daemon->address();
    Peer login(address, "org.freedesktop.login1");
    Peer player(address, "org.mpris.MediaPlayer2.scripted");
    auto here = [](std::function<void()> job) { job(); };

    std::atomic<int> woken{0}, hidden{0};
    std::string why;
    Stopped stopped(daemon->pid());
    auto wakes = Wakes::connect(here, address, &why);
    ASSERT_TRUE(wakes) << why;
    wakes->woke = [&] { ++woken; };
    why.clear();
    auto presence = SessionPresence::connect(here, {address, address}, &why);
    ASSERT_TRUE(presence) << why;
    EXPECT_EQ(why, "");
    presence->changed = [&](bool seen) {
        if (!seen) ++hidden;
    };
    auto notices = DesktopNotifications::connect(here, address, &why);
    ASSERT_TRUE(notices) << why;
    auto changes = media::PlayerChanges::follow([] {}, address, std::chrono::milliseconds(10), &why);
    ASSERT_TRUE(changes) << why;
    stopped.resume();

    // Said again until heard: a match is in place only once the daemon has read it.
    EXPECT_TRUE(eventually([&] {
        for (int starting : {1, 0})
            sd_bus_emit_signal(login.bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                               starting);
        sd_bus_emit_signal(player.bus, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "PropertiesChanged",
                           "sa{sv}as", "org.mpris.MediaPlayer2.Player", 0, 0);
        sd_bus_flush(login.bus);
        sd_bus_flush(player.bus);
        return woken > 0 && hidden > 0 && changes->heard() > 0;
    })) << "woken " << woken << ", hidden " << hidden << ", player changes heard " << changes->heard();
}

}  // namespace
}  // namespace korvel::platform::notify
