// Clipping told on the desktop whatever plays: the real korveld on a private PipeWire
// with its now-playing adapter following a paused MPRIS player, while pw-play (no MPRIS
// player) plays a tone the selected preset lifts past full scale. The application's
// notice reaches a notification server of the test's own on a private session bus.
#include <fstream>

#include "app/system/desktop_centre.h"
#include "tests/app/fake_notification_server.h"
#include "tests/app/private_keyring.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/pipewire/player_program.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "app/store/domains/notices_domain.h"

namespace korvel::app::testing {
namespace {

struct ClippingOnPipeWire : PanelOnKorveld {
    kt::PrivatePipeWire pw;
    std::unique_ptr<kt::PrivatePlayer> mpris;
    std::unique_ptr<FakeNotificationServer> notices;

    void startDaemon() override {
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        if (auto missing = kt::PlayerProgram::missing()) GTEST_SKIP() << *missing;
        if (auto missing = kt::PrivatePlayer::missing()) GTEST_SKIP() << *missing;
        if (auto missing = PrivateBus::missing()) GTEST_SKIP() << *missing;
        ASSERT_TRUE(pw.ready()) << pw.why();
        // An MPRIS player the adapter follows, paused: it is not what plays.
        kt::PrivatePlayer::write_track(dir.path() / "quiet.flac", "Quiet", "Nobody", "Nothing", 120);
        mpris = kt::PrivatePlayer::start({dir.path() / "quiet.flac"});
        ASSERT_TRUE(mpris);
        // Asked until it is: the player takes its name on the bus a moment after it starts.
        ASSERT_TRUE(kt::eventually([&] {
            pw.run("dbus-send --bus='" + mpris->bus_address() +
                   "' --type=method_call --dest=org.mpris.MediaPlayer2.mpv /org/mpris/MediaPlayer2 "
                   "org.mpris.MediaPlayer2.Player.Pause 2>&1");
            return mpris->playback_status() == "Paused";
        })) << mpris->playback_status().value_or("(no status)");
        // The application's session bus, with the desktop's notification server on it
        // (made after the player's: it becomes this process's session bus).
        notices = std::make_unique<FakeNotificationServer>(PrivateBus::shared().address());
        ASSERT_TRUE(kt::eventually([&] { return notices->ready(); }));
        // +12 dB at 1 kHz on a tone of -3 dBFS, with no limiter: steady clipping.
        std::filesystem::create_directories(dir.path() / "data");
        std::ofstream(dir.path() / "data" / "zov.json") << R"({"enabled": true, "selected": "lift",
            "plugins": {"limiter": {"enabled": false, "extra_loudness_db": 0.0}},
            "presets": [{"id": "lift", "name": "Lift", "auto_preamp": false, "global": 0.0,
                         "bands": [{"type": 0, "bypass": false, "frequency": 1000.0, "gain": 12.0,
                                    "bandwidth": 1.0, "q": 1.41}]}]})";
        kt::write_tone(dir.path() / "loud.wav", 1000, -3, 120);
        daemon = kt::DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string(), "--adapter",
                                           KORVEL_ADAPTER_DIR},
                                          {{"KORVEL_AUDIO", "pipewire"},
                                           {"KORVEL_AUDIO_WORLD", std::nullopt},
                                           {"DBUS_SESSION_BUS_ADDRESS", mpris->bus_address()}});
        ASSERT_TRUE(daemon);
    }
    void beforeRun(EQStore& s) override {
        const std::string address = PrivateBus::shared().address();
        s.notices.makers = NotifierMakers::live();
        s.notices.makers.centre = [this, address]() -> std::shared_ptr<NotificationCentre> {
            auto centre = DesktopCentre::connect(main, address);
            centre->setCategories(notificationCategories());
            return centre;
        };
    }
};

TEST_F(ClippingOnPipeWire, SteadyClippingFromAPlayerThatIsNotMprisRaisesTheNoticeWhileTheAdapterRuns) {
    // The adapter knows the paused player.
    ASSERT_TRUE(until([&] {
        const json::Value playing = get("/now-playing");
        return playing.is_object() && playing.value("playing", true) == false;
    })) << get("/now-playing").dump();
    kt::PlayerProgram loud = kt::PlayerProgram::pw_play(dir.path() / "loud.wav");
    ASSERT_TRUE(loud.started());
    ASSERT_TRUE(until([&] { return get("/state")["clipping"].value("clipped", 0.0) > 0; })) << get("/state").dump();
    ASSERT_TRUE(until([&] { return !notices->notices().empty(); }))
        << get("/state")["clipping"].dump() << "\n" << daemon->stderr_text();
    const auto notice = notices->notices().front();
    EXPECT_EQ(notice.application, "korvel");
    EXPECT_EQ(notice.title.rfind("Sound is clipping on ", 0), 0u) << notice.title;
}

}  // namespace
}  // namespace korvel::app::testing
