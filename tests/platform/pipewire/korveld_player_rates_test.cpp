// The rate of what plays followed on the road most desktop players take: mpv through
// PulseAudio (pipewire-pulse, whose socket is the server's, not the player's) on a
// private PipeWire with a USB-marked sink, the real korveld with its rate plugin on and
// the now-playing adapter following mpv's MPRIS plugin. With PipeWire's default rates
// (48 kHz only) nothing switches and the status says why in one sentence; with the
// track's rate allowed the graph switches to it and comes back after; tracks skipped a
// second into each fold into the last one's rate, switches staying 3 s apart.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "base/json.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {
namespace korveld_player_rates_test {

using namespace std::chrono_literals;

// The speakers stand for an external interface, whose rate korvel may switch.
constexpr const char* kExternal = "device.bus = \"usb\"";
constexpr const char* kThreeRates = "context.properties = { default.clock.rate = 48000 "
                                    "default.clock.allowed-rates = [ 44100 48000 96000 ] }\n";

// What the status says on Debian's default server for a 44.1 kHz track.
constexpr const char* kOnly48 =
    "PipeWire allows only 48 kHz, so this 44.1 kHz track is resampled to 48 kHz: to allow 44100 now, run "
    "pw-metadata -n settings 0 clock.allowed-rates '[ 44100 48000 ]'; to keep it after PipeWire restarts, also add "
    "it to default.clock.allowed-rates in a file in ~/.config/pipewire/pipewire.conf.d/.";

struct Rig {
    // `extra`: the server's configuration beyond Debian's default.
    explicit Rig(const std::string& extra) : pw(extra, kExternal) {}

    // mpv through PulseAudio, playing 16-bit tracks at these rates in order (each a minute).
    bool play(const std::vector<int>& rates) {
        std::vector<std::filesystem::path> tracks;
        for (std::size_t i = 0; i < rates.size(); ++i) {
            tracks.push_back(dir.path() / ("track" + std::to_string(i) + ".flac"));
            PrivatePlayer::write_track(tracks.back(), "Track " + std::to_string(i + 1) + " at " + std::to_string(rates[i]),
                                       "Some Band", "Some Album", 60, rates[i]);
        }
        player = PrivatePlayer::start(tracks, "pulse");
        return player != nullptr;
    }
    // korveld with the bundled plugins and the rate plugin on (unless `on` is false),
    // returning to 48 kHz once nothing has played for a second.
    bool start(bool on = true) {
        const auto data = dir.path() / "data";
        std::filesystem::create_directories(data);
        const json::Value store{
            {"enabled", true},
            {"selected", "flat"},
            {"plugins", {{"dac-sync", {{"enabled", on}, {"idle_rate", 48000}}}}},
            {"presets", json::Value::array({{{"id", "flat"}, {"name", "Flat"}, {"auto_preamp", false}, {"global", 0.0},
                                             {"bands", json::Value::array()}}})}};
        std::ofstream(data / "zov.json") << json::write(store);
        daemon = DaemonProcess::start({"--port", "0", "--data", data.string(), "--adapter", KORVEL_ADAPTER_DIR,
                                       "--plugins", KORVEL_BUNDLED_DIR},
                                      {{"KORVEL_AUDIO", "pipewire"},
                                       {"ZOV_IDLE_RETURN_MS", "1000"},
                                       {"DBUS_SESSION_BUS_ADDRESS", player->bus_address()}});
        return daemon && daemon->wait_listening();
    }
    json::Value get(const std::string& path) {
        HttpConnection connection(daemon->port());
        auto reply = connection.exchange("GET", path);
        if (reply && reply->status != 200) return json::Value(std::to_string(reply->status) + " " + reply->body);
        return reply && reply->status == 200 ? json::parse(reply->body) : json::Value();
    }
    // The now-playing track's title, rate and bit depth, as one line.
    std::string track() {
        const json::Value state = get("/now-playing");
        if (!state.is_object()) return "- " + state.dump();
        return json::write(state.value("title", json::Value())) + " " + json::write(state.value("sample_rate", json::Value())) +
               " Hz " + json::write(state.value("bit_depth", json::Value())) + "-bit";
    }
    json::Value rate_note() { return get("/state")["status"].value("rate_note", json::Value("unread")); }
    std::string said() const { return daemon ? daemon->stderr_text() : std::string(); }

    PrivatePipeWire pw;
    zov::testing::TempFolder dir;
    std::unique_ptr<PrivatePlayer> player;
    std::unique_ptr<DaemonProcess> daemon;
};

struct KorveldPlayerRatesOnPipeWire : ::testing::Test {
    void SetUp() override {
        if (auto why = PrivatePlayer::missing()) GTEST_SKIP() << *why;
    }
};

// The only skip: a machine without PipeWire.
#define KORVEL_RIG_READY(rig)                                   \
    if ((rig).pw.unavailable()) GTEST_SKIP() << (rig).pw.why(); \
    ASSERT_TRUE((rig).pw.ready()) << (rig).pw.why()

TEST_F(KorveldPlayerRatesOnPipeWire, OnDebiansDefaultRatesTheTrackStaysAndTheStatusSaysWhatToChange) {
    Rig rig("");
    KORVEL_RIG_READY(rig);
    ASSERT_TRUE(rig.play({44100}));
    ASSERT_TRUE(rig.start()) << rig.said();
    // The track's format is read from the stream mpv opened through the pulse server.
    ASSERT_TRUE(comes_true([&] { return rig.track() == R"("Track 1 at 44100" 44100 Hz 16-bit)"; }, 30s))
        << rig.track() << "\n" << rig.said();
    ASSERT_TRUE(comes_true([&] { return rig.get("/state")["status"].value("rate_note", json::Value()) == kOnly48; }, 30s))
        << rig.get("/state")["status"].dump() << "\n" << rig.said();
    EXPECT_EQ(rig.pw.setting("clock.force-rate"), "");
    EXPECT_NE(rig.said().find(std::string("korvel: 44100 Hz asked, not had: ") + kOnly48), std::string::npos) << rig.said();
    // The USB interface is a DAC, though the graph allows it one rate only.
    EXPECT_TRUE(comes_true([&] { return rig.get("/state")["status"].value("dac", json::Value()) == true; }))
        << rig.get("/state")["status"].dump();
    // Nothing plays: nothing is said about a track's rate any more.
    ASSERT_TRUE(rig.player->press("Stop"));
    EXPECT_TRUE(comes_true([&] { return rig.get("/state")["status"].value("rate_note", json::Value("unread")).is_null(); }))
        << rig.get("/state")["status"].dump();
}

// The sentence on the track's rate follows, without a restart and before any next track,
// the plugin switched on and then the server's allowed rates changed at run time.
TEST_F(KorveldPlayerRatesOnPipeWire, TheRateSentenceFollowsThePluginSwitchedOnAndTheAllowedRatesChanged) {
    Rig rig("");
    KORVEL_RIG_READY(rig);
    ASSERT_TRUE(rig.play({44100}));
    ASSERT_TRUE(rig.start(false)) << rig.said();
    ASSERT_TRUE(comes_true([&] { return rig.track() == R"("Track 1 at 44100" 44100 Hz 16-bit)"; }, 30s)) << rig.track();
    EXPECT_TRUE(rig.rate_note().is_null()) << rig.rate_note();

    HttpConnection connection(rig.daemon->port());
    const auto on = connection.exchange("POST", "/plugins/dac-sync", {{"Content-Type", "application/json"}},
                                        R"({"enabled":true})");
    ASSERT_TRUE(on && on->status == 200) << (on ? on->body : "no answer");
    ASSERT_TRUE(comes_true([&] { return rig.rate_note() == kOnly48; }))
        << rig.get("/state")["status"].dump() << "\n" << rig.said();
    EXPECT_TRUE(comes_true([&] { return rig.get("/state")["status"].value("dac", json::Value()) == true; }));

    // The server now allows the track's rate: the graph switches to it and the sentence goes.
    rig.pw.run("pw-metadata -n settings 0 clock.allowed-rates '[ 44100 48000 ]' >/dev/null 2>&1");
    ASSERT_TRUE(comes_true([&] { return rig.pw.setting("clock.force-rate") == "44100"; }, 30s)) << rig.said();
    EXPECT_TRUE(comes_true([&] { return rig.rate_note().is_null(); })) << rig.rate_note();
    EXPECT_EQ(rig.track(), R"("Track 1 at 44100" 44100 Hz 16-bit)");
    // And back to 48 kHz only: the graph's own rate again, and the sentence with it.
    rig.pw.run("pw-metadata -n settings 0 clock.allowed-rates '[ 48000 ]' >/dev/null 2>&1");
    EXPECT_TRUE(comes_true([&] { return rig.rate_note() == kOnly48; }, 30s)) << rig.rate_note() << "\n" << rig.said();
    EXPECT_TRUE(comes_true([&] { return rig.pw.setting("clock.force-rate").empty(); }, 30s)) << rig.said();
}

TEST_F(KorveldPlayerRatesOnPipeWire, WithTheTracksRateAllowedThePulseTrackSwitchesTheGraphAndItComesBack) {
    Rig rig("context.properties = { default.clock.rate = 48000 default.clock.allowed-rates = [ 44100 48000 ] }\n");
    KORVEL_RIG_READY(rig);
    ASSERT_EQ(rig.pw.setting("clock.force-rate"), "");
    ASSERT_TRUE(rig.play({44100}));
    ASSERT_TRUE(rig.start()) << rig.said();
    ASSERT_TRUE(comes_true([&] { return rig.pw.setting("clock.force-rate") == "44100"; }, 30s)) << rig.said();
    ASSERT_TRUE(comes_true([&] { return rig.track() == R"("Track 1 at 44100" 44100 Hz 16-bit)"; })) << rig.track();
    EXPECT_EQ(rig.get("/state")["status"].value("rate_note", json::Value("unread")), json::Value()) << rig.said();
    // The player stops, as at the end of its track: nothing plays, and the graph has its
    // own rate again (also when the return was asked before the engine named its output).
    ASSERT_TRUE(rig.player->press("Stop"));
    EXPECT_TRUE(comes_true([&] { return rig.pw.setting("clock.force-rate").empty(); }, 60s)) << rig.said();
}

// What korveld's log says of the rate switches, in order: each rate taken from the asks
// ("setting ... as asked") at its time stamp's second of the day, and whether the graph
// was switched to it.
struct Taken {
    double at = 0;
    std::string rate;
    bool switched = false;
};
std::vector<Taken> taken_rates(const std::string& log) {
    std::vector<Taken> out;
    const std::regex line("T(\\d\\d):(\\d\\d):(\\d\\d\\.\\d+) (zov: setting (\\d+) Hz, as asked|korvel: the .* output: (\\d+) Hz set)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m[5].matched) {
            out.push_back({std::stoi(m[1].str()) * 3600.0 + std::stoi(m[2].str()) * 60.0 + std::stod(m[3].str()), m[5].str()});
        } else if (!out.empty() && out.back().rate == m[6].str()) {
            out.back().switched = true;
        }
    }
    return out;
}

// A playlist skipped as a listener skips it: each track started a second after the one
// before started. Every track has its format, though it starts less than 5 s after the
// one before. Switches stay at least 3 s apart, so the skipped middle track's ask is
// replaced by the last one's before its turn: the graph follows the first track and then
// the last (48 kHz being the graph's own, the force is given back for it), and never
// switches to a track that no longer plays.
TEST_F(KorveldPlayerRatesOnPipeWire, TracksSkippedASecondAfterTheirStartFoldIntoTheLastTracksRate) {
    Rig rig(kThreeRates);
    KORVEL_RIG_READY(rig);
    ASSERT_TRUE(rig.play({44100, 96000, 48000}));
    ASSERT_TRUE(rig.start()) << rig.said();
    const char* titles[] = {"Track 1 at 44100", "Track 2 at 96000", "Track 3 at 48000"};
    const int rates[] = {44100, 96000, 48000};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(titles[k]);
        if (k > 0) {
            std::this_thread::sleep_for(1s);  // the listener's second into the track before
            ASSERT_TRUE(rig.player->press("Next"));
        }
        const std::string want = std::string("\"") + titles[k] + "\" " + std::to_string(rates[k]) + " Hz 16-bit";
        ASSERT_TRUE(comes_true([&] { return rig.track() == want; }, 30s)) << rig.track() << "\n" << rig.said();
    }
    // The last track's rate, the graph's own, once the force is given back.
    ASSERT_TRUE(comes_true(
        [&] {
            return rig.pw.setting("clock.force-rate").empty() &&
                   rig.get("/state")["status"].value("sample_rate", json::Value()) == 48000 &&
                   !taken_rates(rig.said()).empty() && taken_rates(rig.said()).back().rate == "48000" &&
                   taken_rates(rig.said()).back().switched;
        },
        30s))
        << rig.pw.setting("clock.force-rate") << "\n" << rig.get("/state")["status"].dump() << "\n" << rig.said();
    const std::vector<Taken> taken = taken_rates(rig.said());
    std::string switched;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (!taken[i].switched) continue;
        switched += taken[i].rate + " ";
        // The next ask taken after a switch waits 3 s from it.
        if (i + 1 < taken.size()) {
            EXPECT_GE(taken[i + 1].at - taken[i].at, 2.99) << taken[i].rate << " then " << taken[i + 1].rate;
        }
    }
    std::cout << "the graph switched to " << switched << "Hz\n";
    // The first track's rate (or, had its format come only after the skip, the second's),
    // then the last's: one of the skipped tracks folds into the last ask.
    EXPECT_TRUE(switched == "44100 48000 " || switched == "96000 48000 ") << switched << "\n" << rig.said();
}

}  // namespace korveld_player_rates_test
}  // namespace
}  // namespace korvel::testing
