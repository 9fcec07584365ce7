// korveld taking over what six programs of five kinds play on a real, private PipeWire
// (pw-play twice, paplay and mpv through pipewire-pulse, aplay through pipewire-alsa, a
// headless Chromium tab sounding a tone through Web Audio), started in shuffled orders
// with korveld among them: each program's sound goes into a tap of korvel's, all of a
// program's streams into the same one, and there are no more taps than programs. An app
// has a tap of its own while it holds a slot; the apps without one play into the one
// global tap, the capture of everything else, the only tap that may hold several
// programs. What goes where is read from the server (pw-dump's links), not from korveld.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "tests/platform/pipewire/player_program.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/korveld/daemon_process.h"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;

// Each tap of korvel's with the programs (by binary) whose streams play into it, and the
// programs whose streams play anywhere else, as the server links them.
struct Taken {
    std::map<std::string, std::set<std::string>> taps;
    std::multiset<std::string> elsewhere;
    std::map<std::string, std::set<std::string>> taps_of;  // program -> the taps it plays into
    std::set<std::string> global;                          // the taps of everything not excluded
};

Taken taken(const PrivatePipeWire& pw) {
    Taken out;
    const nlohmann::json dump = nlohmann::json::parse(pw.run("pw-dump 2>/dev/null"), nullptr, false);
    if (!dump.is_array()) return out;
    std::map<int, std::string> programs, taps, clients;  // stream node / client -> binary; tap node -> name
    std::set<int> lanes;  // korveld's lanes node, beside its taps
    for (const auto& o : dump)
        if (o.value("type", "").find("Interface:Client") != std::string::npos && o.contains("info"))
            clients[o.value("id", -1)] =
                o["info"].value("props", nlohmann::json::object()).value("application.process.binary", "");
    for (const auto& o : dump) {
        if (o.value("type", "").find("Interface:Node") == std::string::npos || !o.contains("info")) continue;
        const auto& props = o["info"].value("props", nlohmann::json::object());
        const std::string name = props.value("node.name", "");
        if (name == "korvel.io.lanes") lanes.insert(o.value("id", -1));
        if (name.rfind("korvel.tap.", 0) == 0) {
            taps[o.value("id", -1)] = name;
            // pw-dump writes the property's "true" as JSON's true.
            const auto global = props.find("korvel.tap.global");
            if (global != props.end() && (*global == true || *global == "true")) out.global.insert(name);
        } else if (props.value("media.class", "") == "Stream/Output/Audio") {
            // The program is the one its client names (a stream's own properties may not).
            std::string binary = props.value("application.process.binary", "");
            if (binary.empty() && props.contains("client.id") && props["client.id"].is_number_integer())
                binary = clients[props["client.id"].get<int>()];
            if (!binary.empty() && binary.rfind("korveld", 0) != 0) programs[o.value("id", -1)] = binary;
        }
    }
    std::set<int> linked;
    for (const auto& o : dump) {
        if (o.value("type", "").find("Interface:Link") == std::string::npos || !o.contains("info")) continue;
        const int from = o["info"].value("output-node-id", -1), to = o["info"].value("input-node-id", -1);
        const auto program = programs.find(from);
        if (program == programs.end() || linked.count(from) || lanes.count(to)) continue;
        linked.insert(from);
        if (const auto tap = taps.find(to); tap != taps.end()) {
            out.taps[tap->second].insert(program->second);
            out.taps_of[program->second].insert(tap->second);
        } else {
            out.elsewhere.insert(program->second);
        }
    }
    return out;
}

std::string said(const Taken& t) {
    std::string out;
    for (const auto& [tap, programs] : t.taps) {
        out += tap + (t.global.count(tap) ? " (global):" : ":");
        for (const auto& p : programs) out += " " + p;
        out += "; ";
    }
    out += "elsewhere:";
    for (const auto& p : t.elsewhere) out += " " + p;
    return out;
}

class SixPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
        if (auto missing = PlayerProgram::chromium_missing()) GTEST_SKIP() << *missing;
        ASSERT_TRUE(pw.ready()) << pw.why();
        for (int i = 0; i < 5; ++i)
            write_tone(dir.path() / ("tone" + std::to_string(i) + ".wav"), 300.0 + 200.0 * i, -30.0, 120);
        const auto data = dir.path() / "data";
        std::filesystem::create_directories(data);
        std::ofstream(data / "zov.json") << json::write(json::Value{
            {"enabled", true},
            {"selected", "flat"},
            {"presets", json::Value::array({{{"id", "flat"}, {"name", "Flat"}, {"auto_preamp", false}, {"global", 0.0},
                                             {"bands", json::Value::array()}}})}});
    }

    PrivatePipeWire pw;
    zov::testing::TempFolder dir;
};

// The programs in each order: six of five kinds, each a start of its own, and korveld.
enum class Start { pw_play, pw_play_again, paplay, mpv, aplay, chromium, korveld };

TEST_F(SixPrograms, EveryProgramPlaysIntoOneTapWhateverOrderTheyStartIn) {
    std::vector<Start> order{Start::pw_play, Start::pw_play_again, Start::paplay, Start::mpv,
                             Start::aplay,   Start::chromium,      Start::korveld};
    const unsigned seed = std::random_device{}();
    std::cout << "start orders from seed " << seed << "\n";
    std::mt19937 shuffled(seed);
    for (int round = 0; round < 3; ++round) {
        std::shuffle(order.begin(), order.end(), shuffled);
        std::string named;
        for (Start s : order) named += std::to_string(static_cast<int>(s)) + " ";
        SCOPED_TRACE("start order (pw-play 0, again 1, paplay 2, mpv 3, aplay 4, chromium 5, korveld 6): " + named);
        std::vector<PlayerProgram> players;
        std::unique_ptr<DaemonProcess> daemon;
        for (Start s : order) {
            switch (s) {
            case Start::pw_play: players.push_back(PlayerProgram::pw_play(dir.path() / "tone0.wav")); break;
            case Start::pw_play_again: players.push_back(PlayerProgram::pw_play(dir.path() / "tone1.wav")); break;
            case Start::paplay: players.push_back(PlayerProgram::paplay(dir.path() / "tone2.wav")); break;
            case Start::mpv: players.push_back(PlayerProgram::mpv(dir.path() / "tone3.wav", {}, "pulse")); break;
            case Start::aplay: players.push_back(PlayerProgram::aplay(dir.path() / "tone4.wav")); break;
            case Start::chromium:
                players.push_back(PlayerProgram::chromium(dir.path() / ("chromium" + std::to_string(round)), 1700.0));
                break;
            case Start::korveld:
                daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                              {{"KORVEL_AUDIO", "pipewire"}});
                ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
                break;
            }
            if (s != Start::korveld) {
                ASSERT_TRUE(players.back().started());
            }
        }
        // Every program's sound in a tap: the six streams of five programs (pw-play's two
        // are one program), none left on the speakers.
        Taken now;
        const auto all_taken = [&] {
            now = taken(pw);
            std::set<std::string> programs;
            for (const auto& [tap, in] : now.taps) programs.insert(in.begin(), in.end());
            return now.elsewhere.empty() && programs.size() == 5;
        };
        ASSERT_TRUE(comes_true(all_taken, 40s)) << said(now) << "\n" << pw.run("pw-link -l") << "\n"
                                                << (daemon ? daemon->stderr_text() : "");
        std::cout << "taps: " << said(now) << "\n";
        EXPECT_LE(now.taps.size(), 6u) << said(now);
        for (const auto& [program, taps] : now.taps_of)
            EXPECT_EQ(taps.size(), 1u) << program << " is split over taps: " << said(now);
        // Only the one global tap may hold several programs: the apps without a slot.
        EXPECT_EQ(now.global.size(), 1u) << said(now);
        for (const auto& [tap, programs] : now.taps) {
            if (!now.global.count(tap)) {
                EXPECT_EQ(programs.size(), 1u) << tap << " holds " << said(now);
            }
        }
    }
}

}  // namespace
}  // namespace korvel::testing
