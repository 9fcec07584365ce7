// The real korveld on a real, private PipeWire: applications play tones through the
// server, the speakers' monitor is recorded, and the recording must carry the selected
// preset's response (the cookbook peaking filter, evaluated here), once; the tones must
// come back untouched when the equaliser is switched off or korveld is killed, and the
// engine must follow the default output.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "tests/platform/pipewire/player_program.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/platform/pipewire/recording.h"
#include "tests/platform/pipewire/test_streams.h"
#include "tests/support/cookbook.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/stream_reader.h"
#include "tests/zov/korveld/thread_wakeups.h"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

constexpr double kToneDbfs = -20.0;
constexpr double kLowHz = 100.0, kBellHz = 1000.0, kBellDb = 6.0, kBellQ = 1.41;
constexpr std::uint64_t kClickPeriod = 24000;

// The bell's response at the graph rate.
double cookbook_peak_db(double f_hz) { return testing::cookbook_peak_db(kBellHz, kBellDb, kBellQ, f_hz, kGraphRateHz); }

// The levels of the two tones over the last window recorded.
struct Levels {
    double low = -200, bell = -200;
};
Levels levels_at(const Recorder& r, std::size_t first) { return {tone_dbfs(r, first, kLowHz), tone_dbfs(r, first, kBellHz)}; }
Levels last_levels(const Recorder& r) { return levels_at(r, r.frames() - kWindowFrames); }

// The bell's response: 1 kHz against 100 Hz as the cookbook says, and each tone at the
// level the application plays it with the bell's gain (heard once, not also directly).
bool equalised(const Levels& l) {
    return std::abs((l.bell - l.low) - (cookbook_peak_db(kBellHz) - cookbook_peak_db(kLowHz))) < 0.1 &&
           std::abs(l.low - (kToneDbfs + cookbook_peak_db(kLowHz))) < 0.1 &&
           std::abs(l.bell - (kToneDbfs + cookbook_peak_db(kBellHz))) < 0.1;
}
bool untouched(const Levels& l) { return std::abs(l.low - kToneDbfs) < 0.1 && std::abs(l.bell - kToneDbfs) < 0.1; }

std::ostream& operator<<(std::ostream& out, const Levels& l) {
    return out << l.low << " dBFS at 100 Hz, " << l.bell << " dBFS at 1 kHz";
}

// How long after frame `since` the recording came to hold `heard` for good (to the last
// window recorded, in steps of 10 ms), in seconds of recording; none when the last
// window does not hold it.
std::optional<double> heard_after(const Recorder& r, std::size_t since, const std::function<bool(const Levels&)>& heard) {
    const std::size_t end = r.frames();
    if (end < since + kWindowFrames || !heard(levels_at(r, end - kWindowFrames))) return std::nullopt;
    std::size_t from = end - kWindowFrames;
    while (from >= since + 480 && heard(levels_at(r, from - 480))) from -= 480;
    return static_cast<double>(from + kWindowFrames - since) / kGraphRateHz;
}

// The first frame from `since` on at which either tone sounds in the recording.
std::size_t first_sound(const Recorder& r, std::size_t since) {
    while (since + kWindowFrames < r.frames() && levels_at(r, since).low < -60 && levels_at(r, since).bell < -60)
        since += 480;
    return since;
}

// Graph positions (modulo the click period) of the clicks in the last second.
std::vector<std::uint64_t> click_phases(const Recorder& r) {
    std::vector<std::uint64_t> out;
    const std::size_t end = r.frames();
    for (std::size_t i = end - static_cast<std::size_t>(kGraphRateHz); i < end; ++i)
        if (std::abs(r.sample(i)) > 0.5f) out.push_back(r.position(i) % kClickPeriod);
    return out;
}

class KorveldOnPipeWire : public ::testing::Test {
protected:
    void SetUp() override {
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        ASSERT_TRUE(pw.ready()) << pw.why();
    }

    // Starts korveld on the private PipeWire with `selected` the preset, and waits until
    // its engine runs on `output`.
    // Switched off (`enabled` false), it waits only for korveld to listen.
    void start(const std::string& selected, const std::string& output = kSpeakers, bool enabled = true) {
        data_ = dir_.path() / "data";
        std::filesystem::create_directories(data_);
        const json::Value band{{"type", 0},         {"bypass", false},  {"frequency", kBellHz},
                               {"gain", kBellDb},   {"bandwidth", 1.0}, {"q", kBellQ}};
        json::Value store{
            {"enabled", enabled},
            {"selected", selected},
            {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
            {"plugins", {{"limiter", {{"enabled", true}, {"extra_loudness_db", 0.0}}}}},
            {"presets", json::Value::array({{{"id", "flat"}, {"name", "Flat"}, {"auto_preamp", false}, {"global", 0.0},
                                             {"bands", json::Value::array()}},
                                            {{"id", "bell"}, {"name", "Bell"}, {"auto_preamp", false}, {"global", 0.0},
                                             {"bands", json::Value::array({band})}}})}};
        std::ofstream(data_ / "zov.json") << json::write(store);
        daemon_ = DaemonProcess::start({"--port", "0", "--data", data_.string()}, {{"KORVEL_AUDIO", "pipewire"}});
        ASSERT_TRUE(daemon_ && daemon_->wait_listening()) << (daemon_ ? daemon_->not_listening() : "");
        http_ = std::make_unique<HttpConnection>(daemon_->port());
        if (!enabled) return;
        ASSERT_TRUE(runs_on(output)) << daemon_->stderr_text();
        EXPECT_NE(daemon_->stderr_text().find("zov: playing through PipeWire"), std::string::npos);
    }

    bool runs_on(const std::string& output) {
        return comes_true([&] {
            auto reply = http_->exchange("GET", "/state");
            if (!reply || reply->status != 200) return false;
            const json::Value status = json::parse(reply->body)["status"];
            return status["running"] == true && status["output_device"] == output;
        });
    }

    void post(const std::string& target, const std::string& body) {
        auto reply = http_->exchange("POST", target, kJson, body);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << reply->body;
    }

    // Whether a stream of the node `name` plays into one of korvel's taps.
    bool tapped(const std::string& name) {
        const std::string links = pw.run("pw-link -l");
        const auto at = links.find(name + ":output_FL\n");
        const std::string linked = "  |-> korvel.tap.";
        return at != std::string::npos && links.compare(links.find('\n', at) + 1, linked.size(), linked) == 0;
    }

    // The graph as pw-dump shows it. A dump taken while nodes come and go can come out
    // cut short or empty; it is taken again, and an empty graph stands for one that
    // never parsed, so that a caller's wait simply goes round once more.
    nlohmann::json graph() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            nlohmann::json dump = nlohmann::json::parse(pw.run("pw-dump 2>/dev/null"), nullptr, false);
            if (dump.is_array()) return dump;
        }
        return nlohmann::json::array();
    }
    // The frames korvel delays the sound by, as it tells the graph: the latency its tap
    // sinks' ports carry downstream (the test speakers add none); none while it tells none.
    std::optional<std::int64_t> look_ahead() {
        const nlohmann::json dump = graph();
        std::set<std::int64_t> taps, told;
        for (const auto& o : dump)
            if (o.value("type", "").find("Interface:Node") != std::string::npos &&
                o["info"]["props"].value("node.name", "").rfind("korvel.tap.", 0) == 0)
                taps.insert(o.value("id", -1));
        for (const auto& o : dump) {
            if (o.value("type", "").find("Interface:Port") == std::string::npos) continue;
            const auto& props = o["info"]["props"];
            if (!taps.count(props.value("node.id", -1)) || props.value("port.direction", "") != "in") continue;
            for (const auto& l : o["info"]["params"].value("Latency", nlohmann::json::array()))
                if (l.value("direction", "") == "Input") told.insert(l.value("minRate", 0));
        }
        if (told.size() != 1 || *told.begin() == 0) return std::nullopt;
        return *told.begin();
    }
    // The state of each node ("running", "idle", "suspended"), by name.
    std::map<std::string, std::string> node_states() {
        std::map<std::string, std::string> out;
        for (const auto& o : graph())
            if (o.value("type", "").find("Interface:Node") != std::string::npos)
                out[o["info"]["props"].value("node.name", "")] = o["info"].value("state", "");
        return out;
    }
    // The speakers are suspended and no node of korvel's runs.
    bool graph_rests() {
        const auto states = node_states();
        return states.count(kSpeakers) && states.at(kSpeakers) == "suspended" &&
               std::all_of(states.begin(), states.end(), [](const auto& s) {
                   return s.first.rfind("korvel.", 0) != 0 || s.second != "running";
               });
    }
    // The tap sinks' names in the graph now.
    std::set<std::string> tap_names() {
        std::set<std::string> out;
        for (const auto& [name, state] : node_states())
            if (name.rfind("korvel.tap.", 0) == 0) out.insert(name);
        return out;
    }
    // The korvel tap sinks the default metadata routes a stream to.
    std::set<std::string> routed_to_taps() {
        std::set<std::string> out;
        const std::string meta = pw.run("pw-metadata -n default 2>/dev/null");
        const std::regex target("key:'target\\.(object|node)' value:'([^']*)'");
        for (auto it = std::sregex_iterator(meta.begin(), meta.end(), target); it != std::sregex_iterator(); ++it)
            if ((*it)[2].str().rfind("korvel.tap.", 0) == 0) out.insert((*it)[2].str());
        return out;
    }
    // The distinct korvel tap sinks the session manager keeps in its saved stream state.
    std::set<std::string> remembered_taps() {
        std::set<std::string> out;
        std::ifstream file(pw.folder() / "state/wireplumber/restore-stream");
        const std::regex tap("korvel\\.tap\\.[^:;]+");
        for (std::string line; std::getline(file, line);)
            for (auto it = std::sregex_iterator(line.begin(), line.end(), tap); it != std::sregex_iterator(); ++it)
                out.insert(it->str());
        return out;
    }

    PrivatePipeWire pw;
    TempFolder dir_;
    std::filesystem::path data_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::unique_ptr<HttpConnection> http_;
};

TEST_F(KorveldOnPipeWire, TheSpeakersPlayTheSelectedBellOnceAndTheUntouchedTonesWhenSwitchedOff) {
    Recorder recorder(kSpeakers);
    std::uint64_t direct_phase = 0;
    std::uint32_t quantum = 0;
    {
        // The latency korvel adds: a click every half second, heard directly, then
        // through the bell (whose impulse response peaks at once).
        Player clicks({}, kClickPeriod, "test.clicks");
        std::vector<std::uint64_t> direct;
        ASSERT_TRUE(comes_true([&] {
            direct = recorder.frames() > kGraphRateHz ? click_phases(recorder) : std::vector<std::uint64_t>{};
            return direct.size() == 2 && direct[0] == direct[1];
        }));
        direct_phase = direct[0];
        start("bell");
        ASSERT_TRUE(comes_true([&] { return tapped("test.clicks"); })) << pw.run("pw-link -l");
        // The clicks are read from the recording's last second: one whole second (and a
        // fifth more, for the switch itself) recorded since the tap, however late the
        // recording runs.
        const std::size_t tapped_at = recorder.frames();
        ASSERT_TRUE(comes_true([&] { return static_cast<double>(recorder.frames() - tapped_at) >= kGraphRateHz * 6 / 5; }));
        // Each click heard once, every half second.
        std::vector<std::uint64_t> phases;
        ASSERT_TRUE(comes_true([&] {
            phases = click_phases(recorder);
            return phases.size() == 2 && phases[0] == phases[1];
        })) << phases.size() << " clicks in a second";
        quantum = recorder.quantum();
        const std::uint64_t added = (phases[0] + kClickPeriod - direct_phase) % kClickPeriod;
        std::cout << "korvel adds " << added << " frames: " << static_cast<double>(added) / quantum << " quanta of "
                  << quantum << " frames, " << static_cast<double>(added) * 1000 / kGraphRateHz << " ms\n";
        RecordProperty("added_latency_frames", static_cast<int>(added));
        RecordProperty("quantum_frames", static_cast<int>(quantum));
        // The graph is told what korvel adds.
        std::optional<std::int64_t> told;
        ASSERT_TRUE(comes_true([&] { return (told = look_ahead()).has_value(); })) << pw.run("pw-dump");
        EXPECT_EQ(*told, static_cast<std::int64_t>(added));
    }

    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    post("/presets/select", R"({"id":"flat"})");
    ASSERT_TRUE(comes_true([&] { return untouched(last_levels(recorder)); })) << last_levels(recorder);

    // The bell's response, at the level the application plays: heard once, not also
    // directly, within a second of the selection, and again of the switch turned on.
    const double moved = cookbook_peak_db(kBellHz) - cookbook_peak_db(kLowHz);
    for (const auto& [target, body] : {std::pair{"/presets/select", R"({"id":"bell"})"}, {"/enabled", R"({"enabled":true})"}}) {
        SCOPED_TRACE(target);
        const std::size_t asked = recorder.frames();
        const Levels before = last_levels(recorder);
        post(target, body);
        ASSERT_TRUE(comes_true([&] { return mostly(recorder, [&](std::size_t w) { return equalised(levels_at(recorder, w)); }); }))
            << last_levels(recorder);
        const std::optional<double> after = heard_after(recorder, asked, equalised);
        ASSERT_TRUE(after) << last_levels(recorder);
        const Levels now = last_levels(recorder);
        std::cout << "the bell was heard " << *after << " s of recording after " << target << "; the 1 kHz/100 Hz difference moved by "
                  << (now.bell - now.low) - (before.bell - before.low) << " dB\n";
        EXPECT_LE(*after, 1.0);
        EXPECT_NEAR((now.bell - now.low) - (before.bell - before.low), moved, 0.1);

        post("/enabled", R"({"enabled":false})");
        ASSERT_TRUE(comes_true([&] { return mostly(recorder, [&](std::size_t w) { return untouched(levels_at(recorder, w)); }); }))
            << last_levels(recorder);
    }
}

TEST_F(KorveldOnPipeWire, KillingKorveldGivesTheTonesBackAtOnceAndLeavesNoNode) {
    Recorder recorder(kSpeakers);
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    ASSERT_TRUE(comes_true([&] { return equalised(last_levels(recorder)); })) << last_levels(recorder);

    const std::size_t killed_at = recorder.frames();
    daemon_->signal(SIGKILL);
    ASSERT_TRUE(daemon_->wait_ended());
    ASSERT_TRUE(comes_true([&] { return untouched(last_levels(recorder)); })) << last_levels(recorder);
    // Measured on the recording: the first window after the kill that holds the tones
    // as the application plays them.
    std::size_t back = killed_at;
    while (back + kWindowFrames < recorder.frames() && !untouched(levels_at(recorder, back))) back += 480;
    const double gap_s = static_cast<double>(back + kWindowFrames - killed_at) / kGraphRateHz;
    std::cout << "the tones were back " << gap_s << " s of recording after the kill\n";
    EXPECT_LT(gap_s, 1.0);
    // No tap, filter, link or client of korveld's is left.
    ASSERT_TRUE(comes_true([&] {
        const std::string objects = pw.run("pw-cli ls");
        return objects.find("korvel.") == std::string::npos && objects.find("\"korveld\"") == std::string::npos;
    })) << pw.run("pw-cli ls");

    // Started again, korveld takes the tones over once more (past what its killed
    // predecessor left in the metadata).
    start("bell");
    ASSERT_TRUE(comes_true([&] { return equalised(last_levels(recorder)); })) << last_levels(recorder);
}

TEST_F(KorveldOnPipeWire, TheEngineFollowsANewDefaultSinkAndComesBackWhenItGoes) {
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    {
        VirtualSink second("test.second", "Second Sink");
        Recorder recorder("test.second");
        ASSERT_TRUE(comes_true([&] { return pw.run("pw-cli ls Node").find("test.second") != std::string::npos; }));
        pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"test.second\" }' Spa:String:JSON");
        ASSERT_TRUE(runs_on("test.second")) << daemon_->stderr_text();
        ASSERT_TRUE(comes_true([&] { return recorder.frames() > kWindowFrames && equalised(last_levels(recorder)); }))
            << last_levels(recorder);
        // Within a second of the tones first sounding on the new output.
        const std::size_t sounded = first_sound(recorder, 0);
        const std::optional<double> after = heard_after(recorder, sounded, equalised);
        ASSERT_TRUE(after) << last_levels(recorder);
        std::cout << "the bell was heard " << *after << " s of recording after the tones first sounded on the new output\n";
        EXPECT_LE(*after, 1.0);
    }
    ASSERT_TRUE(runs_on(kSpeakers)) << daemon_->stderr_text();
    Recorder speakers(kSpeakers);
    ASSERT_TRUE(comes_true([&] { return speakers.frames() > kWindowFrames && equalised(last_levels(speakers)); }))
        << last_levels(speakers) << "\n" << pw.run("pw-link -l; pw-metadata -n default; pw-cli ls Node | grep -E \"node.name| id \"; pw-cli ls Port | grep -c port") << daemon_->stderr_text();
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

TEST_F(KorveldOnPipeWire, AfterPipeWireRestartsTheEngineTakesTheApplicationsOverAgain) {
    start("bell");
    ASSERT_TRUE(pw.restart_server());
    ASSERT_TRUE(comes_true([&] {
        return pw.run("pw-metadata -n default 0 default.audio.sink 2>/dev/null").find(kSpeakers) != std::string::npos;
    }));
    // The applications' connections went with the server; they come back as new streams.
    Recorder recorder(kSpeakers);
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    ASSERT_TRUE(runs_on(kSpeakers)) << daemon_->stderr_text();
    ASSERT_TRUE(comes_true([&] { return mostly(recorder, [&](std::size_t w) { return equalised(levels_at(recorder, w)); }); }))
        << last_levels(recorder) << "\n" << daemon_->stderr_text();
    // Within a second of the tones first sounding again.
    const std::optional<double> after = heard_after(recorder, first_sound(recorder, 0), equalised);
    ASSERT_TRUE(after) << last_levels(recorder);
    std::cout << "the bell was heard " << *after << " s of recording after the tones first sounded again\n";
    EXPECT_LE(*after, 1.0);
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

// Where no PipeWire answers: the simulated world unless PipeWire is asked for by name.
TEST(KorveldWorld, WithoutAServerKorveldPlaysInTheSimulatedWorldUnlessToldOtherwise) {
    struct Case {
        std::optional<std::string> audio;
        bool starts;
        std::string line;
    };
    const Case cases[] = {
        {std::nullopt, true, "zov: playing through the simulated world"},
        {"simulated", true, "zov: playing through the simulated world"},
        {"pipewire", false, "zov: cannot play through PipeWire: no PipeWire server answers"},
        {"alsa", false, "zov: KORVEL_AUDIO must be \"simulated\" or \"pipewire\", not \"alsa\""},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        std::filesystem::create_directories(dir.path() / "run");
        auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                           {{"KORVEL_AUDIO", c.audio},
                                            {"KORVEL_AUDIO_WORLD", std::nullopt},
                                            {"PIPEWIRE_REMOTE", std::nullopt},
                                            {"XDG_RUNTIME_DIR", (dir.path() / "run").string()}});
        ASSERT_TRUE(daemon);
        if (c.starts) {
            EXPECT_TRUE(daemon->wait_listening()) << daemon->not_listening();
            daemon->signal(SIGTERM);
        }
        auto ended = daemon->wait_ended();
        ASSERT_TRUE(ended && ended->exited);
        EXPECT_EQ(ended->status, c.starts ? 0 : 1) << c.audio.value_or("(unset)");
        EXPECT_NE(daemon->stderr_text().find(c.line), std::string::npos) << daemon->stderr_text();
    }
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

TEST_F(KorveldOnPipeWire, WithNothingPlayingTheGraphSuspendsAndWakesForTheNextPlayer) {
    start("bell");
    // The speakers and every node of korvel's come to rest.
    ASSERT_TRUE(comes_true([&] { return graph_rests(); })) << pw.run("pw-dump | grep -E '\"(node.name|state)\"'");
    // The engine's audio watch rests with the graph: only the supervisor's pass,
    // every 5 s, wakes it (it looked four times a second before). Only the times it
    // went to sleep itself count: a busy machine also takes it off its processor.
    const auto watch_wakes = [&] {
        long total = 0;
        for (const auto& [thread, count] : context_switches(daemon_->pid(), Switches::own))
            if (thread.rfind("korvel-audiowch ", 0) == 0) total += count;
        return total;
    };
    long woke = 0;
    EXPECT_TRUE(comes_true([&] {
        const long before = watch_wakes();
        std::this_thread::sleep_for(3s);
        return (woke = watch_wakes() - before) < 4;
    })) << "the audio watch woke " << woke << " times in 3 s";
    // A player that starts then is heard through the bell.
    Recorder recorder(kSpeakers);
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    ASSERT_TRUE(comes_true([&] { return mostly(recorder, [&](std::size_t w) { return equalised(levels_at(recorder, w)); }); }))
        << last_levels(recorder);
    // While it plays steadily the watch looks about once a second: for the health
    // report, and to see a stall a second after the output's last call.
    EXPECT_TRUE(comes_true([&] {
        const long before = watch_wakes();
        std::this_thread::sleep_for(4s);
        return (woke = watch_wakes() - before) <= 8;
    })) << "the audio watch woke " << woke << " times in 4 s while a player played";
}

// The bands of the newest spectrum frame on `stream`, read on for one more for up to a
// second (a resting output's frame is not sent again); none before the first.
std::vector<double> newest_spectrum(StreamReader& stream) {
    const std::string head = "event: spectrum\ndata: ";
    stream.wait_for(head, stream.received().size(), 1s);
    const std::string& text = stream.received();
    for (std::size_t at = text.rfind(head); at != std::string::npos && at > 0; at = text.rfind(head, at - 1)) {
        const std::size_t data = at + head.size(), end = text.find("\n\n", data);
        if (end == std::string::npos) continue;  // still coming
        const json::Value frame = json::parse(text.substr(data, end - data));
        std::vector<double> out;
        for (const auto& level : frame["db"]) out.push_back(level.get<double>());
        return out;
    }
    return {};
}

// The band of the 96 spread evenly in log frequency from 20 Hz to 20 kHz that holds `hz`.
std::size_t band_of(double hz) { return static_cast<std::size_t>(96.0 * std::log(hz / 20.0) / std::log(1000.0)); }

bool silent_spectrum(const std::vector<double>& db) {
    return !db.empty() && std::all_of(db.begin(), db.end(), [](double level) { return level < -90.0; });
}

// With the equaliser off, the panel's spectrum on a silent output needs no engine: the
// graph rests with the stream open, and the stream shows silence. A player that plays
// then, straight to the speakers (a native one and a PulseAudio one), shows in it,
// untouched on the speakers, and silence comes back when it stops.
TEST_F(KorveldOnPipeWire, WithTheEqualiserOffTheSpectrumShowsWhatPlaysAndRestsOnSilence) {
    start("flat", kSpeakers, false);
    StreamReader spectrum(daemon_->port(), "/spectrum");
    ASSERT_TRUE(spectrum.wait_for("event: spectrum\n")) << daemon_->stderr_text();
    ASSERT_TRUE(comes_true([&] { return graph_rests(); })) << pw.run("pw-dump | grep -E '\"(node.name|state)\"'");
    EXPECT_TRUE(silent_spectrum(newest_spectrum(spectrum))) << spectrum.last_wait();

    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    const std::filesystem::path tone = dir_.path() / "tone.wav";
    write_tone(tone, kBellHz, kToneDbfs, 120);
    const std::pair<const char*, std::function<PlayerProgram()>> players[] = {
        {"pw-play", [&] { return PlayerProgram::pw_play(tone); }},
        {"paplay", [&] { return PlayerProgram::paplay(tone); }},
    };
    for (const auto& [name, play] : players) {
        SCOPED_TRACE(name);
        std::vector<double> db;
        {
            Recorder recorder(kSpeakers);
            PlayerProgram player = play();
            // The tone's band stands out, near the level it plays at.
            const auto shows_tone = [&] {
                db = newest_spectrum(spectrum);
                const auto loudest = std::max_element(db.begin(), db.end());
                return loudest != db.end() && static_cast<std::size_t>(loudest - db.begin()) == band_of(kBellHz) &&
                       *loudest > kToneDbfs - 12.0;
            };
            ASSERT_TRUE(comes_true(shows_tone)) << json::write(json::Value(db)) << "\n" << daemon_->stderr_text();
            // Listening takes nothing off the speakers and adds nothing to them.
            const auto heard_db = [&] {
                return recorder.frames() > kWindowFrames ? tone_dbfs(recorder, recorder.frames() - kWindowFrames, kBellHz)
                                                         : -200.0;
            };
            EXPECT_TRUE(comes_true([&] { return std::abs(heard_db() - kToneDbfs) < 0.1; })) << heard_db() << " dBFS";
            EXPECT_TRUE(routed_to_taps().empty()) << pw.run("pw-metadata -n default");
        }
        EXPECT_TRUE(comes_true([&] { return silent_spectrum(db = newest_spectrum(spectrum)); }))
            << json::write(json::Value(db));
        EXPECT_TRUE(comes_true([&] { return graph_rests(); })) << pw.run("pw-dump | grep -E '\"(node.name|state)\"'");
    }
}

// With the equaliser on and nothing playing, the spectrum's writer sleeps once the frame
// of silence went out; a player that starts then shows in the spectrum as soon as the
// daemon learns that it plays, not at the writer's next look (which came up to 250 ms
// later, on top of the player's own start), and silence shows again when it ends.
TEST_F(KorveldOnPipeWire, WhileNothingPlaysTheSpectrumWriterSleepsAndAPlayerShowsAtOnce) {
    start("flat");
    StreamReader spectrum(daemon_->port(), "/spectrum");
    ASSERT_TRUE(spectrum.wait_for("event: spectrum\n")) << daemon_->stderr_text();
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    const std::filesystem::path tone = dir_.path() / "tone.wav";
    write_tone(tone, kBellHz, kToneDbfs, 1.5);
    const auto writer = [](const std::string& thread) { return thread == "spectrum"; };
    const std::string head = "event: spectrum\ndata: ";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string woke;
        ASSERT_TRUE(comes_true([&] { return (woke = threads_woken(daemon_->pid(), 1500ms, writer)).empty(); }))
            << "the writer kept waking: " << woke;
        EXPECT_EQ(threads_woken(daemon_->pid(), 2s, writer), "") << "the writer woke while nothing played";
        // The frames from the player's start on, each as it comes, until the tone's band
        // stands out.
        std::size_t at = spectrum.received().size();
        const auto started = std::chrono::steady_clock::now();
        PlayerProgram player = PlayerProgram::pw_play(tone);
        ASSERT_TRUE(player.started());
        std::optional<std::chrono::steady_clock::duration> shown;
        std::vector<double> db;
        while (!shown && std::chrono::steady_clock::now() - started < 10s && spectrum.wait_for("\n\n", at, 10s)) {
            const std::string& text = spectrum.received();
            const std::size_t end = text.find("\n\n", at);
            const std::string item = text.substr(at, end - at);
            at = end + 2;
            if (item.rfind(head, 0) != 0) continue;
            const json::Value frame = json::parse(item.substr(head.size()));
            db.clear();
            for (const auto& level : frame["db"]) db.push_back(level.get<double>());
            const auto loudest = std::max_element(db.begin(), db.end());
            if (loudest != db.end() && static_cast<std::size_t>(loudest - db.begin()) == band_of(kBellHz) &&
                *loudest > kToneDbfs - 12.0)
                shown = std::chrono::steady_clock::now() - started;
        }
        ASSERT_TRUE(shown) << json::write(json::Value(db)) << "\n" << spectrum.last_wait();
        EXPECT_LT(*shown, 250ms) << std::chrono::duration_cast<std::chrono::milliseconds>(*shown).count()
                                 << " ms from the player's start to the tone in the spectrum";
        // The tone plays out; silence shows again.
        ASSERT_TRUE(comes_true([&] { return silent_spectrum(db = newest_spectrum(spectrum)); }))
            << json::write(json::Value(db));
    }
}

// The taps something plays into, and the taps whose monitors are linked anywhere, as
// pw-link lists them.
std::pair<std::set<std::string>, std::set<std::string>> fed_and_monitored_taps(const std::string& links) {
    std::set<std::string> fed, monitored;
    const std::regex port("(korvel\\.tap\\.[0-9]+):(monitor|playback)_FL\n  \\|(->|<-) ([^\n]*)");
    for (auto it = std::sregex_iterator(links.begin(), links.end(), port);
         it != std::sregex_iterator(); ++it) {
        if ((*it)[2] == "monitor") monitored.insert((*it)[1]);
        if ((*it)[2] == "playback" && (*it)[3] == "<-") fed.insert((*it)[1]);
    }
    return {fed, monitored};
}

TEST_F(KorveldOnPipeWire, OnlyTheTapsSomethingPlaysIntoTakePartInTheCycle) {
    std::optional<Player> tones;
    tones.emplace(std::vector<Tone>{{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    ASSERT_TRUE(comes_true([&] { return tapped("test.tones"); })) << pw.run("pw-link -l");
    // Every tap stands ready, the player's row among them; only the player's runs, and it
    // hands its sound over inside korveld: no tap's monitor is linked.
    std::string links;
    ASSERT_TRUE(comes_true([&] {
        links = pw.run("pw-link -l");
        const auto [fed, monitored] = fed_and_monitored_taps(links);
        return fed.size() == 1 && monitored.empty();
    })) << links;
    EXPECT_GT(tap_names().size(), 1u);
    std::map<std::string, std::string> states;
    EXPECT_TRUE(comes_true([&] {
        states = node_states();
        return std::all_of(states.begin(), states.end(), [&](const auto& s) {
            const bool fed = links.find(s.first + ":playback_FL\n  |<-") != std::string::npos;
            return s.first.rfind("korvel.tap.", 0) != 0 || (s.second == "running") == fed;
        });
    })) << links << pw.run("pw-dump | grep -E '\"(node.name|state)\"'");
    // The player gone, no tap runs; the next one is heard through the bell.
    tones.reset();
    EXPECT_TRUE(comes_true([&] {
        states = node_states();
        return std::none_of(states.begin(), states.end(), [](const auto& s) {
            return s.first.rfind("korvel.tap.", 0) == 0 && s.second == "running";
        });
    })) << pw.run("pw-dump | grep -E '\"(node.name|state)\"'");
    Recorder recorder(kSpeakers);
    tones.emplace(std::vector<Tone>{{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    EXPECT_TRUE(comes_true([&] { return mostly(recorder, [&](std::size_t w) { return equalised(levels_at(recorder, w)); }); }))
        << last_levels(recorder);
}

TEST_F(KorveldOnPipeWire, TwoAppsPlayIntoTwoTapsAndWhenOneIsKilledTheOtherPlaysOnWithoutAGap) {
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    // 100 Hz: one whole period in every 10 ms window, and the 1 kHz of the other app none.
    constexpr std::size_t kShort = 480;
    write_tone(dir_.path() / "low.wav", kLowHz, kToneDbfs, 120);
    write_tone(dir_.path() / "high.wav", kBellHz, kToneDbfs, 120);
    start("flat");
    Recorder recorder(kSpeakers);
    PlayerProgram low = PlayerProgram::pw_play(dir_.path() / "low.wav");
    // Another program, another app: a tap of its own.
    std::optional<PlayerProgram> high(PlayerProgram::paplay(dir_.path() / "high.wav"));
    ASSERT_TRUE(low.started() && high->started());
    ASSERT_TRUE(comes_true([&] { return fed_and_monitored_taps(pw.run("pw-link -l")).first.size() == 2; }))
        << pw.run("pw-link -l");
    const auto heard = [&](double hz) {
        return recorder.frames() > kWindowFrames ? tone_dbfs(recorder, recorder.frames() - kWindowFrames, hz) : -200.0;
    };
    ASSERT_TRUE(comes_true([&] { return std::abs(heard(kLowHz) - kToneDbfs) < 1 && std::abs(heard(kBellHz) - kToneDbfs) < 1; }))
        << heard(kLowHz) << " and " << heard(kBellHz) << " dBFS";
    // Killed, the second app's tap drops out of the cycle with no word to korvel first.
    const std::size_t killed_at = recorder.frames();
    high.reset();
    ASSERT_TRUE(comes_true([&] { return fed_and_monitored_taps(pw.run("pw-link -l")).first.size() == 1; }))
        << pw.run("pw-link -l");
    ASSERT_TRUE(comes_true([&] { return heard(kBellHz) < kToneDbfs - 40; })) << heard(kBellHz) << " dBFS";
    const std::size_t until = recorder.frames() + static_cast<std::size_t>(kGraphRateHz);
    ASSERT_TRUE(comes_true([&] { return recorder.frames() >= until; }));
    // Every 10 ms from just before the kill to a second after the other app was gone.
    const std::size_t from = killed_at > kShort * 10 ? killed_at - kShort * 10 : 0;
    for (std::size_t first = from; first + kShort <= until; first += kShort) {
        const double db = tone_dbfs(recorder, first, kLowHz, kShort);
        ASSERT_NEAR(db, kToneDbfs, 1.0) << "at " << (static_cast<double>(first) - static_cast<double>(killed_at)) / kGraphRateHz
                                        << " s after the kill";
    }
}

TEST_F(KorveldOnPipeWire, NoRouteToAGoneTapOutlivesKorveldAndTheTapNamesStayTheSameAtEveryStart) {
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    ASSERT_TRUE(comes_true([&] { return tapped("test.tones"); })) << pw.run("pw-link -l");
    const std::set<std::string> first = tap_names();
    ASSERT_FALSE(first.empty());

    // Ended as asked: the routes go with it.
    ASSERT_TRUE(daemon_->stop());
    ASSERT_TRUE(comes_true([&] { return routed_to_taps().empty(); })) << pw.run("pw-metadata -n default");

    // Killed, it cannot take its routes back itself: what it left behind to do so does,
    // for a PulseAudio player too, with no korveld running; the next start makes the same
    // taps.
    std::optional<PlayerProgram> paplay;
    if (!PlayerProgram::missing()) {
        write_tone(dir_.path() / "tone.wav", 300.0, kToneDbfs, 120);
        paplay.emplace(PlayerProgram::paplay(dir_.path() / "tone.wav"));
    }
    start("bell");
    ASSERT_TRUE(comes_true([&] { return tapped("test.tones") && (!paplay || tapped("paplay")); })) << pw.run("pw-link -l");
    EXPECT_EQ(tap_names(), first);
    ASSERT_FALSE(routed_to_taps().empty());
    daemon_->signal(SIGKILL);
    ASSERT_TRUE(daemon_->wait_ended());
    ASSERT_TRUE(comes_true([&] { return tap_names().empty(); }));
    EXPECT_TRUE(comes_true([&] { return routed_to_taps().empty(); })) << pw.run("pw-metadata -n default");
    start("bell", kSpeakers, false);
    ASSERT_TRUE(comes_true([&] { return routed_to_taps().empty(); })) << pw.run("pw-metadata -n default");
    post("/enabled", R"({"enabled":true})");
    ASSERT_TRUE(comes_true([&] { return tapped("test.tones"); })) << pw.run("pw-link -l");
    EXPECT_EQ(tap_names(), first);
    // What the session manager saved names no more taps than korvel holds at once.
    ASSERT_TRUE(comes_true([&] { return !remembered_taps().empty(); }));
    for (const std::string& name : remembered_taps()) EXPECT_TRUE(first.count(name)) << name;
}

// What a killed korveld left in the metadata is gone once the next one runs, also for a
// player that started in between (the session manager gives it the route it saved): every
// route to a tap then names one that is there.
TEST_F(KorveldOnPipeWire, AfterAKillAndTheNextStartNoStreamNamesAMissingTap) {
    auto first = std::make_unique<Player>(std::vector<Tone>{{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    ASSERT_TRUE(comes_true([&] { return tapped("test.tones"); })) << pw.run("pw-link -l");
    daemon_->signal(SIGKILL);
    ASSERT_TRUE(daemon_->wait_ended());
    ASSERT_TRUE(comes_true([&] { return tap_names().empty(); }));
    Player second({{kLowHz, kToneDbfs}}, 0, "test.second.tones");
    start("bell");
    ASSERT_TRUE(comes_true([&] { return tapped("test.tones") && tapped("test.second.tones"); })) << pw.run("pw-link -l");
    const auto missing = [&] {
        std::set<std::string> out;
        const std::set<std::string> routed = routed_to_taps(), there = tap_names();
        std::set_difference(routed.begin(), routed.end(), there.begin(), there.end(), std::inserter(out, out.end()));
        return out;
    };
    EXPECT_TRUE(comes_true([&] { return missing().empty(); })) << ::testing::PrintToString(missing()) << "\n"
                                                                 << pw.run("pw-metadata -n default");
    // A player that goes takes its route with it; what is left still names taps that are there.
    first.reset();
    EXPECT_TRUE(comes_true([&] { return !tapped("test.tones") && missing().empty(); }))
        << ::testing::PrintToString(missing());
}

// An output that comes and goes while music plays (headphones the user chose, plugged in
// and out) is followed every time: the engine plays on it once the session manager makes
// it the default, and back on the speakers once it goes.
TEST_F(KorveldOnPipeWire, AnOutputThatComesAndGoesFiftyTimesWhileMusicPlaysIsFollowedEveryTime) {
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"test.second\" }' Spa:String:JSON");
    int followed = 0;
    std::string missed;
    for (int round = 0; round < 50; ++round) {
        bool on_it = false;
        {
            VirtualSink second("test.second", "Second Sink");
            on_it = runs_on("test.second");
        }
        const bool back = runs_on(kSpeakers);
        if (on_it && back) ++followed;
        else missed += "round " + std::to_string(round) + (on_it ? ": not back on the speakers\n" : ": not on the new output\n");
    }
    std::cout << "followed " << followed << " of 50\n";
    EXPECT_EQ(followed, 50) << missed << daemon_->stderr_text();
}

// The longest silence, in milliseconds, heard from `from_ns` to `to_ns` (monotonic time)
// on any of `recorders`: the longest stretch in which none of them holds a sample above
// -54 dBFS. A tone's own zero crossings last a small fraction of a millisecond.
double longest_silence_ms(const std::vector<const Recorder*>& recorders, std::uint64_t from_ns, std::uint64_t to_ns) {
    std::vector<std::uint64_t> sounding{from_ns, to_ns};
    for (const Recorder* r : recorders)
        for (std::size_t i = 0, n = r->frames(); i < n; ++i)
            if (std::abs(r->sample(i)) > 0.002f) {
                const std::uint64_t t = r->time_ns(i);
                if (t > from_ns && t < to_ns) sounding.push_back(t);
            }
    std::sort(sounding.begin(), sounding.end());
    std::uint64_t longest = 0;
    for (std::size_t i = 1; i < sounding.size(); ++i) longest = std::max(longest, sounding[i] - sounding[i - 1]);
    return static_cast<double>(longest) / 1e6;
}

std::uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Whether the recording begins with 10 ms of silence.
bool silent_start(const Recorder& r) {
    if (r.frames() < 480) return false;
    for (std::size_t i = 0; i < 480; ++i)
        if (std::abs(r.sample(i)) > 0.002f) return false;
    return true;
}

// Whether the recording has held sound for the last `seconds`.
bool sounds_for(const Recorder& r, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * kGraphRateHz);
    if (r.frames() < frames) return false;
    return tone_dbfs(r, r.frames() - kWindowFrames, kLowHz) > kToneDbfs - 3 &&
           tone_dbfs(r, r.frames() - frames, kLowHz) > kToneDbfs - 3;
}

// What a listener hears when an output appears while music plays and goes again: the
// sound moves from the speakers to it and back with a silence no longer than the
// server's own move of a stream (measured here first, without korveld) and the engine's
// hand-off to the new output (its fade out, the new engine's start and its fade in, a
// few of the graph's cycles). The streams stay in korvel's taps throughout, and the
// sound of an output that went is on the next as soon as the server names it.
TEST_F(KorveldOnPipeWire, AnOutputAppearingOrGoingWhileMusicPlaysCostsNoMoreSilenceThanTheServersOwnMove) {
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    write_tone(dir_.path() / "tone.wav", kLowHz, kToneDbfs, 110);
    PlayerProgram player = PlayerProgram::pw_play(dir_.path() / "tone.wav");
    ASSERT_TRUE(player.started());
    Recorder speakers(kSpeakers);
    ASSERT_TRUE(comes_true([&] { return sounds_for(speakers, 0.3); })) << pw.run("pw-link -l");
    pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"test.second\" }' Spa:String:JSON");
    // One round: the output appears (becoming the default, as the one the user chose) and
    // goes; the silence of each move, or none when the round could not be heard whole.
    struct Round {
        double appearing = -1, going = -1;
    };
    auto round = [&](const std::function<bool(const std::string&)>& on) {
        Round out;
        const std::uint64_t appears = monotonic_ns();
        auto second = std::make_unique<VirtualSink>("test.second", "Second Sink");
        // Recorded until the round ends, past the sink's going.
        Recorder heard("test.second");
        if (!on("test.second") || !comes_true([&] { return sounds_for(heard, 0.5); }, 5s)) return out;
        // Heard whole only when the recording of the new output began before the sound
        // reached it.
        if (silent_start(heard)) out.appearing = longest_silence_ms({&speakers, &heard}, appears, monotonic_ns() - 100'000'000u);
        const std::uint64_t goes = monotonic_ns();
        second.reset();
        if (!on(kSpeakers) || !comes_true([&] { return sounds_for(speakers, 0.5); }, 5s)) return out;
        out.going = longest_silence_ms({&speakers, &heard}, goes, monotonic_ns() - 100'000'000u);
        return out;
    };
    // The longest of each over `rounds` rounds heard whole (none when no round was).
    auto worst = [&](const std::function<bool(const std::string&)>& on, int rounds) {
        Round w;
        for (int k = 0; k < rounds; ++k) {
            const Round r = round(on);
            std::cout << "round " << k << ": " << r.appearing << " ms appearing, " << r.going << " ms going\n";
            w.appearing = std::max(w.appearing, r.appearing);
            w.going = std::max(w.going, r.going);
        }
        return w;
    };
    // The server's own: the player's stream moved by the session manager alone.
    const Round own = worst([&](const std::string& sink) {
        return comes_true([&] { return pw.run("pw-link -l").find("pw-play:output_FL\n  |-> " + sink + ":") != std::string::npos; });
    }, 3);
    std::cout << "without korveld: " << own.appearing << " ms appearing, " << own.going << " ms going\n";
    start("bell");
    ASSERT_TRUE(comes_true([&] { return sounds_for(speakers, 0.5); }));
    const Round ours = worst([&](const std::string& sink) { return runs_on(sink); }, 5);
    std::cout << "with korveld: " << ours.appearing << " ms appearing, " << ours.going << " ms going\n";
    // Heard whole at least once each way.
    ASSERT_GE(own.appearing, 0);
    ASSERT_GE(own.going, 0);
    ASSERT_GE(ours.appearing, 0);
    ASSERT_GE(ours.going, 0);
    EXPECT_LE(ours.appearing, own.appearing + 150) << daemon_->stderr_text();
    EXPECT_LE(ours.going, own.going + 150) << daemon_->stderr_text();
}

TEST_F(KorveldOnPipeWire, RepeatedOutputChangesLeaveTheSessionManagerRunningAndReuseTheTapNames) {
    Player tones({{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}});
    start("bell");
    std::set<std::string> first;
    ASSERT_TRUE(comes_true([&] { return !(first = tap_names()).empty(); })) << pw.run("pw-cli ls Node");
    std::set<std::string> named = first;
    VirtualSink second("test.second", "Second Sink");
    ASSERT_TRUE(comes_true([&] { return pw.run("pw-cli ls Node").find("test.second") != std::string::npos; }));
    for (int round = 0; round < 6; ++round) {
        const std::string output = round % 2 == 0 ? "test.second" : kSpeakers;
        pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"" + output + "\" }' Spa:String:JSON");
        ASSERT_TRUE(runs_on(output)) << daemon_->stderr_text();
        ASSERT_TRUE(comes_true([&] { return tapped("test.tones"); })) << pw.run("pw-link -l");
        for (const std::string& name : tap_names()) named.insert(name);
    }
    // The new taps are made before the old ones go: two sets of names at most, however
    // often the output changes.
    EXPECT_LE(named.size(), 2 * first.size()) << ::testing::PrintToString(named);
    // Past the session manager's idle timeout (5 s) after the last taps went: it never
    // times out a tap, so no timer of it outlives a tap taken down. A tap nothing plays
    // into has no links at all and the graph itself suspends it at once, as any node
    // left unlinked: only the taps in use tell.
    std::this_thread::sleep_for(6s);
    const std::string linked = pw.run("pw-link -l");
    int in_use = 0;
    for (const auto& [name, state] : node_states())
        if (name.rfind("korvel.tap.", 0) == 0 && linked.find(name + ":") != std::string::npos) {
            ++in_use;
            EXPECT_NE(state, "suspended") << name;
        }
    EXPECT_GE(in_use, 1) << linked;
    EXPECT_EQ(pw.session_manager_starts(), 1) << pw.run("tail -20 " + (pw.folder() / "wireplumber.log").string());
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

// The latency that the graph tells the output ports of the node `name`, downstream ("Input"
// as pw-dump names it), in frames; none while the ports disagree or tell none.
std::optional<std::int64_t> told_downstream(const nlohmann::json& graph, const std::string& name) {
    std::set<std::int64_t> ids, seen;
    for (const auto& o : graph)
        if (o.value("type", "").find("Interface:Node") != std::string::npos && o["info"]["props"].value("node.name", "") == name)
            ids.insert(o.value("id", -1));
    std::size_t ports = 0;
    for (const auto& o : graph) {
        if (o.value("type", "").find("Interface:Port") == std::string::npos) continue;
        const auto& props = o["info"]["props"];
        if (!ids.count(props.value("node.id", -1)) || props.value("port.direction", "") != "out") continue;
        ++ports;
        for (const auto& l : o["info"]["params"].value("Latency", nlohmann::json::array()))
            if (l.value("direction", "") == "Input") seen.insert(l.value("minRate", -1));
    }
    if (ports == 0 || seen.size() != 1) return std::nullopt;
    return *seen.begin();
}

TEST_F(KorveldOnPipeWire, APlayersPortsCarryTheLatencyKorvelAndTheOutputAddBeforeItIsHeard) {
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    write_tone(dir_.path() / "tone.wav", kLowHz, kToneDbfs, 120);
    start("bell");
    PlayerProgram player = PlayerProgram::pw_play(dir_.path() / "tone.wav");
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(comes_true([&] {
        return pw.run("pw-link -l").find("\npw-play:output_FL\n  |-> korvel.tap.") != std::string::npos;
    })) << pw.run("pw-link -l");
    // What korvel delays the sound by (the bell test hears it).
    std::optional<std::int64_t> added;
    ASSERT_TRUE(comes_true([&] { return (added = look_ahead()).has_value(); })) << pw.run("pw-dump");
    // The test speakers have no latency of their own: the player is heard after korvel's.
    ASSERT_TRUE(comes_true([&] { return told_downstream(graph(), "pw-play") == *added; }))
        << told_downstream(graph(), "pw-play").value_or(-1) << " frames, korvel adds " << *added;
    {
        // An output heard 480 frames after its inputs: the player is heard after both.
        constexpr std::int64_t kOutputFrames = 480;
        LateSink late("test.late", kOutputFrames);
        ASSERT_TRUE(comes_true([&] { return pw.run("pw-cli ls Node").find("test.late") != std::string::npos; }));
        pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"test.late\" }' Spa:String:JSON");
        ASSERT_TRUE(runs_on("test.late")) << daemon_->stderr_text();
        ASSERT_TRUE(comes_true([&] { return told_downstream(graph(), "pw-play") == *added + kOutputFrames; }))
            << told_downstream(graph(), "pw-play").value_or(-1) << " frames, korvel adds " << *added << "\n"
            << pw.run("pw-link -l");
    }
    // Back on the speakers, the output's part goes.
    ASSERT_TRUE(runs_on(kSpeakers)) << daemon_->stderr_text();
    EXPECT_TRUE(comes_true([&] { return told_downstream(graph(), "pw-play") == *added; }))
        << told_downstream(graph(), "pw-play").value_or(-1) << " frames, korvel adds " << *added;
}

}  // namespace
}  // namespace korvel::testing
