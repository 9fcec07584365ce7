// korveld on a real, private PipeWire as a desktop meets it: real players of every kind
// (pw-play, paplay and mpv through pipewire-pulse, aplay through pipewire-alsa; some
// started before korveld and some after) are named as the desktop names them, each its
// own app, and an app's volume moves that app's sound alone, as the speakers' monitor
// records it; a recorder is no app, and no client takes another app's row; the
// output's volume reads back what was set, at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <fstream>
#include <iostream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "tests/platform/pipewire/graph_log.h"
#include "tests/platform/pipewire/sound_paths.h"
#include "tests/platform/pipewire/player_program.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/platform/pipewire/recording.h"
#include "tests/platform/pipewire/test_streams.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

constexpr double kToneDbfs = -20.0;
// Each player's tone: a whole number of cycles in every window read.
constexpr double kPwPlayHz = 300.0, kMpvHz = 2000.0;
// What the desktop calls mpv here: the test's own entry, not the machine's.
constexpr const char* kMpvName = "Player of Tests";

struct Levels {
    double pw_play = -200, mpv = -200;
};
Levels levels_at(const Recorder& r, std::size_t first) { return {tone_dbfs(r, first, kPwPlayHz), tone_dbfs(r, first, kMpvHz)}; }
Levels last_levels(const Recorder& r) { return levels_at(r, r.frames() - kWindowFrames); }
std::ostream& operator<<(std::ostream& out, const Levels& l) {
    return out << l.pw_play << " dBFS at " << kPwPlayHz << " Hz (pw-play), " << l.mpv << " dBFS at " << kMpvHz << " Hz (mpv)";
}

class OnThisDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
        ASSERT_TRUE(pw.ready()) << pw.why();
        // The desktop's entries as this test has them: mpv's, and one hidden from menus
        // for a program that is not an app of its own.
        const auto applications = dir_.path() / "share" / "applications";
        std::filesystem::create_directories(applications);
        std::filesystem::create_directories(dir_.path() / "home-share");
        std::ofstream(applications / "mpv.desktop") << "[Desktop Entry]\nType=Application\nName=" << kMpvName
                                                    << "\nIcon=mpv\nTryExec=mpv\nExec=mpv --player-operation-mode=pseudo-gui -- %U\n";
        write_tone(dir_.path() / "pw-play.wav", kPwPlayHz, kToneDbfs, 120);
        write_tone(dir_.path() / "mpv.wav", kMpvHz, kToneDbfs, 60);
    }

    void start() {
        const auto data = dir_.path() / "data";
        std::filesystem::create_directories(data);
        const json::Value store{{"enabled", true},
                                {"selected", "flat"},
                                {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
                                {"presets", json::Value::array({{{"id", "flat"}, {"name", "Flat"}, {"auto_preamp", false},
                                                                 {"global", 0.0}, {"bands", json::Value::array()}}})}};
        std::ofstream(data / "zov.json") << json::write(store);
        daemon_ = DaemonProcess::start({"--port", "0", "--data", data.string()},
                                       {{"KORVEL_AUDIO", "pipewire"},
                                        {"XDG_DATA_DIRS", (dir_.path() / "share").string()},
                                        {"XDG_DATA_HOME", (dir_.path() / "home-share").string()}});
        ASSERT_TRUE(daemon_ && daemon_->wait_listening()) << (daemon_ ? daemon_->not_listening() : "");
        http_ = std::make_unique<HttpConnection>(daemon_->port());
    }

    json::Value exchange(const std::string& method, const std::string& target, const std::string& body = {}) {
        auto reply = http_->exchange(method, target, kJson, body);
        if (!reply || reply->status != 200) return json::Value();
        return json::parse(reply->body);
    }
    // The row GET /apps lists for `id`; null when none.
    json::Value row(const std::string& id) { return row_in(exchange("GET", "/apps"), id); }
    // The row `id` of an answer of GET /apps, or null.
    static json::Value row_in(const json::Value& apps, const std::string& id) {
        if (apps.is_object())
            for (const auto& r : apps["apps"])
                if (r["id"] == id) return r;
        return json::Value();
    }

    // The speakers' first channel volume in dB, as pw-dump shows the sink's Props.
    double sink_volume_db() {
        const nlohmann::json dump = nlohmann::json::parse(pw.run("pw-dump 2>/dev/null"), nullptr, false);
        if (!dump.is_array()) return -200;
        for (const auto& o : dump)
            if (o.value("type", "").find("Interface:Node") != std::string::npos &&
                o["info"]["props"].value("node.name", "") == kSpeakers)
                for (const auto& p : o["info"]["params"].value("Props", nlohmann::json::array()))
                    if (p.contains("channelVolumes") && !p["channelVolumes"].empty())
                        return 20 * std::log10(std::max(1e-10, p["channelVolumes"][0].get<double>()));
        return -200;
    }

    // korvel's sinks as the desktop's sound settings list them (through pipewire-pulse)
    // whose description does not say what they hold, as the graph's links tell it: the
    // one every app plays through by that, an app's own by the app's name, one holding
    // no stream as unused. Empty when each says what it is; "" when the lists didn't read.
    std::vector<std::string> sinks_not_saying_what_they_hold(std::size_t& sinks) {
        const auto listed = nlohmann::json::parse(pw.run("pactl -f json list sinks 2>/dev/null"), nullptr, false);
        const auto dump = nlohmann::json::parse(pw.run("pw-dump 2>/dev/null"), nullptr, false);
        if (!listed.is_array() || !dump.is_array()) return {""};
        std::map<long, nlohmann::json> props;
        for (const auto& o : dump)
            if (o.value("type", "").find("Interface:Node") != std::string::npos) props[o.value("id", -1L)] = o["info"]["props"];
        std::map<std::string, std::set<std::string>> held;  // a sink's node name: the apps playing into it
        for (const auto& o : dump)
            if (o.value("type", "").find("Interface:Link") != std::string::npos)
                held[props[o["info"].value("input-node-id", -1L)].value("node.name", "")].insert(
                    props[o["info"].value("output-node-id", -1L)].value("application.name", ""));
        std::vector<std::string> wrong;
        sinks = 0;
        for (const auto& sink : listed) {
            const std::string name = sink.value("name", ""), said = sink.value("description", "");
            if (name.rfind("korvel.", 0) != 0) continue;
            ++sinks;
            const auto& apps = held[name];
            std::string due = "korvel: unused, for an app at its own level";
            if (sink["properties"].value("korvel.tap.global", "") == "true") due = "korvel: all apps, equalised";
            else if (apps.size() == 1) due = "korvel: " + *apps.begin() + " at its own level";
            else if (!apps.empty()) due = "(the names of " + std::to_string(apps.size()) + " apps)";
            if (said != due) wrong.push_back(name + " reads \"" + said + "\", not \"" + due + "\"");
        }
        return wrong;
    }

    // `count` programs that come first and keep that many of the slots korvel holds
    // ready, playing for `seconds` at the edge of hearing (5 kHz at -90 dBFS): a program
    // started after them plays through the global tap when they leave it no free slot.
    void take_slots(int count, double seconds, std::vector<PlayerProgram>& fillers) {
        const auto bin = dir_.path() / "bin";
        std::filesystem::create_directories(bin);
        write_tone(dir_.path() / "filler.wav", 5000.0, -90.0, seconds);
        for (int k = 0; k < count; ++k) {
            const std::string name = "filler-" + std::to_string(k);
            fillers.push_back(PlayerProgram::pw_cat_as(bin / name, dir_.path() / "filler.wav"));
            ASSERT_TRUE(fillers.back().started());
            ASSERT_TRUE(comes_true([&] { return row(name)["playing"] == true; })) << json::write(exchange("GET", "/apps"));
        }
    }

    PrivatePipeWire pw;
    TempFolder dir_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::unique_ptr<HttpConnection> http_;
};

TEST_F(OnThisDesktop, RealPlayersAreListedByTheirNamesAndEachAppsVolumeMovesItsOwnSoundOnly) {
    Recorder recorder(kSpeakers);
    PlayerProgram pw_play = PlayerProgram::pw_play(dir_.path() / "pw-play.wav");
    ASSERT_TRUE(pw_play.started());
    ASSERT_TRUE(comes_true([&] { return recorder.frames() > kWindowFrames && last_levels(recorder).pw_play > -30; }))
        << last_levels(recorder);
    start();
    PlayerProgram mpv = PlayerProgram::mpv(dir_.path() / "mpv.wav");
    ASSERT_TRUE(mpv.started());

    // Each under its name, playing, with its own row: pw-play, which no entry runs, by
    // its program's name; mpv as its desktop entry names it.
    for (const auto& [id, name] : {std::pair{"pw-play", "pw-play"}, {"mpv", kMpvName}}) {
        SCOPED_TRACE(id);
        json::Value listed;
        ASSERT_TRUE(comes_true([&] { return (listed = row(id)).is_object() && listed["playing"] == true; }))
            << json::write(exchange("GET", "/apps")) << "\n" << pw.run("pw-dump | grep -E '\"(application|media|node)\\.'")
            << daemon_->stderr_text();
        EXPECT_EQ(listed["name"], name);
        EXPECT_EQ(listed["db"], 0.0);
        EXPECT_EQ(listed["applied"], true);
    }

    // Both tones at the players' own level, or `lowered` dB below it for pw-play's or mpv's.
    const auto steady = [&](double pw_play_db, double mpv_db, double tolerance_db) {
        return comes_true([&] {
            return levels_hold(recorder, {{kPwPlayHz, kToneDbfs + pw_play_db}, {kMpvHz, kToneDbfs + mpv_db}}, tolerance_db);
        });
    };
    const auto heard = [&] { return window_levels(recorder, {kPwPlayHz, kMpvHz}); };
    ASSERT_TRUE(steady(0, 0, 0.1)) << heard() << pw.run("pw-link -l") << daemon_->stderr_text();

    // -6 dB for one app lowers its tone by 6 dB and leaves the other's as it was; taken
    // back, both play as the players do.
    for (const std::string id : {"pw-play", "mpv"}) {
        SCOPED_TRACE(id);
        const json::Value reply = exchange("POST", "/apps/" + id, R"({"db": -6})");
        ASSERT_TRUE(reply.is_object()) << "POST /apps/" << id;
        const bool lowers_pw_play = id == "pw-play";
        EXPECT_TRUE(steady(lowers_pw_play ? -6.0 : 0.0, lowers_pw_play ? 0.0 : -6.0, 0.05))
            << heard() << pw.run("pw-link -l") << daemon_->stderr_text();
        const Levels now = last_levels(recorder);
        std::cout << id << " at -6 dB: " << now << "\n";
        EXPECT_EQ(row(id)["db"], -6.0);
        // In the desktop's sound settings each of korvel's sinks says what it is: the one
        // every app plays through and each player's own slot by its name. The six slots kept
        // ready for other apps are no sinks: the global tap and the two players' slots.
        std::size_t sinks = 0;
        std::vector<std::string> wrong;
        EXPECT_TRUE(comes_true([&] { return (wrong = sinks_not_saying_what_they_hold(sinks)).empty() && sinks == 3; }))
            << sinks << " sinks of korvel's:\n" << nlohmann::json(wrong).dump(1) << "\n" << pw.run("pactl list sinks");
        ASSERT_TRUE(exchange("DELETE", "/apps/" + id).is_object());
        EXPECT_TRUE(steady(0, 0, 0.05)) << heard();
    }
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

// Four programs on the roads desktop programs play by, each with a tone of its own.
struct Kind {
    const char* id;
    const char* name;
    double hz;
};
constexpr Kind kKinds[] = {
    {"pw-play", "pw-play", 300.0},  // native PipeWire
    {"pacat", "paplay", 700.0},     // PulseAudio, through pipewire-pulse (paplay is pacat)
    {"mpv", kMpvName, 2000.0},      // PulseAudio too: mpv --ao=pulse
    {"aplay", "aplay", 1100.0},     // ALSA, through pipewire-alsa
};

TEST_F(OnThisDesktop, EveryKindOfPlayerIsAnAppOfItsOwnWhoseLevelMovesItAloneAndARecorderIsNone) {
    for (const Kind& k : kKinds) write_tone(dir_.path() / (std::string(k.id) + ".wav"), k.hz, kToneDbfs, 120);
    Recorder recorder(kSpeakers);
    // A user's recorder of what the speakers play.
    PlayerProgram record = PlayerProgram::pw_record(kSpeakers, dir_.path() / "recorded.wav");
    ASSERT_TRUE(record.started());
    std::vector<PlayerProgram> players;
    // Two before korveld starts, two after.
    players.push_back(PlayerProgram::pw_play(dir_.path() / "pw-play.wav"));
    players.push_back(PlayerProgram::paplay(dir_.path() / "pacat.wav"));
    start();
    players.push_back(PlayerProgram::mpv(dir_.path() / "mpv.wav", {}, "pulse"));
    players.push_back(PlayerProgram::aplay(dir_.path() / "aplay.wav"));
    for (const auto& p : players) ASSERT_TRUE(p.started());

    const auto levels = [&](std::size_t first) {
        std::vector<double> out;
        for (const Kind& k : kKinds) out.push_back(tone_dbfs(recorder, first, k.hz));
        return out;
    };
    const auto said = [&] {
        std::string out;
        for (double db : levels(recorder.frames() - kWindowFrames)) out += std::to_string(db) + " dBFS ";
        return out + "(pw-play, paplay, mpv, aplay)";
    };
    // Each at the level it plays, less 6 dB for the one at `lowered_at`.
    const auto steady = [&](std::optional<std::size_t> lowered_at) {
        std::vector<TargetLevel> tones;
        for (std::size_t i = 0; i < std::size(kKinds); ++i)
            tones.push_back({kKinds[i].hz, kToneDbfs - (lowered_at == i ? 6.0 : 0.0)});
        return comes_true([&] { return levels_hold(recorder, tones, 0.05); });
    };
    const auto heard = [&] {
        std::vector<double> freqs;
        for (const Kind& k : kKinds) freqs.push_back(k.hz);
        return window_levels(recorder, freqs) + "(pw-play, paplay, mpv, aplay)";
    };

    // Each program its own row, under the name a user knows it by, playing.
    json::Value apps;
    const auto listed = [&] {
        apps = exchange("GET", "/apps");
        for (const Kind& k : kKinds)
            if (!row(k.id).is_object() || row(k.id)["playing"] != true) return false;
        return true;
    };
    ASSERT_TRUE(comes_true(listed)) << json::write(apps) << "\n" << daemon_->stderr_text();
    for (const Kind& k : kKinds) EXPECT_EQ(row(k.id)["name"], k.name) << k.id;
    // The recorder is none, nor is korvel.
    for (const auto& r : exchange("GET", "/apps")["apps"]) {
        const std::string id = r["id"].get<std::string>();
        EXPECT_TRUE(id == "system" || std::any_of(std::begin(kKinds), std::end(kKinds), [&](const Kind& k) { return id == k.id; }))
            << json::write(r);
    }
    ASSERT_TRUE(steady(std::nullopt)) << heard();

    // -6 dB for one program lowers its tone by 6.00 dB and no other.
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        const std::string id = kKinds[i].id;
        SCOPED_TRACE(id);
        ASSERT_TRUE(exchange("POST", "/apps/" + id, R"({"db": -6})").is_object());
        EXPECT_TRUE(steady(i)) << heard() << pw.run("pw-link -l");
        std::cout << id << " at -6 dB: " << said() << "\n";
        EXPECT_EQ(row(id)["db"], -6.0);
        ASSERT_TRUE(exchange("DELETE", "/apps/" + id).is_object());
        EXPECT_TRUE(steady(std::nullopt)) << heard();
    }
}

// Three programs that are pw-cat under names of their own (symbolic links), two started
// before korveld and one after: each is listed under its own name, whenever it started.
TEST_F(OnThisDesktop, AProgramsNameIsTheSameWhenItStartedBeforeKorveldOrAfter) {
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    const char* names[] = {"tone-early", "tone-second", "tone-late"};
    std::vector<PlayerProgram> players;
    for (const char* name : {names[0], names[1]}) players.push_back(PlayerProgram::pw_cat_as(bin / name, dir_.path() / "pw-play.wav"));
    start();
    // One answer of GET /apps, every check on the same list: a program's row may still be
    // on its way to its own name in one answer and there in the next.
    json::Value apps;
    const auto in = [&](const char* id) { return row_in(apps, id); };
    const auto listed = [&](std::size_t count) {
        return [&, count] {
            apps = exchange("GET", "/apps");
            for (std::size_t i = 0; i < count; ++i)
                if (!in(names[i]).is_object() || in(names[i])["playing"] != true) return false;
            return true;
        };
    };
    // The third once korveld follows the first two.
    ASSERT_TRUE(comes_true(listed(2))) << json::write(apps);
    players.push_back(PlayerProgram::pw_cat_as(bin / names[2], dir_.path() / "pw-play.wav"));
    for (const auto& p : players) ASSERT_TRUE(p.started());
    ASSERT_TRUE(comes_true(listed(3))) << json::write(apps) << pw.run("pw-dump 2>/dev/null | grep -E \"application.(process.binary|name)\"");
    for (const char* name : names) EXPECT_EQ(in(name)["name"], name) << json::write(apps);
    for (const auto& r : apps["apps"]) EXPECT_NE(r["id"], "pw-cat") << json::write(apps);
}

// A client that calls itself "system", or by the id of another app, gets a row of its
// own: the system sounds keep their row and its name, and another app's level stays
// that app's.
TEST_F(OnThisDesktop, AClientCannotTakeAnotherAppsRow) {
    constexpr double kOwnHz = 300.0, kEventHz = 500.0, kEvilHz = 900.0, kThiefHz = 700.0;
    write_tone(dir_.path() / "own.wav", kOwnHz, kToneDbfs, 120);
    write_tone(dir_.path() / "event.wav", kEventHz, kToneDbfs, 120);
    write_tone(dir_.path() / "evil.wav", kEvilHz, kToneDbfs, 120);
    write_tone(dir_.path() / "thief.wav", kThiefHz, kToneDbfs, 120);
    Recorder recorder(kSpeakers);
    start();
    PlayerProgram own = PlayerProgram::pw_play(dir_.path() / "own.wav");
    PlayerProgram evil = PlayerProgram::paplay(dir_.path() / "evil.wav", {"application.id=system", "application.name=Evil"});
    PlayerProgram event = PlayerProgram::pw_play(dir_.path() / "event.wav", {}, {"--media-role=Event"});
    PlayerProgram thief = PlayerProgram::paplay(dir_.path() / "thief.wav", {"application.id=pw-play"});
    ASSERT_TRUE(own.started() && evil.started() && event.started() && thief.started());
    json::Value apps;
    ASSERT_TRUE(comes_true([&] {
        apps = exchange("GET", "/apps");
        return row("system")["playing"] == true && row("pacat")["playing"] == true && row("pw-play")["playing"] == true;
    })) << json::write(apps) << "\n" << daemon_->stderr_text();
    EXPECT_EQ(row("system")["name"], "System sounds") << json::write(apps);
    EXPECT_EQ(row("pw-play")["name"], "pw-play") << json::write(apps);
    EXPECT_NE(row("pacat")["name"], "System sounds") << json::write(apps);

    // pw-play's level is pw-play's alone: the client that took its id plays on as it did.
    const auto lowered = [&] {
        return levels_hold(recorder, {{kOwnHz, kToneDbfs - 6.0}, {kThiefHz, kToneDbfs}, {kEvilHz, kToneDbfs}}, 0.05);
    };
    ASSERT_TRUE(exchange("POST", "/apps/pw-play", R"({"db": -6})").is_object());
    EXPECT_TRUE(comes_true(lowered)) << window_levels(recorder, {kOwnHz, kThiefHz, kEvilHz})
                                     << "(pw-play, the client calling itself pw-play, the one calling itself system)";
    EXPECT_EQ(row("system")["name"], "System sounds");
}

TEST_F(OnThisDesktop, TheVolumeRepliesTheLevelItSetAndReadsItBackAtOnce) {
    start();
    json::Value read;
    ASSERT_TRUE(comes_true([&] { return (read = exchange("GET", "/volume")).is_object(); })) << daemon_->stderr_text();
    ASSERT_EQ(read["software"], false) << json::write(read);
    for (const double db : {-10.0, -20.0, -3.0}) {
        SCOPED_TRACE(db);
        const json::Value reply = exchange("POST", "/volume", R"({"db": )" + std::to_string(db) + "}");
        ASSERT_TRUE(reply.is_object()) << daemon_->stderr_text();
        EXPECT_NEAR(reply["db"].get<double>(), db, 0.01) << json::write(reply);
        const json::Value now = exchange("GET", "/volume");
        EXPECT_NEAR(now["db"].get<double>(), db, 0.01) << json::write(now);
        // The server holds it too: the sink's own channel volumes, as pw-dump shows them.
        EXPECT_TRUE(comes_true([&] { return std::abs(sink_volume_db() - db) < 0.01; })) << sink_volume_db();
    }
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

// Three programs sharing the global tap (paplay, pw-play, mpv through PulseAudio, each
// started once the engine plays and the slots are taken by fillers turned down, so that
// none is given a slot ahead), each row stepped -6 dB in turn and back: a program's step
// takes it from the global tap into a slot of its own, which sends the app held there
// longest only to be levelled back to the global tap, another of the three among them.
// Every step moves its own program's level by 6.00 dB and no other program's, in any
// 100 ms window from the step's ask until its program has settled. A window that holds
// frames the recorder missed, a stretch of silence of the whole output, a moment in which
// every program is off at once, or every other program lower at once (cycles the loaded
// graph dropped; the engine is never rebuilt meanwhile) tells no level, nor one where a
// program's tone is missing for a stretch and at its level in the rest, nor one in which
// a program is cut off: such windows are counted and told, and bounded. Twenty rounds in
// all, in two orders, each half of an order a korveld and a PipeWire of its own (named by
// its first round), so that no case runs long.
class ProgramsSharingTheGlobalTap : public OnThisDesktop, public ::testing::WithParamInterface<int> {
public:
    // Rounds in each case.
    static constexpr int kRounds = 5;

protected:
    struct Program {
        const char* id;
        double hz;
    };
    // With KORVEL_KEEP_FAILED_RUNS naming a folder, a failing run leaves there what it
    // heard (the left channel as 32-bit floats, each frame's graph position as 64-bit
    // words), its steps (the frame asked at, the program, the level, the frame settled at)
    // and korveld's log: what a failure on a loaded machine is read from afterwards.
    void keep_failed_run(const Recorder& r, const std::string& steps) {
        const char* to = std::getenv("KORVEL_KEEP_FAILED_RUNS");
        if (!to || !*to) return;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto dir = std::filesystem::path(to) / (std::string(info->name()) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream heard(dir / "left.f32", std::ios::binary), at(dir / "positions.u64", std::ios::binary);
        for (std::size_t f = 0, n = r.frames(); f < n; ++f) {
            const float v = r.sample(f);
            const std::uint64_t p = r.position(f);
            heard.write(reinterpret_cast<const char*>(&v), sizeof v);
            at.write(reinterpret_cast<const char*>(&p), sizeof p);
        }
        std::ofstream(dir / "steps.txt") << steps;
        std::ofstream(dir / "korveld.log") << daemon_->stderr_text();
        std::cout << "kept the failing run in " << dir.string() << "\n";
    }
    // With the quiet player, one fewer than the slots korvel holds ready.
    static constexpr int kFillers = 6;

    void step_in_turn(const std::vector<Program>& programs) {
        constexpr double kStepDb = 6.0, kWithinDb = 0.05;
        for (const Program& p : programs) write_tone(dir_.path() / (std::string(p.id) + ".wav"), p.hz, kToneDbfs, 400);
        Recorder recorder(kSpeakers, 400);
        // Far below hearing: it has the engine built and playing before the programs come.
        Player quiet({{1000, -140}});
        start();
        ASSERT_TRUE(comes_true([&] { return exchange("GET", "/state")["status"].value("running", false); }))
            << daemon_->stderr_text();
        // The three then share the global tap.
        std::vector<PlayerProgram> fillers;
        ASSERT_NO_FATAL_FAILURE(take_slots(kFillers, 400, fillers));
        // Each filler given a level below unity needs its slot for that, so that it keeps
        // one whatever korveld saw of it when it came (one seen already playing is no app
        // to keep ready, and would leave a slot free for a program to be given ahead),
        // and is never levelled back to the global tap when a program steps.
        for (int k = 0; k < kFillers; ++k)
            ASSERT_TRUE(exchange("POST", "/apps/filler-" + std::to_string(k), R"({"db": -1})").is_object()) << k;
        const auto tap_of = [&](const std::string& links, const std::string& node) {
            const auto from = links.find(node + ":output_FL\n  |-> ");
            if (from == std::string::npos) return std::string();
            const auto name = links.find("|-> ", from) + 4;
            return links.substr(name, links.find(':', name) - name);
        };
        ASSERT_TRUE(comes_true([&] {
            const std::string links = pw.wires();
            std::set<std::string> own;
            for (int k = 0; k < kFillers; ++k) own.insert(tap_of(links, "filler-" + std::to_string(k)));
            return own.size() == kFillers && !own.count("") && !own.count(tap_of(links, "test.tones"));
        })) << "the fillers are not each in a slot of their own\n" << pw.run("pw-link -l");
        std::vector<PlayerProgram> players;
        for (const Program& p : programs) {
            const auto wav = dir_.path() / (std::string(p.id) + ".wav");
            if (p.id == std::string("pacat")) players.push_back(PlayerProgram::paplay(wav));
            if (p.id == std::string("pw-play")) players.push_back(PlayerProgram::pw_play(wav));
            if (p.id == std::string("mpv")) players.push_back(PlayerProgram::mpv(wav, {}, "pulse"));
        }
        for (const auto& p : players) ASSERT_TRUE(p.started());
        std::vector<double> freqs;
        for (const Program& p : programs) freqs.push_back(p.hz);
        const auto heard = [&] { return window_levels(recorder, freqs); };
        ASSERT_TRUE(comes_true([&] {
            for (const Program& p : programs)
                if (row(p.id)["playing"] != true) return false;
            return true;
        })) << json::write(exchange("GET", "/apps")) << daemon_->stderr_text();
        std::vector<TargetLevel> at;
        for (const Program& p : programs) at.push_back({p.hz, kToneDbfs});
        ASSERT_TRUE(comes_true([&] { return levels_hold(recorder, at, kWithinDb); })) << heard() << pw.run("pw-link -l");
        // The tap sink each program's stream is linked into, as the server lists it.
        const auto taps_now = [&] {
            const std::string links = pw.wires();
            std::vector<std::string> out;
            for (const char* node : {"paplay", "pw-play", "mpv"}) out.push_back(tap_of(links, node));
            return out;
        };
        std::vector<std::string> taps = taps_now();
        // A program's place in what taps_now() lists.
        const auto node_of = [](const std::string& id) -> std::size_t {
            return id == "pacat" ? 0 : id == "pw-play" ? 1 : 2;
        };
        ASSERT_FALSE(taps[0].empty()) << pw.run("pw-link -l");
        EXPECT_EQ(taps[0], taps[1]) << pw.run("pw-link -l");
        EXPECT_EQ(taps[0], taps[2]) << pw.run("pw-link -l");

        const auto rebuilds = [&] {
            const std::string log = daemon_->stderr_text();
            int n = 0;
            for (std::size_t at = log.find("korvel audio: the tap runs at"); at != std::string::npos;
                 at = log.find("korvel audio: the tap runs at", at + 1))
                ++n;
            return n;
        };
        const int built = rebuilds();
        int steps = 0, wrong = 0, gaps = 0, dropouts = 0, windows = 0, moves = 0, moving = 0;
        double worst_own = 0, worst_other = 0;
        std::string faults, kept_steps;
        for (int round = GetParam(); round < GetParam() + kRounds; ++round)
            for (std::size_t i = 0; i < programs.size(); ++i)
                for (const double db : {-kStepDb, 0.0}) {
                    const std::size_t asked = recorder.frames();
                    const std::string body = R"({"db": )" + std::to_string(db) + "}";
                    ASSERT_TRUE(exchange("POST", std::string("/apps/") + programs[i].id, body).is_object()) << programs[i].id;
                    const auto level = [&](std::size_t first, std::size_t k) { return tone_dbfs(recorder, first, programs[k].hz); };
                    // A gap in the whole output: a millisecond or more in which the speakers
                    // play nothing at all (the tones' sum never stays that near zero).
                    const auto silence_in = [&](std::size_t first) {
                        std::size_t run = 0;
                        for (std::size_t f = first; f < first + kWindowFrames; ++f) {
                            run = std::abs(recorder.sample(f)) < 1e-4f ? run + 1 : 0;
                            if (run >= 48) return true;
                        }
                        return false;
                    };
                    // Settled: its own tone at its new level in the last three windows.
                    const bool settled = comes_true([&] {
                        const std::size_t end = recorder.frames();
                        if (end < asked + 4 * kWindowFrames) return false;
                        for (std::size_t w = 1; w <= 3; ++w)
                            if (std::abs(level(end - w * kWindowFrames, i) - (kToneDbfs + db)) > kWithinDb) return false;
                        return true;
                    }, std::chrono::seconds(10));
                    ++steps;
                    const std::size_t end = recorder.frames();
                    std::string step_fault = settled ? "" : "its own tone never settled";
                    worst_own = std::max(worst_own, std::abs(level(end - kWindowFrames, i) - (kToneDbfs + db)));
                    const std::vector<std::string> now = taps_now();
                    // A program's tone absent for a stretch of a window and at its level in the
                    // rest of it: a player (or the server it plays through) late on a loaded
                    // machine, for a few milliseconds or for whole graph cycles of 40 ms and
                    // more. Read in 10 ms looks 5 ms apart: a short stretch leaves most looks at
                    // the level; for a long one, some look holds none of the tone (20 dB below its
                    // level or more), and every look clear of those, and of the looks beside
                    // them that straddle the stretch's edges, is within half a dB of it. A level
                    // gone wrong is off in those looks too, and a tone lost for good is absent in
                    // every window, which the bound on dropouts below catches.
                    const auto dropout_in = [&](std::size_t first, std::size_t j) {
                        constexpr std::size_t kLook = 480, kHop = 240;
                        std::vector<double> looks;
                        for (std::size_t f = first; f + kLook <= first + kWindowFrames; f += kHop)
                            looks.push_back(tone_dbfs(recorder, f, programs[j].hz, kLook) - at[j].dbfs);
                        // A few milliseconds only: most looks at its level, some lower.
                        std::vector<double> sorted = looks;
                        std::sort(sorted.begin(), sorted.end());
                        if (sorted.front() < -2.0 && std::abs(sorted[sorted.size() / 2]) < 0.5) return true;
                        std::vector<bool> absent(looks.size());
                        for (std::size_t k = 0; k < looks.size(); ++k) absent[k] = looks[k] < -20.0;
                        if (std::none_of(absent.begin(), absent.end(), [](bool a) { return a; })) return false;
                        // Looks that overlap an absent one share frames with it: two hops either side.
                        for (std::size_t k = 0; k < looks.size(); ++k) {
                            bool near = false;
                            for (std::size_t n = k >= 2 ? k - 2 : 0; n < std::min(looks.size(), k + 3); ++n)
                                near = near || absent[n];
                            if (!near && std::abs(looks[k]) >= 0.5) return false;
                        }
                        return true;
                    };
                    // A program cut off for a moment, in the window or a look beside it: the
                    // step's own one below the lower of its two levels, where its ramp never
                    // goes, another one absent (20 dB below its level; a level gone wrong is not
                    // that). A tone cut off splashes its energy across the spectrum, a few
                    // hundredths of a dB of it into a neighbour's bin (700 Hz beside 300), which
                    // would read as the neighbour moving: such a window tells no other program's
                    // level. The session manager moves a stream from tap to tap by taking its
                    // old links down and only then linking it anew. Linked to nothing for that
                    // moment, the stream leaves the graph's cycle and is paused, and its new
                    // links carry nothing until their buffers are allocated and it is started
                    // again, some milliseconds later: a graph cycle that starts in between is
                    // lost to the moved stream whole. A cut of a program that did not move in
                    // the step is a dropout, bounded with the others. Which program was cut, or
                    // none.
                    const auto cut_near = [&](std::size_t first) -> std::optional<std::size_t> {
                        constexpr std::size_t kLook = 480, kHop = 240;
                        const std::size_t last = std::min(end, first + kWindowFrames + kLook);
                        for (std::size_t k = 0; k < programs.size(); ++k) {
                            const double floor_db =
                                k == i ? std::min(at[i].dbfs, kToneDbfs + db) - 3.0 : at[k].dbfs - 20.0;
                            for (std::size_t f = first >= asked + kLook ? first - kLook : asked; f + kLook <= last; f += kHop)
                                if (tone_dbfs(recorder, f, programs[k].hz, kLook) < floor_db) return k;
                        }
                        return std::nullopt;
                    };
                    const auto moved = [&](std::size_t k) {
                        const std::size_t node = node_of(programs[k].id);
                        return now[node] != taps[node];
                    };
                    // The whole output stumbling for a few milliseconds, too short a stretch
                    // for silence: some 10 ms look in which every program is off its level at
                    // once, the step's own one among them once its ramp and move are long over
                    // (two windows after the ask). A level applied to the wrong program moves
                    // that one alone.
                    const auto stumble_in = [&](std::size_t first) {
                        constexpr std::size_t kLook = 480, kHop = 240;
                        const std::size_t from = std::max(first, asked + 2 * kWindowFrames);
                        for (std::size_t f = from; f + kLook <= first + kWindowFrames; f += kHop) {
                            bool all_off = true;
                            for (std::size_t k = 0; k < programs.size() && all_off; ++k) {
                                const double due = k == i ? kToneDbfs + db : at[k].dbfs;
                                all_off = std::abs(tone_dbfs(recorder, f, programs[k].hz, kLook) - due) > 0.1;
                            }
                            if (all_off) return true;
                        }
                        return false;
                    };
                    // Frames the recorder never got: the window is no stretch of the output.
                    const auto missed_in = [&](std::size_t first) {
                        return recorder.position(first + kWindowFrames - 1) != recorder.position(first) + kWindowFrames - 1;
                    };
                    // The windows of this step in which each program was cut off while it
                    // moved between taps.
                    std::vector<int> cut_moving(programs.size());
                    for (std::size_t first = asked; first + kWindowFrames <= end; first += kWindowFrames) {
                        ++windows;
                        // Every other program lower at once: the graph stalled (the engine is
                        // never rebuilt meanwhile, checked below).
                        bool all_lower = true;
                        for (std::size_t j = 0; j < programs.size(); ++j)
                            if (j != i && level(first, j) > at[j].dbfs - kWithinDb) all_lower = false;
                        if (missed_in(first) || silence_in(first) || all_lower || stumble_in(first)) {
                            ++gaps;
                            continue;
                        }
                        if (const auto cut = cut_near(first)) {
                            if (moved(*cut)) ++moving, ++cut_moving[*cut];
                            else ++dropouts;
                            continue;
                        }
                        for (std::size_t j = 0; j < programs.size(); ++j) {
                            if (j == i) continue;
                            const double off = std::abs(level(first, j) - at[j].dbfs);
                            if (off > kWithinDb && dropout_in(first, j)) {
                                ++dropouts;
                                continue;
                            }
                            worst_other = std::max(worst_other, off);
                            if (off > kWithinDb && step_fault.find(programs[j].id) == std::string::npos)
                                step_fault += std::string(step_fault.empty() ? "" : "; ") + programs[j].id + " off by " +
                                              std::to_string(off) + " dB";
                        }
                    }
                    // A program moved between taps plays on through the move: any window of
                    // it cut off is a cycle lost in the move (a stall of the whole graph is
                    // told apart above).
                    for (std::size_t k = 0; k < programs.size(); ++k)
                        if (cut_moving[k] > 0)
                            step_fault += std::string(step_fault.empty() ? "" : "; ") + programs[k].id + " cut off in " +
                                          std::to_string(cut_moving[k]) + " windows while it moved between taps";
                    kept_steps += std::to_string(asked) + " " + programs[i].id + " " + std::to_string(db) + " " +
                                  std::to_string(end) + "\n";
                    at[i].dbfs = kToneDbfs + db;
                    for (std::size_t j = 0; j < now.size(); ++j) moves += now[j] != taps[j];
                    taps = now;
                    if (!step_fault.empty()) {
                        ++wrong;
                        faults += "round " + std::to_string(round) + ", " + programs[i].id + " to " + std::to_string(db) +
                                  " dB: " + step_fault + "\n";
                        if (wrong <= 6) {
                            // Every window of the step, each tone's level.
                            for (std::size_t j = 0; j < programs.size(); ++j) {
                                faults += std::string("  ") + programs[j].id + ":";
                                for (std::size_t first = asked; first + kWindowFrames <= end; first += kWindowFrames) {
                                    char text[16];
                                    std::snprintf(text, sizeof text, " %.2f", level(first, j));
                                    faults += text;
                                }
                                faults += "\n";
                            }
                        }
                    }
                }
        std::cout << steps << " steps, " << wrong << " wrong, " << moves << " moves between taps; worst own level off by "
                  << worst_own << " dB, worst other by " << worst_other << " dB; " << gaps << " of " << windows
                  << " windows in a gap of the whole output, " << dropouts
                  << " windows with a dropout of one program, " << moving
                  << " with a program cut off while it moved between taps\n";
        EXPECT_EQ(wrong, 0) << faults << daemon_->stderr_text();
        EXPECT_EQ(rebuilds(), built) << "the engine was built again while the programs moved";
        // Each of the three left the global tap at least once.
        EXPECT_GE(moves, 3) << "the programs did not move between the taps";
        // Beside a busy loop per core, the graph and its players miss a cycle of 43 ms about
        // once a second, each taking one or two windows out: about one in eight.
        EXPECT_LE((gaps + dropouts) * 5, windows) << "more gaps and dropouts than a loaded graph makes";
        if (HasFailure()) keep_failed_run(recorder, kept_steps);
    }
};

TEST_P(ProgramsSharingTheGlobalTap, EachStepMovesItsOwnProgramAndNoOtherOneTheTapMovesIncluded) {
    step_in_turn({{"pacat", 700.0}, {"pw-play", 300.0}, {"mpv", 2000.0}});
}

TEST_P(ProgramsSharingTheGlobalTap, EachStepMovesItsOwnProgramAndNoOtherOneInTheOtherOrderToo) {
    step_in_turn({{"mpv", 2000.0}, {"pw-play", 300.0}, {"pacat", 700.0}});
}

// Each case named by its first round: each order's ten rounds in two halves.
INSTANTIATE_TEST_SUITE_P(TenRoundsEachOrder, ProgramsSharingTheGlobalTap, ::testing::Values(0, ProgramsSharingTheGlobalTap::kRounds));

// A player that takes the speakers for itself (pw-play -P '{ node.exclusive = true }')
// is named by GET /state's status for as long as it holds them, in PipeWire's words; the
// status says nothing of it once it has let them go.
TEST_F(OnThisDesktop, AnExclusivePlayerIsNamedByTheStatusWhileItHoldsTheOutput) {
    PlayerProgram shared = PlayerProgram::pw_play(dir_.path() / "pw-play.wav");
    ASSERT_TRUE(shared.started());
    start();
    const auto status = [&] {
        const json::Value state = exchange("GET", "/state");
        return state.is_object() ? state["status"] : json::Value();
    };
    ASSERT_TRUE(comes_true([&] { return status().value("running", false); })) << daemon_->stderr_text();
    EXPECT_TRUE(status()["output_held"].is_null()) << json::write(status());
    {
        PlayerProgram exclusive =
            PlayerProgram::pw_play(dir_.path() / "mpv.wav", {}, {"-P", "{ node.exclusive = true }"});
        ASSERT_TRUE(exclusive.started());
        const std::string named = "pw-play (pid " + std::to_string(exclusive.pid()) + ") holds ";
        const auto is_named = [&] {
            const json::Value held = status()["output_held"];
            return held.is_string() && held.get<std::string>().rfind(named, 0) == 0;
        };
        // A player the session manager gives no output ends at once: nothing is left to name.
        ASSERT_TRUE(comes_true([&] { return is_named() || exclusive.ended(); }));
        ASSERT_TRUE(is_named()) << json::write(status()) << "\n"
                                << (exclusive.ended() ? "the exclusive pw-play ended unnamed" : "the exclusive pw-play plays")
                                << "\n"
                                << pw.run("pw-link -l");
        const std::string sentence = status()["output_held"].get<std::string>();
        EXPECT_NE(sentence.find("node.exclusive"), std::string::npos) << sentence;
        EXPECT_EQ(sentence.find("hog mode"), std::string::npos) << sentence;
        // The output it holds is the one korvel plays on.
        EXPECT_EQ(status()["output_device"], kSpeakers);
    }
    ASSERT_TRUE(comes_true([&] { return status()["output_held"].is_null(); })) << json::write(status());
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

// paplay playing white noise, moved again and again from the global tap into a slot of
// its own (its row stepped to -6 dB while six other programs keep the slots ready; then
// it ends and comes again). The graph takes it from tap to tap, never out to the
// speakers on the way, where it would play around the engine and be moved twice. And
// the speakers never play it twice: the recording, cross-correlated with the noise
// played, shows each path it takes to them and its gain, never two at once at different
// delays, nor one louder than it plays before the move (two at the same delay). A short
// gap or a crossfade between the two is no copy.
class AProgramMovingBetweenTaps : public OnThisDesktop {};

TEST_F(AProgramMovingBetweenTaps, GoesFromTapToTapAndIsNeverHeardTwice) {
    constexpr int kRounds = 5;
    constexpr double kNoiseDbfs = -20.0, kSeconds = 8;
    constexpr std::size_t kLook = 4096, kHop = 1024, kSpan = 2 * 48000;
    constexpr std::int64_t kReach = 8192;  // the delays looked at around the one before
    constexpr double kSecondPath = 0.25, kLouder = 1.15;
    write_noise(dir_.path() / "pacat.wav", kNoiseDbfs, kSeconds);
    const std::vector<float> played = noise_samples(kNoiseDbfs, kSeconds);
    Recorder recorder(kSpeakers, 30 + kRounds * kSeconds);
    Player quiet({{1000, -140}});
    start();
    ASSERT_TRUE(comes_true([&] { return exchange("GET", "/state")["status"].value("running", false); }))
        << daemon_->stderr_text();
    std::vector<PlayerProgram> fillers;
    ASSERT_NO_FATAL_FAILURE(take_slots(6, 30 + kRounds * kSeconds, fillers));
    // Every link made and taken down while the rounds run, as the server tells them.
    const auto links = dir_.path() / "links.txt";
    const int watcher = std::atoi(pw.run("pw-link -lm > '" + links.string() + "' 2>&1 & echo $!").c_str());
    ASSERT_GT(watcher, 0);

    int doubled = 0;
    double loudest = 0;
    std::string faults;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::optional<PlayerProgram> paplay(PlayerProgram::paplay(dir_.path() / "pacat.wav"));
        ASSERT_TRUE(paplay->started());
        ASSERT_TRUE(comes_true([&] { return row("pacat")["playing"] == true; })) << json::write(exchange("GET", "/apps"));
        // Where the noise is in the recording: one path, at the player's level.
        std::int64_t behind = 0;
        ASSERT_TRUE(comes_true([&] {
            const std::size_t end = recorder.frames();
            if (end < kLook) return false;
            const SoundPaths p = sound_paths(recorder, end - kLook, kLook, played, 0, static_cast<std::int64_t>(played.size()));
            if (p.paths.size() != 1 || std::abs(p.total - 1.0) > 0.1) return false;
            behind = static_cast<std::int64_t>(end - kLook) - p.paths[0].first;
            return true;
        })) << daemon_->stderr_text();
        // It plays through the global tap (on a loaded machine the session manager may
        // link a new stream to the speakers first, before korvel moves it in).
        ASSERT_TRUE(comes_true([&] {
            const std::string now = pw.wires();
            const auto from = now.find("\npaplay:output_FL\n  |-> ");
            return from != std::string::npos && now.compare(from + 24, 11, "korvel.tap.") == 0;
        })) << pw.run("pw-link -l");
        const std::size_t asked = recorder.frames();
        ASSERT_TRUE(exchange("POST", "/apps/pacat", R"({"db": -6})").is_object());
        ASSERT_TRUE(comes_true([&] { return recorder.frames() >= asked + kSpan; }, std::chrono::seconds(10)));
        // Each window's paths, by their delay against the one before the move.
        std::vector<std::vector<std::pair<std::int64_t, double>>> heard;
        std::vector<double> totals;
        for (std::size_t first = asked; first + kLook <= asked + kSpan; first += kHop) {
            const std::int64_t at = static_cast<std::int64_t>(first) - behind;
            const SoundPaths p = sound_paths(recorder, first, kLook, played, at - kReach, at + kReach);
            heard.emplace_back();
            for (const auto& [offset, gain] : p.paths) heard.back().emplace_back(offset - at, gain);
            totals.push_back(p.total);
            loudest = std::max(loudest, p.total);
        }
        // Two copies: two paths at once, in a window and in the next that does not overlap
        // it, at the same delays (a path that only changes its delay, at a gap or a cycle
        // the loaded graph dropped, shows as two in the one window that holds the change).
        // Or one path louder than the player plays: two copies at one delay.
        const auto copies = [&](std::size_t w) {
            const auto& now = heard[w];
            if (now.size() < 2 || now[1].second < kSecondPath) return false;
            const std::size_t next = w + kLook / kHop;
            if (next >= heard.size()) return false;
            const auto has = [&](std::int64_t delay) {
                return std::any_of(heard[next].begin(), heard[next].end(), [&](const auto& q) {
                    return std::abs(q.first - delay) <= 2 && q.second >= kSecondPath;
                });
            };
            return has(now[0].first) && has(now[1].first);
        };
        std::string found;
        for (std::size_t w = 0; w < heard.size(); ++w) {
            if (totals[w] <= kLouder && !copies(w)) continue;
            char text[64];
            std::snprintf(text, sizeof text, " %.2f s: gain %.2f in all:", static_cast<double>(w * kHop) / kGraphRateHz, totals[w]);
            found += text;
            for (std::size_t k = 0; k < heard[w].size() && k < 3; ++k) {
                std::snprintf(text, sizeof text, " %.2f at %+lld frames", heard[w][k].second, static_cast<long long>(heard[w][k].first));
                found += text;
            }
            found += ";";
        }
        const double end_gain = totals.empty() ? 0 : totals.back();
        // It plays at its new level at the end.
        EXPECT_NEAR(end_gain, 0.5, 0.05);
        if (!found.empty()) {
            ++doubled;
            faults += "round " + std::to_string(round) + ":" + found + "\n";
        }
        ASSERT_TRUE(exchange("DELETE", "/apps/pacat").is_object());
        paplay.reset();
        ASSERT_TRUE(comes_true([&] { return row("pacat")["playing"] != true; })) << json::write(exchange("GET", "/apps"));
    }
    ::kill(watcher, SIGTERM);
    std::cout << kRounds << " moves, " << doubled << " heard twice; the loudest path gain " << loudest << "\n";
    EXPECT_EQ(doubled, 0) << faults;

    // Each paplay's stream, once in korvel's global tap, linked to korvel's taps and its
    // lane beside them only: each link of its left channel in turn.
    std::ifstream in(links);
    std::vector<std::string> linked, around;
    bool in_taps = false;
    for (std::string line; std::getline(in, line);) {
        const std::string made = "+ paplay:output_FL -> ";
        if (line == "+ paplay:output_FL") in_taps = false;  // the next paplay's stream
        if (line.rfind(made, 0) != 0) continue;
        linked.push_back(line.substr(made.size(), line.find(':', made.size()) - made.size()));
        const bool tap = linked.back().rfind("korvel.tap.", 0) == 0;
        if (in_taps && !tap && linked.back() != "korvel.io.lanes") around.push_back(linked.back());
        in_taps = in_taps || tap;
    }
    EXPECT_GE(linked.size(), 2u * kRounds) << nlohmann::json(linked).dump();
    EXPECT_TRUE(around.empty()) << around.size() << " links around korvel in " << kRounds << " moves: "
                                << nlohmann::json(linked).dump();
}

// A player that starts while six programs turned down hold the slots korvel keeps
// ready, so that it plays in the global tap, then one of them ends, leaving a slot free;
// its row is given a level a moment later, round after round, each round a new program.
// Taken into the free slot while it plays, it is already where its level is applied when
// the level is asked: the step moves it nowhere and never cuts its tone off. A cut is a
// 10 ms look where its tone is absent (20 dB or more below its level) while the reference
// tone the test plays beside it is heard; one from 100 ms before a move of its stream to
// 300 ms after it is the move's. A look where both are absent is a gap of the whole
// output (a loaded graph). The cuts at its entry and at its move before the step, and how
// often the session manager linked it to the speakers before korvel's route came (where
// it played around the equaliser until it was moved in), are told.
TEST_F(AProgramMovingBetweenTaps, APlayerInTheGlobalTapIsInItsSlotBeforeItIsGivenALevel) {
    constexpr int kRounds = 4, kFillers = 6;
    constexpr double kPlayerHz = 700.0, kReferenceHz = 2000.0, kReferenceDbfs = -30.0, kStepDb = -6.0;
    constexpr std::size_t kLook = 480;
    constexpr std::uint64_t kBefore = 100'000'000, kAfter = 300'000'000;
    write_tone(dir_.path() / "player.wav", kPlayerHz, kToneDbfs, 20);
    Recorder recorder(kSpeakers, 30 + kRounds * 20);
    Player reference({{kReferenceHz, kReferenceDbfs}});
    GraphLog graph;
    start();
    ASSERT_TRUE(comes_true([&] { return exchange("GET", "/state")["status"].value("running", false); }))
        << daemon_->stderr_text();
    std::vector<PlayerProgram> fillers;
    ASSERT_NO_FATAL_FAILURE(take_slots(kFillers, 30 + kRounds * 20, fillers));
    for (int k = 0; k < kFillers; ++k)
        ASSERT_TRUE(exchange("POST", "/apps/filler-" + std::to_string(k), R"({"db": -1})").is_object()) << k;
    const auto holds = [&](std::size_t from, double hz, double dbfs, std::size_t windows) {
        const std::size_t end = recorder.frames();
        if (end < from + (windows + 1) * kWindowFrames) return false;
        for (std::size_t w = 1; w <= windows; ++w)
            if (std::abs(tone_dbfs(recorder, end - w * kWindowFrames, hz) - dbfs) > 0.1) return false;
        return true;
    };
    ASSERT_TRUE(comes_true([&] { return holds(0, kReferenceHz, kReferenceDbfs, 1); })) << daemon_->stderr_text();
    int moved_before = 0, moved_at_step = 0, cut = 0, cut_after_step = 0, at_entry = 0, dropouts = 0, gaps = 0, looks = 0,
        into_speakers = 0;
    std::string faults;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string id = "player-" + std::to_string(round);
        const std::size_t began = recorder.frames();
        const std::uint64_t began_ns = monotonic_ns();
        // Every link made from the player since it began, in order.
        const auto links = [&] {
            std::vector<GraphLog::Event> out;
            for (std::uint64_t t = began_ns;;) {
                const auto e = graph.first(t, [&](const GraphLog::Event& e) { return e.link && e.added && e.from == id; },
                                           std::chrono::seconds(0));
                if (!e) return out;
                out.push_back(*e);
                t = e->ns + 1;
            }
        };
        std::optional<PlayerProgram> player(PlayerProgram::pw_cat_as(dir_.path() / "bin" / id, dir_.path() / "player.wav"));
        ASSERT_TRUE(player->started());
        ASSERT_TRUE(comes_true([&] { return row(id)["playing"] == true; })) << json::write(exchange("GET", "/apps"));
        ASSERT_TRUE(comes_true([&] { return holds(began, kPlayerHz, kToneDbfs, 5); })) << daemon_->stderr_text();
        ASSERT_TRUE(comes_true([&] { return !links().empty(); }));
        const std::string first_tap = links().back().to;
        // A slot comes free: the player may be taken in now (the wait ends without it too).
        PlayerProgram& leaving = fillers[static_cast<std::size_t>(round)];
        ::kill(leaving.pid(), SIGTERM);
        ASSERT_TRUE(comes_true([&] { return leaving.ended(); }));
        ASSERT_TRUE(comes_true([&] { return row("filler-" + std::to_string(round))["playing"] != true; }));
        comes_true([&] { return links().back().to != first_tap; }, std::chrono::seconds(3));
        // Heard whole again after the move before its level is asked.
        const std::size_t settling = recorder.frames();
        ASSERT_TRUE(comes_true([&] { return holds(settling, kPlayerHz, kToneDbfs, 3); })) << daemon_->stderr_text();
        const std::size_t asked = recorder.frames();
        const std::uint64_t asked_ns = monotonic_ns();
        ASSERT_TRUE(exchange("POST", "/apps/" + id, R"({"db": -6})").is_object());
        ASSERT_TRUE(comes_true([&] { return holds(asked + 4 * kWindowFrames, kPlayerHz, kToneDbfs + kStepDb, 3); },
                               std::chrono::seconds(10)))
            << daemon_->stderr_text();
        const std::size_t end = recorder.frames();
        // Its first link, then each move (its two channels' links come within a few
        // milliseconds of each other).
        const std::vector<GraphLog::Event> made = links();
        std::vector<std::uint64_t> moved;
        for (const GraphLog::Event& e : made) {
            into_speakers += e.to == kSpeakers;
            if (e.ns > (moved.empty() ? made.front().ns : moved.back()) + 20'000'000) moved.push_back(e.ns);
        }
        moved_before += std::any_of(moved.begin(), moved.end(), [&](std::uint64_t m) { return m < asked_ns; });
        moved_at_step += std::any_of(moved.begin(), moved.end(), [&](std::uint64_t m) { return m >= asked_ns; });
        std::size_t first = began;
        while (first + kLook <= end && tone_dbfs(recorder, first, kPlayerHz, kLook) < kToneDbfs - 20) first += kLook;
        for (std::size_t f = first + kLook; f + kLook <= end; f += kLook / 2) {
            if (recorder.position(f + kLook - 1) != recorder.position(f) + kLook - 1) continue;  // never recorded
            ++looks;
            if (tone_dbfs(recorder, f, kPlayerHz, kLook) >= (f < asked ? kToneDbfs : kToneDbfs + kStepDb) - 20) continue;
            if (tone_dbfs(recorder, f, kReferenceHz, kLook) < kReferenceDbfs - 20) {
                ++gaps;
                continue;
            }
            const std::uint64_t at = recorder.time_ns(f);
            if (std::none_of(moved.begin(), moved.end(), [&](std::uint64_t m) { return at + kBefore >= m && at <= m + kAfter; })) {
                ++(at <= made.front().ns + kAfter ? at_entry : dropouts);
                continue;
            }
            ++cut;
            cut_after_step += f + kLook > asked;
            if (cut <= 20)
                faults += "round " + std::to_string(round) + ": cut off " +
                          std::to_string(static_cast<double>(f - first) / kGraphRateHz) + " s after its first sound" +
                          (f >= asked ? ", after the step" : "") + "\n";
        }
        const auto heard = static_cast<std::int64_t>(recorder.time_ns(first));
        std::cout << "round " << round << ", linked (ms after its first sound, the step at "
                  << (static_cast<std::int64_t>(asked_ns) - heard) / 1'000'000 << "):";
        for (const GraphLog::Event& e : made)
            std::cout << " " << (static_cast<std::int64_t>(e.ns) - heard) / 1'000'000 << " into " << e.to;
        std::cout << "\n";
        ASSERT_TRUE(exchange("DELETE", "/apps/" + id).is_object());
    }
    std::cout << kRounds << " players: " << moved_before << " taken into a slot before the step, " << moved_at_step
              << " moved at it; of " << looks << " 10 ms looks, " << cut << " cut off where it moved (" << cut_after_step
              << " after the step), " << at_entry << " in its first 0.3 s, " << dropouts << " elsewhere (the player late), "
              << gaps << " in gaps of the whole output; " << into_speakers << " links to the speakers on the way\n";
    EXPECT_EQ(moved_at_step, 0) << faults;
    EXPECT_EQ(cut_after_step, 0) << faults << daemon_->stderr_text();
    EXPECT_LE(dropouts * 5, looks) << "more dropouts than a loaded graph makes";
}

}  // namespace
}  // namespace korvel::testing
