// The adapter program against a real player on a private session bus: what "get"
// prints, and "send" and "seek" reaching the player. Also how a player's report becomes
// a payload.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "base/json.h"
#include "platform/media/payload.h"
#include "tests/platform/media/private_player.h"

namespace korvel::platform::media {
namespace {

using namespace std::chrono_literals;
using testing::PrivatePlayer;

struct Ran {
    int status = -1;
    std::string out;
};

Ran adapter(const std::string& bus, const std::string& args) {
    const std::string program = std::string(KORVEL_ADAPTER_DIR) + "/Frameworks/MediaRemoteAdapter.framework/korvel-media-adapter";
    FILE* pipe = ::popen(("DBUS_SESSION_BUS_ADDRESS='" + bus + "' '" + program + "' " + args).c_str(), "r");
    Ran ran;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.out.append(buffer, n);
    const int status = ::pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

bool eventually(const std::function<bool()>& ready) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        if (ready()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return ready();
}

TEST(MediaPayload, ListsAreJoinedAndMissingMembersLeftOut) {
    Player p;
    p.bus_name = "org.mpris.MediaPlayer2.vlc.instance42";
    p.playback_status = "Paused";
    p.metadata = Json{{"xesam:title", "T"}, {"xesam:artist", Json::array({"A", "", "B"})}, {"mpris:length", 2500000},
                      {"xesam:trackNumber", -1}, {"mpris:artUrl", "file:///x.png"}};
    p.position_us = 1000;
    const Json out = payload(p, 1'700'000'000'000'000);
    EXPECT_EQ(out["title"], "T");
    EXPECT_EQ(out["artist"], "A, B");
    EXPECT_EQ(out["durationMicros"], 2500000);
    EXPECT_FALSE(out.contains("trackNumber"));
    EXPECT_FALSE(out.contains("album"));
    EXPECT_EQ(out["playing"], false);
    EXPECT_EQ(out["elapsedTimeMicros"], 1000);
    EXPECT_EQ(out["timestampEpochMicros"], 1'700'000'000'000'000);
    EXPECT_EQ(out["bundleIdentifier"], "vlc.instance42");
    EXPECT_EQ(art_url(p), "file:///x.png");
}

class MediaAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = PrivatePlayer::missing()) GTEST_SKIP() << *why;
        PrivatePlayer::write_track(dir / "one.flac", "Premi\u00e8re Chanson", "Some Band", "First Album", 120);
        player = PrivatePlayer::start({dir / "one.flac"});
        ASSERT_TRUE(player) << "the private bus or mpv did not come up";
    }
    std::filesystem::path dir = [] {
        char pattern[] = "/tmp/korvel-media-XXXXXX";
        return std::filesystem::path(::mkdtemp(pattern));
    }();
    std::unique_ptr<PrivatePlayer> player;
    ~MediaAdapter() override { std::filesystem::remove_all(dir); }
};

TEST_F(MediaAdapter, GetSendAndSeekReachTheRealPlayer) {
    Ran got = adapter(player->bus_address(), "get");
    ASSERT_EQ(got.status, 0) << got.out;
    const json::Value payload = json::parse(got.out);
    EXPECT_EQ(payload["title"], "Premi\u00e8re Chanson");
    EXPECT_EQ(payload["artist"], "Some Band");
    EXPECT_EQ(payload["album"], "First Album");
    EXPECT_EQ(payload["playing"], true);
    EXPECT_EQ(payload["bundleIdentifier"], "mpv");
    EXPECT_TRUE(payload["processIdentifier"].is_number_integer());

    EXPECT_EQ(adapter(player->bus_address(), "send 1").status, 0);
    EXPECT_TRUE(eventually([&] { return player->playback_status() == "Paused"; }));
    EXPECT_EQ(adapter(player->bus_address(), "send 2").status, 0);
    EXPECT_TRUE(eventually([&] { return player->playback_status() == "Playing"; }));

    EXPECT_EQ(adapter(player->bus_address(), "seek 60000000").status, 0);
    EXPECT_TRUE(eventually([&] {
        auto position = player->property("Position");
        if (!position) return false;
        auto at = position->rfind("int64 ");
        return at != std::string::npos && std::stoll(position->substr(at + 6)) >= 59'000'000;
    }));

    EXPECT_EQ(adapter(player->bus_address(), "send 9").status, 2);
    EXPECT_EQ(adapter(player->bus_address(), "seek -5").status, 2);
    EXPECT_EQ(adapter(player->bus_address(), "bogus").status, 2);
}

TEST(MediaAdapterAlone, WithoutABusOrAPlayerItFailsPlainly) {
    EXPECT_EQ(adapter("unix:path=/nonexistent/bus", "get").status, 1);
}

}  // namespace
}  // namespace korvel::platform::media
