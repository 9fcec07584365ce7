#pragma once
// The real korveld on a real, private PipeWire, with the recording's levels read back
// against the cookbook peaking filter of the selected preset, evaluated here.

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
#include <sstream>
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
inline double cookbook_peak_db(double f_hz) { return testing::cookbook_peak_db(kBellHz, kBellDb, kBellQ, f_hz, kGraphRateHz); }

// The levels of the two tones over the last window recorded.
struct Levels {
    double low = -200, bell = -200;
};
inline Levels levels_at(const Recorder& r, std::size_t first) { return {tone_dbfs(r, first, kLowHz), tone_dbfs(r, first, kBellHz)}; }
inline Levels last_levels(const Recorder& r) { return levels_at(r, r.frames() - kWindowFrames); }

// The bell's response: 1 kHz against 100 Hz as the cookbook says, and each tone at the
// level the application plays it with the bell's gain (heard once, not also directly).
inline bool equalised(const Levels& l) {
    return std::abs((l.bell - l.low) - (cookbook_peak_db(kBellHz) - cookbook_peak_db(kLowHz))) < 0.1 &&
           std::abs(l.low - (kToneDbfs + cookbook_peak_db(kLowHz))) < 0.1 &&
           std::abs(l.bell - (kToneDbfs + cookbook_peak_db(kBellHz))) < 0.1;
}
inline bool untouched(const Levels& l) { return std::abs(l.low - kToneDbfs) < 0.1 && std::abs(l.bell - kToneDbfs) < 0.1; }

inline std::ostream& operator<<(std::ostream& out, const Levels& l) {
    return out << l.low << " dBFS at 100 Hz, " << l.bell << " dBFS at 1 kHz";
}

// How long after frame `since` the recording came to hold `heard` for good (to the last
// window recorded, in steps of 10 ms), in seconds of recording; none when the last
// window does not hold it.
inline std::optional<double> heard_after(const Recorder& r, std::size_t since, const std::function<bool(const Levels&)>& heard) {
    const std::size_t end = r.frames();
    if (end < since + kWindowFrames || !heard(levels_at(r, end - kWindowFrames))) return std::nullopt;
    std::size_t from = end - kWindowFrames;
    while (from >= since + 480 && heard(levels_at(r, from - 480))) from -= 480;
    return static_cast<double>(from + kWindowFrames - since) / kGraphRateHz;
}

// The first frame from `since` on at which either tone sounds in the recording.
inline std::size_t first_sound(const Recorder& r, std::size_t since) {
    while (since + kWindowFrames < r.frames() && levels_at(r, since).low < -60 && levels_at(r, since).bell < -60)
        since += 480;
    return since;
}

// Graph positions (modulo the click period) of the clicks in the last second.
inline std::vector<std::uint64_t> click_phases(const Recorder& r) {
    std::vector<std::uint64_t> out;
    const std::size_t end = r.frames();
    for (std::size_t i = end - static_cast<std::size_t>(kGraphRateHz); i < end; ++i)
        if (std::abs(r.sample(i)) > 0.5f) out.push_back(r.position(i) % kClickPeriod);
    return out;
}

class KorveldOnPipeWire : public ::testing::Test {
protected:
    KorveldOnPipeWire() = default;
    // `speakers`: more properties of the speakers' node.
    explicit KorveldOnPipeWire(const std::string& speakers) : pw({}, speakers) {}

    void SetUp() override {
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        ASSERT_TRUE(pw.ready()) << pw.why();
    }

    // Starts korveld on the private PipeWire with `selected` the preset, and waits until
    // its engine runs on `output`.
    // Switched off (`enabled` false), it waits only for korveld to listen. `outputs`:
    // what the user told of the outputs ("zov.outputs"), when anything; `await` false: it
    // waits for korveld to listen only.
    void start(const std::string& selected, const std::string& output = kSpeakers, bool enabled = true,
               const json::Value& outputs = json::Value(), bool await = true) {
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
        if (!outputs.is_null()) store["plugins"]["zov.outputs"] = outputs;
        std::ofstream(data_ / "zov.json") << json::write(store);
        daemon_ = DaemonProcess::start({"--port", "0", "--data", data_.string()}, {{"KORVEL_AUDIO", "pipewire"}});
        ASSERT_TRUE(daemon_ && daemon_->wait_listening()) << (daemon_ ? daemon_->not_listening() : "");
        http_ = std::make_unique<HttpConnection>(daemon_->port());
        if (!enabled || !await) return;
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

    // Why korveld may not be on `output`, for a failure to show which side missed: what
    // the session manager holds as the default output (and was asked for), whether the
    // server has such a sink, what korveld logged of default-output changes and its status.
    std::string why_not_on(const std::string& output) {
        std::string said;
        std::istringstream lines(daemon_->stderr_text());
        for (std::string line; std::getline(lines, line);)
            if (line.find("default output") != std::string::npos) said += "  " + line + "\n";
        return "the session manager's default output:\n" + pw.run("pw-metadata -n default 0 2>/dev/null") +
               "a sink named " + output + " on the server: " +
               (pw.run("pw-cli ls Node").find("\"" + output + "\"") != std::string::npos ? "yes" : "no") +
               "\nkorveld's lines on the default output:\n" + (said.empty() ? "  none\n" : said) +
               "korveld's status: " + status_now();
    }

    // The "status" of korveld's GET /state now, as its JSON text, for a failure to show.
    std::string status_now() {
        auto reply = http_->exchange("GET", "/state");
        if (!reply) return "no answer";
        if (reply->status != 200) return "answered " + std::to_string(reply->status) + ": " + reply->body;
        return json::write(json::parse(reply->body)["status"]);
    }

    // How often korveld's log holds `what`.
    std::size_t said(const std::string& what) {
        const std::string log = daemon_->stderr_text();
        std::size_t count = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++count;
        return count;
    }
    // How many times korveld saw the audio server come back after it went down.
    std::size_t server_restarts() { return said("the audio server restarted"); }

    void post(const std::string& target, const std::string& body) {
        auto reply = http_->exchange("POST", target, kJson, body);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << reply->body;
    }

    // Whether a stream of the node `name` plays into one of korvel's taps.
    bool tapped(const std::string& name) {
        // The stream's own line, not one of a link into it ("  |<- name:output_FL").
        const std::string links = "\n" + pw.wires();
        const auto at = links.find("\n" + name + ":output_FL\n");
        const std::string linked = "  |-> korvel.tap.";
        return at != std::string::npos && links.compare(links.find('\n', at + 1) + 1, linked.size(), linked) == 0;
    }

    // The node id of the tap the stream of node `name` plays into; 0 when it plays into none.
    std::uint32_t tap_played_into(const std::string& name) {
        const std::string links = pw.wires();
        const std::string linked = name + ":output_FL\n  |-> ";
        const auto into = links.find(linked);
        if (into == std::string::npos) return 0;
        const std::size_t name_at = into + linked.size();
        const std::string tap_name = links.substr(name_at, links.find(':', name_at) - name_at);
        for (const auto& o : graph())
            if (o.value("type", "").find("Interface:Node") != std::string::npos &&
                o["info"]["props"].value("node.name", "") == tap_name)
                return o.value("id", 0u);
        return 0;
    }

    // Starts korveld with the bell selected and waits for the stream of node `name` to play
    // into a tap and the speakers to hold what `heard` reads in the window at a frame: the
    // tap's node id, 0 (the case failed) when either never comes.
    std::uint32_t bell_on_tap(const Recorder& recorder, const std::string& name,
                              const std::function<bool(std::size_t first)>& heard) {
        start("bell");
        if (!comes_true([&] { return tapped(name); })) {
            ADD_FAILURE() << name << " never played into a tap:\n" << pw.run("pw-link -l");
            return 0;
        }
        if (!comes_true([&] { return mostly(recorder, heard); })) {
            ADD_FAILURE() << "never heard through the bell: " << last_levels(recorder);
            return 0;
        }
        const std::uint32_t tap = tap_played_into(name);
        if (!tap) ADD_FAILURE() << "no tap found for " << name << ":\n" << pw.wires();
        return tap;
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

}  // namespace
}  // namespace korvel::testing
