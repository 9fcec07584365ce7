// The real korveld following the rate of what plays on a real, private PipeWire whose
// graph runs at 48 kHz and may run at 44.1 and 96 kHz: mpv (on a private session bus, through
// its MPRIS plugin) plays a 44.1 kHz, 16-bit track through korvel, the rate plugin asks
// for the track's rate, and korveld forces the graph to it through the "settings"
// metadata, pausing the player for the switch and playing it again; now playing tells
// the track's format from the stream mpv opened; the force is given back when nothing
// plays, and no force outlives korveld, whichever way it ends.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/pipewire/player_program.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/platform/pipewire/rate_log.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/stream_reader.h"
#include "tests/support/temp_folder.h"
#include "zov/now_playing/now_playing.h"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRates = "context.properties = { default.clock.rate = 48000 "
                               "default.clock.allowed-rates = [ 44100 48000 96000 ] }\n";
// The speakers stand for an external interface, whose rate korvel may switch.
constexpr const char* kExternal = "device.bus = \"usb\"";

class KorveldRatesOnPipeWire : public ::testing::Test {
protected:
    void SetUp() override {
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        if (auto why = PrivatePlayer::missing()) GTEST_SKIP() << *why;
        ASSERT_TRUE(pw.ready()) << pw.why();
    }
    void TearDown() override {
        if (HasFailure() && daemon) std::cout << "korveld said:\n" << daemon->stderr_text();
    }

    // mpv playing a 16-bit track of `seconds` at `rate` (44.1 kHz unless said) through PipeWire.
    void play(double seconds, int rate = 44100) {
        const auto track = dir.path() / "track.flac";
        PrivatePlayer::write_track(track, "A Song at " + std::to_string(rate), "Some Band", "Some Album", seconds, rate);
        player = PrivatePlayer::start({track}, "pipewire");
        ASSERT_TRUE(player) << "the private bus or mpv did not come up";
    }
    // korveld with the bundled plugins, the rate plugin on (pausing the player for a
    // switch, and with an idle return to the graph's own rate when `idle_back`),
    // following the player's bus.
    void start(bool idle_back, bool pause = true) {
        const auto data = dir.path() / "data";
        std::filesystem::create_directories(data);
        // The player is paused for the switch and played once the output is steady.
        json::Value rates{{"enabled", true}};
        if (pause) rates["pause_s"] = "auto";
        if (idle_back) rates["idle_rate"] = 48000;
        const json::Value store{
            {"enabled", true},
            {"selected", "flat"},
            {"plugins", {{"dac-sync", rates}}},
            {"presets", json::Value::array({{{"id", "flat"}, {"name", "Flat"}, {"auto_preamp", false}, {"global", 0.0},
                                             {"bands", json::Value::array()}}})}};
        std::ofstream(data / "zov.json") << json::write(store);
        // The idle return waits 1 s of nothing playing, not the plugin's 30 s.
        EnvChanges env{{"KORVEL_AUDIO", "pipewire"}, {"ZOV_IDLE_RETURN_MS", "1000"}};
        if (player) env.push_back({"DBUS_SESSION_BUS_ADDRESS", player->bus_address()});
        daemon = DaemonProcess::start({"--port", "0", "--data", data.string(), "--adapter", KORVEL_ADAPTER_DIR,
                                       "--plugins", KORVEL_BUNDLED_DIR},
                                      env);
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    }
    json::Value now_playing() {
        HttpConnection connection(daemon->port());
        auto reply = connection.exchange("GET", "/now-playing");
        return reply && reply->status == 200 ? json::parse(reply->body) : json::Value();
    }
    bool logged(const std::string& text) const { return daemon->stderr_text().find(text) != std::string::npos; }
    // How often korveld pressed play on the player after a switch.
    int presses() const {
        const std::string log = daemon->stderr_text();
        int n = 0;
        for (auto at = log.find("zov: play: pressed"); at != std::string::npos; at = log.find("zov: play: pressed", at + 1)) ++n;
        return n;
    }
    // The rate the speakers play at as they negotiated it with the graph (their node's
    // Format), 0 while they have none: what is heard, whatever the metadata says.
    int speakers_rate() { return speakers_rate_in(nlohmann::json::parse(pw.run("pw-dump 2>/dev/null"), nullptr, false)); }
    static int speakers_rate_in(const nlohmann::json& dump) {
        if (!dump.is_array()) return 0;
        for (const auto& o : dump) {
            if (o.value("type", "").find("Interface:Node") == std::string::npos || !o.contains("info")) continue;
            const auto& info = o["info"];
            if (!info.contains("props") || info["props"].value("node.name", "") != kSpeakers) continue;
            if (!info.contains("params") || !info["params"].contains("Format")) return 0;
            for (const auto& f : info["params"]["Format"])
                if (f.is_object() && f.contains("rate") && f["rate"].is_number_integer()) return f["rate"].get<int>();
        }
        return 0;
    }

    // The graph at the first moment it shows korvel's force given back (no forced rate and
    // no owner's marker in the "settings" metadata), taken in one dump with the speakers'
    // negotiated rate: what they run at as the force goes. 0 when it was never given back
    // (or the speakers never told a format since).
    int speakers_rate_as_the_force_goes() {
        int rate = 0;
        comes_true([&] {
            const nlohmann::json dump = nlohmann::json::parse(pw.run("pw-dump 2>/dev/null"), nullptr, false);
            if (!dump.is_array()) return false;
            for (const auto& o : dump) {
                if (!o.is_object() || o.value("type", "").find("Interface:Metadata") == std::string::npos ||
                    o.value("props", nlohmann::json::object()).value("metadata.name", "") != "settings")
                    continue;
                for (const auto& entry : o.value("metadata", nlohmann::json::array())) {
                    const std::string key = entry.value("key", "");
                    const auto& value = entry.contains("value") ? entry["value"] : nlohmann::json();
                    if (key == "korvel.rate.owner" && !value.is_null()) return false;
                    if (key == "clock.force-rate" && ((value.is_number() && value.get<double>() != 0) ||
                                                      (value.is_string() && value.get<std::string>() != "0")))
                        return false;
                }
                // A dump taken as the speakers renegotiate shows no format: the next tells.
                rate = speakers_rate_in(dump);
                return rate != 0;
            }
            return false;
        }, 30s);
        return rate;
    }
    // Whether a program of that binary has a stream playing in the graph.
    bool plays(const std::string& binary) {
        const nlohmann::json dump = nlohmann::json::parse(pw.run("pw-dump 2>/dev/null"), nullptr, false);
        if (!dump.is_array()) return true;
        for (const auto& o : dump) {
            if (!o.is_object() || o.value("type", "").find("Interface:Node") == std::string::npos || !o.contains("info"))
                continue;
            const auto& props = o["info"].value("props", nlohmann::json::object());
            if (props.value("media.class", "") == "Stream/Output/Audio" &&
                props.value("application.process.binary", "") == binary)
                return true;
        }
        return false;
    }

    PrivatePipeWire pw{kRates, kExternal};
    zov::testing::TempFolder dir;
    std::unique_ptr<PrivatePlayer> player;
    std::unique_ptr<DaemonProcess> daemon;
};

TEST_F(KorveldRatesOnPipeWire, AFortyFourOneTrackSwitchesTheGraphAndNothingPlayingGivesItBack) {
    ASSERT_EQ(pw.setting("clock.force-rate"), "");
    // Long enough for korveld to start and see it play on a loaded machine; the player
    // starts it again after the switch, and is stopped once it plays on.
    play(60);
    start(true);

    // The track's format, from the stream mpv opened for it.
    ASSERT_TRUE(comes_true([&] {
        const json::Value state = now_playing();
        return state.is_object() && state.value("sample_rate", json::Value()) == 44100 &&
               state.value("bit_depth", json::Value()) == 16;
    })) << json::write(now_playing());
    EXPECT_TRUE(logged(zov::now_playing::kStreamFormatsText));

    // The graph is switched: the force korvel wrote, read back by the server's own tool.
    ASSERT_TRUE(comes_true([&] { return pw.setting("clock.force-rate") == "44100"; }));
    ASSERT_TRUE(comes_true([&] { return logged("the USB output: 44100 Hz set"); }));
    const json::Value owner = json::parse(pw.setting("korvel.rate.owner"));
    EXPECT_EQ(owner.value("pid", 0), daemon->pid());
    // The player paused for the switch plays on after it.
    ASSERT_TRUE(comes_true([&] { return logged("zov: play: pressed"); }));
    EXPECT_EQ(player->playback_status(), "Playing");

    // The player stops, and ends as at the end of its track: with nothing playing, the
    // idle return gives the graph its own rate.
    ASSERT_TRUE(player->press("Stop"));
    ASSERT_TRUE(comes_true([&] { return pw.setting("clock.force-rate").empty(); }, 60s));
    EXPECT_EQ(pw.setting("korvel.rate.owner"), "");
}

// A 44.1 kHz track and a 48 kHz one 4 s later: the speakers play at each track's rate,
// read from the rate they negotiated (not from the metadata), and at the second the
// force korvel gave back leaves them at the graph's own rate, without resampling it.
// Another program plays all along (a quiet pw-play), so the speakers never rest between
// the tracks: a graph that runs keeps its rate when a force is merely dropped. What the
// speakers run at is read at the moment the force goes, in the order the server tells
// it: a stream coming or going later (the player's, korvel's own relinking) may move
// the graph back by itself, which would hide a force merely dropped.
TEST_F(KorveldRatesOnPipeWire, TheSpeakersRunAtEachTracksRateAndAtTheGraphsOwnOnceTheForceIsGivenBack) {
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    const RateLog rates(kSpeakers);
    ASSERT_TRUE(rates.connected());
    write_tone(dir.path() / "beside.wav", 500.0, -60.0, 120);
    PlayerProgram beside = PlayerProgram::pw_play(dir.path() / "beside.wav");
    ASSERT_TRUE(beside.started());
    const auto first = dir.path() / "first.flac", second = dir.path() / "second.flac";
    PrivatePlayer::write_track(first, "At 44.1", "Some Band", "Some Album", 4, 44100);
    PrivatePlayer::write_track(second, "At 48", "Some Band", "Some Album", 60, 48000);
    player = PrivatePlayer::start({first, second}, "pipewire");
    ASSERT_TRUE(player) << "the private bus or mpv did not come up";
    // The player is paused for each switch; the other program keeps the graph running.
    start(false);
    const auto playing = [&](const char* title) {
        const json::Value state = now_playing();
        return state.is_object() && state.value("title", json::Value()) == title;
    };
    ASSERT_TRUE(comes_true([&] { return playing("At 44.1") && speakers_rate() == 44100; }, 30s))
        << speakers_rate() << " Hz; " << json::write(now_playing());
    // The second track plays again after its switch (each switch's pause ends in a press
    // of play), at its own rate.
    ASSERT_TRUE(comes_true([&] { return playing("At 48") && presses() == 2 && player->playback_status() == "Playing"; },
                           30s))
        << json::write(now_playing());
    EXPECT_EQ(rates.sink_rate_when_unforced_after(44100), 48000) << "the speakers' rate as the force went; told: " << rates.told();
    ASSERT_TRUE(comes_true([&] { return speakers_rate() == 48000; }, 10s)) << speakers_rate() << " Hz";
    // Once the force is taken back the graph runs on at its own rate.
    ASSERT_TRUE(comes_true([&] { return pw.setting("clock.force-rate").empty(); }));
    EXPECT_EQ(speakers_rate(), 48000);
    EXPECT_TRUE(playing("At 48"));
    EXPECT_EQ(player->playback_status(), "Playing");
}

// The rate plugin switched off after a 44.1 kHz track, and korveld stopped after one:
// each time korvel's force goes, and the speakers play at the graph's own 48 kHz, read
// from the rate they negotiated, while another program plays on (so the graph never
// rests). The player stops first and the graph settles at the forced rate: with no
// stream coming or going after it, nothing but korvel's give-back moves a running graph
// off that rate (PipeWire switches a running driver only to a forced rate), so the
// plugin's case fails every time the give-back merely drops the force. While a 44.1 kHz
// stream plays PipeWire may pick its rate by itself among the allowed ones: the
// server's choice, not korvel's, so neither case gives back under one.
TEST_F(KorveldRatesOnPipeWire, TheSpeakersRunAtTheGraphsOwnRateOnceThePluginIsOffAndOnceKorveldStops) {
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    write_tone(dir.path() / "beside.wav", 500.0, -60.0, 120);
    PlayerProgram beside = PlayerProgram::pw_play(dir.path() / "beside.wav");
    ASSERT_TRUE(beside.started());
    const auto switched_to = [&](int hz) { return comes_true([&] { return speakers_rate() == hz; }, 30s); };
    const auto set_enabled = [&](bool on) {
        HttpConnection connection(daemon->port());
        const auto reply = connection.exchange("POST", "/plugins/dac-sync", {{"Content-Type", "application/json"}},
                                               json::write(json::Value{{"enabled", on}}));
        return reply && reply->status == 200;
    };
    const auto unforced = [&] {
        return comes_true([&] { return pw.setting("clock.force-rate").empty() && pw.setting("korvel.rate.owner").empty(); },
                          30s);
    };

    for (const bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "korveld stopping" : "the plugin off");
        daemon.reset();
        player.reset();
        play(120);
        start(false, false);
        ASSERT_TRUE(comes_true([&] { return pw.setting("clock.force-rate") == "44100"; }, 30s)) << daemon->stderr_text();
        ASSERT_TRUE(switched_to(44100)) << speakers_rate() << " Hz";
        // The switch over: korvel's own stream follows the speakers to the track's rate.
        ASSERT_TRUE(comes_true([&] { return logged("the tap runs at the output's 44.1 kHz"); }, 30s))
            << daemon->stderr_text();
        // The player stops, and its stream leaves the graph while the force holds it at
        // the track's rate: only the other program plays on.
        ASSERT_TRUE(player->press("Stop"));
        ASSERT_TRUE(comes_true([&] { return !plays("mpv"); }, 30s)) << pw.run("pw-link -l");
        EXPECT_EQ(pw.setting("clock.force-rate"), "44100");
        EXPECT_TRUE(switched_to(44100)) << speakers_rate() << " Hz";
        if (stopping) {
            daemon->signal(SIGTERM);
            ASSERT_TRUE(daemon->wait_ended());
            EXPECT_EQ(pw.setting("clock.force-rate"), "");
        } else {
            ASSERT_TRUE(set_enabled(false));
            EXPECT_TRUE(comes_true([&] { return logged("zov: dac-sync went off: asking for the graph's own 48000 Hz"); }));
        }
        // The speakers run at the graph's own rate by the time the force goes: a force
        // merely dropped leaves a running graph at the forced rate until something else
        // makes it look again (korvel's own relinking, a stream coming or going).
        if (!stopping) {
            EXPECT_EQ(speakers_rate_as_the_force_goes(), 48000);
        }
        ASSERT_TRUE(unforced());
        EXPECT_TRUE(switched_to(48000)) << speakers_rate() << " Hz; the session manager started "
                                        << pw.session_manager_starts() << " time(s); the program beside "
                                        << (beside.ended() ? "ended" : "plays") << "; the links:\n"
                                        << pw.run("pw-link -l");
    }
    EXPECT_FALSE(beside.ended());
}

// A track at the graph's own rate leaves it alone, and the line says in PipeWire's words
// that no program holds the output for itself (there is no hog mode on PipeWire).
TEST_F(KorveldRatesOnPipeWire, ATrackAtTheGraphsRateSetsNothingAndNoHogModeIsClaimed) {
    play(12, 48000);
    start(false);
    ASSERT_TRUE(comes_true([&] { return logged("korvel: 48000 Hz asked, nothing to set: device "); }, 30s));
    EXPECT_TRUE(logged("Hz (no program holds it for itself)"));
    EXPECT_FALSE(logged("hog mode"));
    EXPECT_EQ(pw.setting("clock.force-rate"), "");
}

// A player that asked for the output alone (pw-play -P '{ node.exclusive = true }') has
// it: korvel's sound steps aside, the player stays on the output in no tap of korvel's,
// the rate korvel forced for another player's track is given back and none is forced
// under it, and the line that says why names it.
TEST_F(KorveldRatesOnPipeWire, AnExclusivePlayerKeepsTheOutputAndNoRateIsForcedUnderIt) {
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    write_tone(dir.path() / "tone.wav", 300.0, -20.0, 120);
    play(60);
    start(false);
    ASSERT_TRUE(comes_true([&] { return pw.setting("clock.force-rate") == "44100"; }));
    const auto links = [&] { return pw.run("pw-link -l"); };
    // The output is free for a player of its own once korvel took mpv over (the session
    // manager links an exclusive stream only to an output nothing else it linked plays on),
    // at the track's rate: the switch over and mpv playing again in the tap.
    ASSERT_TRUE(comes_true([&] {
        return logged("the tap runs at the output's 44.1 kHz") &&
               (logged("the pause for the switch: Drop") || logged("the player stayed paused after the switch"));
    })) << daemon->stderr_text();
    ASSERT_TRUE(comes_true([&] { return links().find("\nmpv:output_FL\n  |-> korvel.tap.") != std::string::npos; }))
        << links();
    // The event stream the app and the phones read, from before the player starts.
    StreamReader events(daemon->port(), "/events");
    ASSERT_TRUE(events.wait_for("event: now_playing\n"));
    PlayerProgram exclusive = PlayerProgram::pw_play(dir.path() / "tone.wav", {}, {"-P", "{ node.exclusive = true }"});
    ASSERT_TRUE(exclusive.started());
    // The output's only link: nothing of korvel's plays into it meanwhile.
    ASSERT_TRUE(comes_true([&] {
        const std::string l = "\n" + links();
        return l.find("\npw-play:output_FL\n  |-> test.speakers:playback_FL\n") != std::string::npos &&
               l.find("\ntest.speakers:playback_FL\n  |<- pw-play:output_FL\ntest") != std::string::npos;
    })) << links();
    ASSERT_TRUE(comes_true([&] { return pw.setting("clock.force-rate").empty(); })) << links();
    // The track still asks for 44.1 kHz; the output is the exclusive player's.
    const std::string held = "(held for itself by pw-play, pid " + std::to_string(exclusive.pid()) + ", playing exclusively)";
    ASSERT_TRUE(comes_true([&] { return logged("Hz asked, nothing to set: device ") && logged(held); }, 30s));
    EXPECT_EQ(pw.setting("clock.force-rate"), "");
    // What plays, and the rate plugin, say who holds the output, as the status does.
    const std::string named = "pw-play (pid " + std::to_string(exclusive.pid()) + ") holds ";
    const auto names_it = [&](const json::Value& v) {
        return v.is_object() && v.value("output_held", json::Value()).is_string() &&
               v["output_held"].get<std::string>().rfind(named, 0) == 0;
    };
    EXPECT_TRUE(comes_true([&] { return names_it(now_playing()); })) << json::write(now_playing());
    HttpConnection connection(daemon->port());
    const auto status = [&] {
        const auto reply = connection.exchange("GET", "/state");
        return reply && reply->status == 200 ? json::parse(reply->body).value("status", json::Value()) : json::Value();
    };
    EXPECT_TRUE(comes_true([&] { return names_it(status()); })) << json::write(status());
    const auto plugins = connection.exchange("GET", "/plugins");
    ASSERT_TRUE(plugins && plugins->status == 200);
    bool rate_plugin_says = false;
    for (const auto& entry : json::parse(plugins->body))
        if (entry.value("id", "") == "dac-sync") rate_plugin_says = names_it(entry);
    EXPECT_TRUE(rate_plugin_says) << plugins->body;
    // A "now_playing" frame says it too, sent as the player took the output.
    const auto frame_names_it = [&] {
        const std::string mark = "event: now_playing\ndata: ";
        const std::string& text = events.received();
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            const auto end = text.find('\n', at + mark.size());
            if (end == std::string::npos) break;
            if (names_it(json::parse(text.substr(at + mark.size(), end - at - mark.size())))) return true;
        }
        return false;
    };
    EXPECT_TRUE(comes_true([&] {
        events.wait_for("\n\n", events.received().size(), 1s);  // reads what came meanwhile
        return frame_names_it();
    })) << events.received();
    EXPECT_EQ(links().find("\npw-play:output_FL\n  |-> korvel.tap."), std::string::npos) << links();
}

// Ended by SIGTERM, korveld gives the force back as it goes; killed, it cannot, and the
// next start takes back what it left.
TEST_F(KorveldRatesOnPipeWire, NoForcedRateOutlivesKorveldWhicheverWayItEnds) {
    for (int number : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGKILL");
        play(120);
        start(false);
        ASSERT_TRUE(comes_true([&] { return pw.setting("clock.force-rate") == "44100"; }));
        daemon->signal(number);
        ASSERT_TRUE(daemon->wait_ended());
        if (number == SIGTERM) {
            EXPECT_EQ(pw.setting("clock.force-rate"), "");
            EXPECT_EQ(pw.setting("korvel.rate.owner"), "");
            player.reset();
            continue;
        }
        EXPECT_EQ(pw.setting("clock.force-rate"), "44100") << "what the killed korveld left";
        // With nothing playing, the next start asks for no rate: what it takes back is
        // the killed one's force.
        player.reset();
        ASSERT_EQ(pw.setting("clock.force-rate"), "44100");
        start(false);
        EXPECT_TRUE(comes_true([&] {
            return pw.setting("clock.force-rate").empty() && pw.setting("korvel.rate.owner").empty();
        }));
    }
}

}  // namespace
}  // namespace korvel::testing
