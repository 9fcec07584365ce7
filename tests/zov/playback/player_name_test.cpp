// The queue knows the streaming service's songs when the desktop player the bridge opened
// them in shows them: the bridge names that player beside its state, and GET /playing
// gives the service for what it plays.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "tests/zov/korveld/route_fixture.h"
#include "tests/zov/now_playing/fake_adapter.h"

namespace korvel::testing {
namespace {

class PlayerName : public DaemonRoutes {
protected:
    void SetUp() override {
        adapter_.stream(R"({"type":"data","payload":{"title":"Song","artist":"Band","playing":true,)"
                        R"("bundleIdentifier":"mpv","elapsedTimeMicros":1000000,"timestampEpochMicros":1700000000000000}})"
                        "\n");
        adapter_.linger();
        daemon_ = DaemonProcess::start_listening(data_, {"--adapter", adapter_.root().string()});
        ASSERT_TRUE(daemon_);
        ASSERT_TRUE(eventually([&] { return get_json("/playing")["app"] == "mpv"; })) << get_json("/playing").dump();
    }
    int report(const std::string& body) { return call("POST", "/streaming/player/state", body)->status; }

    zov::testing::FakeAdapter adapter_;
};

TEST_F(PlayerName, TheNamedPlayersSongIsTheServicesUntilTheBridgeNoLongerNamesIt) {
    EXPECT_TRUE(get_json("/playing")["service"].is_null());

    ASSERT_EQ(report(R"({"service":"tidal","state":"playing","app":"mpv"})"), 200);
    EXPECT_EQ(get_json("/playing")["service"], "tidal");

    // Another player named: what mpv shows is no longer the service's.
    ASSERT_EQ(report(R"({"service":"tidal","state":"paused","app":"vlc"})"), 200);
    EXPECT_TRUE(get_json("/playing")["service"].is_null());

    ASSERT_EQ(report(R"({"service":"tidal","state":"playing","app":"mpv"})"), 200);
    ASSERT_EQ(report(R"({"service":"tidal","state":"not_running"})"), 200);
    EXPECT_TRUE(get_json("/playing")["service"].is_null());
}

TEST_F(PlayerName, ANameOutOfBoundsIsRefusedAndChangesNothing) {
    ASSERT_EQ(report(R"({"service":"tidal","state":"playing","app":"mpv"})"), 200);
    for (const std::string& app : {std::string("\"\""), "\"" + std::string(256, 'a') + "\"", std::string("5")}) {
        SCOPED_TRACE(app.substr(0, 10));
        EXPECT_EQ(report(R"({"service":"tidal","state":"playing","app":)" + app + "}"), 400);
    }
    EXPECT_EQ(report(R"({"service":"tidal","state":"playing","app":")" + std::string(255, 'a') + "\"}"), 200);
    ASSERT_EQ(report(R"({"service":"tidal","state":"playing","app":"mpv"})"), 200);
    EXPECT_EQ(get_json("/playing")["service"], "tidal");
}

}  // namespace
}  // namespace korvel::testing
