// The players' announcements heard on a private session bus, sent by a plain sd-bus
// connection of the test the way players send them: only a player's own property changes
// and MPRIS names coming or going count, and a player that never stops announcing costs
// one call at once and one per gathering interval after it.
#include "platform/media/player_changes.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/platform/media/private_player.h"

namespace korvel::platform::media {
namespace {

using namespace std::chrono_literals;

// Waits at most 30 s of wall time for `done`.
bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A program on the bus that announces as a player does.
struct Announcer {
    sd_bus* bus = nullptr;
    explicit Announcer(const std::string& address) {
        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            sd_bus_flush_close_unref(bus);
            bus = nullptr;
        }
    }
    ~Announcer() {
        if (bus) sd_bus_flush_close_unref(bus);
    }
    // PropertiesChanged of `interface` on `path`, with PlaybackStatus "Playing".
    void changed(const char* path, const char* interface) {
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(bus, &m, path, "org.freedesktop.DBus.Properties", "PropertiesChanged"), 0);
        ASSERT_GE(sd_bus_message_append(m, "s", interface), 0);
        ASSERT_GE(sd_bus_message_append(m, "a{sv}", 1, "PlaybackStatus", "s", "Playing"), 0);
        ASSERT_GE(sd_bus_message_append(m, "as", 0), 0);
        ASSERT_GE(sd_bus_send(bus, m, nullptr), 0);
        sd_bus_message_unref(m);
        sd_bus_flush(bus);
    }
    void player() { changed("/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player"); }
    void own(const char* name) { ASSERT_GE(sd_bus_request_name(bus, name, 0), 0); }
};

struct PlayerChangesTest : ::testing::Test {
    std::unique_ptr<korvel::testing::PrivateBus> bus = korvel::testing::PrivateBus::start();
    std::atomic<int> calls{0};
    std::unique_ptr<PlayerChanges> follow(std::chrono::milliseconds gather) {
        std::string why;
        auto changes = PlayerChanges::follow([this] { ++calls; }, bus->address(), gather, &why);
        EXPECT_TRUE(changes) << why;
        if (changes) {
            EXPECT_TRUE(waitFor([&] { return changes->listening(); })) << "the bus daemon never took the matches";
        }
        return changes;
    }
    void SetUp() override { ASSERT_TRUE(bus) << "dbus-daemon did not start"; }
};

TEST_F(PlayerChangesTest, OnlyAPlayersOwnChangesAndMprisNamesCount) {
    auto changes = follow(1h);  // past the first, nothing is told within the test
    ASSERT_TRUE(changes);
    Announcer other(bus->address());
    ASSERT_TRUE(other.bus);
    // None of these is a player's change: another interface, another object, another name.
    other.own("org.example.NotAPlayer");
    other.changed("/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.TrackList");
    other.changed("/org/example/Object", "org.mpris.MediaPlayer2.Player");
    other.changed("/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2");
    // The bus delivers in order: the player's change comes after all of them.
    other.player();
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    EXPECT_EQ(changes->heard(), 1u) << "only the player's own change was heard";

    // A player coming: told as well (past the first call, at the interval's end).
    auto newcomer = follow(1h);
    ASSERT_TRUE(newcomer);
    other.own("org.mpris.MediaPlayer2.newcomer");
    ASSERT_TRUE(waitFor([&] { return newcomer->told() == 1; }));
    EXPECT_EQ(newcomer->heard(), 1u);
}

TEST_F(PlayerChangesTest, APlayerThatNeverStopsAnnouncingIsToldOnceAtOnceAndOnceAfterTheInterval) {
    Announcer player(bus->address());
    ASSERT_TRUE(player.bus);
    player.own("org.mpris.MediaPlayer2.chatty");
    {
        auto changes = follow(1h);
        ASSERT_TRUE(changes);
        for (int i = 0; i < 200; ++i) player.player();
        ASSERT_TRUE(waitFor([&] { return changes->heard() == 200; }));
        EXPECT_EQ(changes->told(), 1u) << "a burst within the interval is one call";
        EXPECT_EQ(calls, 1);
    }
    // With a short interval, what the burst held back is told once when it has passed.
    calls = 0;
    auto changes = follow(50ms);
    ASSERT_TRUE(changes);
    for (int i = 0; i < 50; ++i) player.player();
    ASSERT_TRUE(waitFor([&] { return changes->heard() == 50 && changes->told() >= 2; }));
    EXPECT_LE(changes->told(), 50u);
    // Gone, it calls nothing more.
    changes.reset();
    const int after = calls;
    player.player();
    EXPECT_EQ(calls, after);
}

}  // namespace
}  // namespace korvel::platform::media
