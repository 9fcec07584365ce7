// The panel on Debian's default PipeWire (48 kHz only), with the rate plugin on and mpv
// playing a 44.1 kHz track through PulseAudio to a USB-marked sink: the rate stays, and
// the header's rate line and the rate plugin's row say why in the sentence the daemon
// gives, naming what to change.
#include <fstream>

#include "app/ui/panel/panel_header.h"
#include "app/ui/panel/sound_card_view.h"
#include "app/ui/panel/sound_drawer.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/pipewire/player_program.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/sound_domain.h"

namespace korvel::app::testing {
namespace {

constexpr const char* kOnly48 =
    "PipeWire allows only 48 kHz, so this 44.1 kHz track is resampled to 48 kHz: to allow 44100 now, run "
    "pw-metadata -n settings 0 clock.allowed-rates '[ 44100 48000 ]'; to keep it after PipeWire restarts, also add "
    "it to default.clock.allowed-rates in a file in ~/.config/pipewire/pipewire.conf.d/.";

struct RatesOnPipeWire : PanelOnKorveld {
    kt::PrivatePipeWire pw{"", "device.bus = \"usb\""};
    std::unique_ptr<kt::PrivatePlayer> mpv;

    kt::EnvChanges audio() const override { return {{"KORVEL_AUDIO", "pipewire"}, {"KORVEL_AUDIO_WORLD", std::nullopt}}; }
    bool known() const override {
        return store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected && store->sound.output().peek();
    }
    void startDaemon() override {
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        if (auto missing = kt::PrivatePlayer::missing()) GTEST_SKIP() << *missing;
        ASSERT_TRUE(pw.ready()) << pw.why();
        kt::PrivatePlayer::write_track(dir.path() / "track.flac", "A Song at 44100", "Some Band", "Some Album", 120, 44100);
        mpv = kt::PrivatePlayer::start({dir.path() / "track.flac"}, "pulse");
        ASSERT_TRUE(mpv);
        std::filesystem::create_directories(dir.path() / "data");
        std::ofstream(dir.path() / "data" / "zov.json") << R"({"enabled": true, "selected": "flat",
            "plugins": {"dac-sync": {"enabled": true}},
            "presets": [{"id": "flat", "name": "Flat", "auto_preamp": false, "global": 0.0, "bands": []}]})";
        kt::EnvChanges env = audio();
        env.push_back({"DBUS_SESSION_BUS_ADDRESS", mpv->bus_address()});
        daemon = kt::DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string(), "--adapter",
                                           KORVEL_ADAPTER_DIR, "--plugins", KORVEL_BUNDLED_DIR},
                                          env);
        ASSERT_TRUE(daemon);
    }
};

TEST_F(RatesOnPipeWire, TheRateLineAndTheRatePluginsRowSayWhyTheOutputStaysAt48kHz) {
    open();
    Header& header = face().header();
    ASSERT_TRUE(until([&] { return header.rateNote() == kOnly48; }))
        << header.rateNote().toStdString() << "\n" << get("/state")["status"].dump() << "\n" << daemon->stderr_text();
    EXPECT_EQ(header.rate(), "48 kHz");
    EXPECT_TRUE(header.findChild<QWidget*>("header.rate-note")->isVisible());
    SoundCardView* card = face().drawer().card(SoundCard::dacSync);
    ASSERT_TRUE(card);
    EXPECT_TRUE(until([&] { return card->status() == kOnly48; })) << card->status().toStdString();
    EXPECT_EQ(pw.setting("clock.force-rate"), "");

    // The plugin turned off: nothing follows the track, and nothing is said about it.
    store->panelSource().cards->setCardOn(SoundCard::dacSync, false);
    EXPECT_TRUE(until([&] { return header.rateNote().isEmpty(); }));
}

// A player that takes the output for itself: the rate plugin's row says which, in the
// status's words, while it holds the output, and stops naming it once it lets go.
TEST_F(RatesOnPipeWire, TheRatePluginsRowNamesAPlayerThatHoldsTheOutputForItself) {
    if (auto missing = kt::PlayerProgram::missing()) GTEST_SKIP() << *missing;
    kt::write_tone(dir.path() / "tone.wav", 1000, -20, 60);
    open();
    SoundCardView* card = face().drawer().card(SoundCard::dacSync);
    ASSERT_TRUE(card);
    ASSERT_TRUE(until([&] { return card->status() == kOnly48; })) << card->status().toStdString();
    std::string named;
    {
        kt::PlayerProgram exclusive = kt::PlayerProgram::pw_play(dir.path() / "tone.wav", {}, {"-P", "{ node.exclusive = true }"});
        ASSERT_TRUE(exclusive.started());
        named = "pw-play (pid " + std::to_string(exclusive.pid()) + ") holds ";
        ASSERT_TRUE(until([&] { return card->status().toStdString().rfind(named, 0) == 0; }))
            << card->status().toStdString() << "\n" << get("/state")["status"].dump();
        EXPECT_EQ(json::Value(card->status().toStdString()), get("/state")["status"].value("output_held", json::Value()));
    }
    EXPECT_TRUE(until([&] { return card->status().toStdString().rfind(named, 0) != 0; })) << card->status().toStdString();
}

}  // namespace
}  // namespace korvel::app::testing
