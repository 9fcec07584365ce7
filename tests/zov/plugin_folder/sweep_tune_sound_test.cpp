// A Sweep Tune session as the listener hears it: the real korveld plays through the
// simulated speakers with a scripted "sweep-tune" drafting plugin installed, and the
// speakers' recording is read back. A tone's level at its own frequency is measured
// by a single-bin DFT over windows of whole cycles, as the RMS of the sine found there
// (a tone's level in dBFS is its RMS); a peaking bell's level at its own frequency is
// exactly its gain.

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/plugin_folder/scripted_module.h"

namespace korvel::testing {
namespace {
namespace sweep_tune_sound_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kRateHz = 48000.0;
// 48 dB below the speakers' -12 dBFS ceiling: every tone starts at -60 dBFS and rises
// towards its level at 3 dB a second, so this one sounds at its level at once.
constexpr double kTarget = -60.0;
constexpr std::size_t kWindow = 4800;  // 100 ms: whole cycles of 1 kHz and 1.5 kHz

struct Recording {
    std::vector<float> left;
};

Recording read_left(const fs::path& wav) {
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    Recording out;
    if (file == nullptr) return out;
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    for (sf_count_t i = 0; i < read; ++i) out.left.push_back(frames[static_cast<std::size_t>(i * info.channels)]);
    return out;
}

// The RMS level in dBFS of the sine at `hz` in each window: amplitude 2|X|/N, RMS that
// over the square root of two.
std::vector<double> levels(const Recording& r, double hz) {
    std::vector<double> out;
    for (std::size_t start = 0; start + kWindow <= r.left.size(); start += kWindow) {
        std::complex<double> sum;
        for (std::size_t n = 0; n < kWindow; ++n)
            sum += static_cast<double>(r.left[start + n]) * std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(n) / kRateHz);
        out.push_back(20 * std::log10(std::max(std::numbers::sqrt2 * std::abs(sum) / kWindow, 1e-12)));
    }
    return out;
}

// The first run of at least `length` windows from 0.5 dB above `db` to `below` dB under
// it, from `from`; its median level, in `end` the window after it and in `first_window`
// its first window. NaN when there is none.
double run_at(const std::vector<double>& db_levels, double db, std::size_t from, std::size_t length, std::size_t* end,
              std::size_t* first_window = nullptr, double below = 0.5) {
    for (std::size_t first = from; first < db_levels.size(); ++first) {
        std::size_t last = first;
        while (last < db_levels.size() && db_levels[last] <= db + 0.5 && db_levels[last] >= db - below) ++last;
        if (last - first >= length) {
            *end = last;
            if (first_window != nullptr) *first_window = first;
            std::vector<double> run(db_levels.begin() + static_cast<long>(first), db_levels.begin() + static_cast<long>(last));
            std::sort(run.begin(), run.end());
            return run[run.size() / 2];
        }
    }
    return std::nan("");
}

// The median level of the first run of `length` windows from `from` that are heard
// (above -100 dB) and keep within 0.3 dB of each other, and in `end` the window after
// it; NaN when there is none.
double steady(const std::vector<double>& db_levels, std::size_t from, std::size_t* end, std::size_t length = 8) {
    for (std::size_t first = from; first + length <= db_levels.size(); ++first) {
        const auto begin = db_levels.begin() + static_cast<long>(first);
        const auto [lo, hi] = std::minmax_element(begin, begin + static_cast<long>(length));
        if (*lo < -100.0 || *hi - *lo > 0.3) continue;
        std::size_t last = first + length;
        while (last < db_levels.size() && std::fabs(db_levels[last] - db_levels[first]) <= 0.3) ++last;
        *end = last;
        std::vector<double> run(begin, db_levels.begin() + static_cast<long>(last));
        std::sort(run.begin(), run.end());
        return run[run.size() / 2];
    }
    return std::nan("");
}

// Whether a recording so far holds what a step of a case waits to hear.
using Heard = std::function<bool(const Recording&)>;

class SweepTuneSound : public ::testing::Test {
protected:
    void SetUp() override {
        install_plugins(data, {{"sweep-tune", drafting_library()}});
        // A quiet app keeps the output playing; its 100 Hz is orthogonal to the probes.
        json::Value world{{"devices", json::Value::array({{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", kRateHz}, {"record", "played.wav"}}})},
                          {"processes", json::Value::array({{{"pid", 700}, {"bundle_id", "com.example.hum"},
                                                             {"play", {{"sine", 100.0}, {"dbfs", -70.0}}}}})}};
        write_file(dir.path() / "world.json", json::write(world));
        json::Value flat{{"id", "mine"}, {"name", "Mine"}, {"kind", "parametric"}, {"auto_preamp", false}, {"global", 0.0},
                         {"bands", json::Value::array()}};
        json::Value store{{"enabled", true},
                          {"selected", "mine"},
                          {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
                          {"plugins", {{"limiter", {{"enabled", false}}},
                                       {"zov.outputs", {{"speakers", {{"name", "Speakers"}, {"kind", "speakers"}, {"correction", nullptr}}}}}}},
                          {"presets", json::Value::array({flat})}};
        write_file(data / "zov.json", json::write(store));
        daemon = DaemonProcess::start({"--port", "0", "--data", data.string()},
                                      {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        if (at_once()) return;
        ASSERT_TRUE(eventually([&] {
            auto state = get("/state");
            // The status names the device before the daemon has followed it as its current
            // output (the state's "output"); a session start in between is refused.
            return state.is_object() && state["status"]["running"] == true && state["status"]["output_device"] == "speakers" &&
                   state["output"].is_object();
        })) << daemon->stderr_text();
    }

    // The "sweep-tune" library installed: a scripted one, which plays a stage of its own
    // in the chain, unless a test says otherwise.
    virtual fs::path drafting_library() const { return kScriptedModule.parent_path() / "sweep-tune.so"; }
    // Whether a case starts as soon as the daemon listens, without waiting for it to
    // follow the engine as it starts.
    virtual bool at_once() const { return false; }

    // Starts a session on the speakers with the current output correction. Start-up may
    // still be writing the store: a start on an older revision is reviewed and sent
    // again, as the application does.
    std::pair<int, json::Value> start_session() {
        std::pair<int, json::Value> started;
        for (int attempt = 0; attempt < 10; ++attempt) {
            started = post("/sweep-tune/session", {{"device", "speakers"}, {"baseline", "current"},
                                                   {"expected_revision", get("/state")["revision"]},
                                                   {"nonce", "00112233445566778899aabb"}});
            if (started.second["error"] != "the store changed: review it again") break;
        }
        return started;
    }
    // A draft command of the open session; the reply's draft revision and stop epoch
    // are kept for the requests that follow.
    std::pair<int, json::Value> draft(std::uint64_t session, const json::Value& command) {
        auto drafted = post("/sweep-tune/draft", {{"device", "speakers"}, {"session", session}, {"sequence", ++sequence},
                                                  {"draft_revision", draft_revision}, {"command", command}});
        if (drafted.first == 200) {
            draft_revision = drafted.second["draft_revision"].get<std::uint64_t>();
            stop_epoch = drafted.second["stop_epoch"].get<std::uint64_t>();
        }
        return drafted;
    }

    json::Value get(const std::string& target) {
        HttpConnection http(daemon->port());
        auto reply = http.exchange("GET", target);
        return reply && reply->status == 200 ? json::parse(reply->body) : json::Value();
    }
    // The reply's status and body.
    std::pair<int, json::Value> post(const std::string& target, const json::Value& body) {
        HttpConnection http(daemon->port());
        auto reply = http.exchange("POST", target, {{"Content-Type", "application/json"}}, json::write(body));
        if (!reply) return {0, nullptr};
        return {reply->status, json::parse(reply->body)};
    }
    // What the speakers recorded so far, read while they record.
    Recording so_far() const { return read_left(dir.path() / "played.wav"); }
    // Keeps the session and its tone alive for `how_long`, gliding to `hz`, or until the
    // recording so far holds what `heard` looks for: false when a renewal is refused.
    bool hold(std::uint64_t session, std::uint64_t generation, double hz, std::chrono::milliseconds how_long,
              const Heard& heard = {}) {
        const auto until = std::chrono::steady_clock::now() + how_long;
        while (std::chrono::steady_clock::now() < until && !(heard && heard(so_far()))) {
            EXPECT_EQ(post("/sweep-tune/heartbeat", {{"device", "speakers"}, {"session", session}}).first, 200);
            if (!renew(session, generation, hz)) return false;
            std::this_thread::sleep_for(200ms);
        }
        return true;
    }
    // Renews the tone: false, with a failure that gives the reason, when it is refused.
    bool renew(std::uint64_t session, std::uint64_t generation, double hz) {
        auto renewed = post("/sweep-tune/tone", tone("renew", session, hz, generation));
        EXPECT_EQ(renewed.first, 200) << "the tone stopped by itself: " << renewed.second;
        return renewed.first == 200;
    }
    // Plays `hz` and keeps it sounding for `how_long`: the generation, 0 when the tone
    // stopped before.
    std::uint64_t sound(std::uint64_t session, double hz, std::chrono::milliseconds how_long, const Heard& heard = {}) {
        const std::uint64_t generation = play(session, hz);
        return hold(session, generation, hz, how_long, heard) ? generation : 0;
    }
    json::Value tone(const char* action, std::uint64_t session, double hz, std::optional<std::uint64_t> generation = {}) {
        json::Value body{{"device", "speakers"}, {"session", session}, {"sequence", ++sequence}, {"draft_revision", draft_revision},
                         {"action", action}, {"mode", "manual"}, {"frequency_hz", hz}, {"level_db", -48.0},
                         {"confirmed", true}, {"stop_epoch", stop_epoch}};
        if (generation) body["tone"] = *generation;
        return body;
    }
    std::uint64_t play(std::uint64_t session, double hz) {
        auto played = post("/sweep-tune/tone", tone("play", session, hz));
        EXPECT_EQ(played.first, 200) << played.second;
        return played.second["tone"]["generation"].get<std::uint64_t>();
    }
    // A session on the speakers with its level approved: the session.
    std::uint64_t approved_session() {
        const std::pair<int, json::Value> started = start_session();
        EXPECT_EQ(started.first, 200) << started.second;
        if (started.first != 200) return 0;
        stop_epoch = started.second["stop_epoch"].get<std::uint64_t>();
        const std::uint64_t session = started.second["session"].get<std::uint64_t>();
        auto approved = post("/sweep-tune/approve", {{"device", "speakers"}, {"session", session}, {"kind", "speakers"},
                                                     {"level_db", -48.0}, {"confirmed", true}});
        EXPECT_EQ(approved.first, 200) << approved.second;
        return session;
    }

    // While the tone sounds, writes that leave the preview as it is make the daemon plan
    // again: the output's record, the filter design (the one of them that hands the
    // engine another chain), the selection chosen again and the user's limiter settings
    // (the preview plays its own limiter). The tone is renewed at once after each and
    // sounds on without a break until the stop, which none of them moves.
    void sounds_on_through_plans() {
        const std::uint64_t session = approved_session();
        ASSERT_NE(session, 0u);
        std::size_t heard_end = 0;
        const std::uint64_t generation = sound(session, 1000, 2000ms, [&](const Recording& r) {
            return !std::isnan(run_at(levels(r, 1000), kTarget, 0, 5, &heard_end));
        });
        ASSERT_NE(generation, 0u);
        for (int round = 0; round < 16; ++round) {
            const auto written = round % 4 == 0   ? post("/outputs/speakers", {{"gain_moving", false}})
                                 : round % 4 == 1 ? post("/advanced", {{"matched", round % 8 == 1}})
                                 : round % 4 == 2 ? post("/presets/select", {{"id", "mine"}})
                                                  : post("/plugins/limiter", {{"enabled", false}});
            ASSERT_EQ(written.first, 200) << round << ": " << written.second;
            ASSERT_TRUE(renew(session, generation, 1000)) << "after write " << round;
            ASSERT_EQ(post("/sweep-tune/heartbeat", {{"device", "speakers"}, {"session", session}}).first, 200);
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(get("/sweep-tune")["stop_epoch"], stop_epoch);
        const std::size_t stopped_at = so_far().left.size() / kWindow;
        ASSERT_EQ(post("/sweep-tune/stop", json::Value::object()).first, 200);
        ASSERT_TRUE(daemon->stop());

        // From the first window heard at its level to the one the stop cuts, every window
        // holds the tone.
        const std::vector<double> at_1k = levels(read_left(dir.path() / "played.wav"), 1000);
        std::size_t end = 0;
        std::size_t first = 0;
        ASSERT_FALSE(std::isnan(run_at(at_1k, kTarget, 0, 5, &end, &first))) << "the tone was never heard";
        ASSERT_GT(stopped_at, first + 20);
        std::size_t quiet = 0;
        for (std::size_t w = first; w + 1 < stopped_at && w < at_1k.size(); ++w)
            if (at_1k[w] < kTarget - 1.0) ++quiet;
        EXPECT_EQ(quiet, 0u) << "windows of 100 ms without the tone, of " << stopped_at - first;
    }

    TempFolder dir;
    const fs::path data = dir.path() / "data";
    std::unique_ptr<DaemonProcess> daemon;
    std::uint64_t sequence = 0;
    std::uint64_t draft_revision = 0;
    std::uint64_t stop_epoch = 0;
};

TEST_F(SweepTuneSound, AToneAtTheApprovedLevelADraftHeardAndSaved) {
    const json::Value dip{{"id", 1}, {"kind", "dip"}, {"frequency", 1000.0}, {"gain", -6.0}, {"q", 2.0}, {"marks", nullptr}};
    const json::Value reply{{"actions", json::Value::array({{{"type", "sweep_tune_draft"}, {"pending", nullptr},
                                                              {"bells", json::Value::array({dip})}}})}};
    ASSERT_EQ(post("/plugins/sweep-tune", {{"replies", {{"sweep_tune", reply}}}}).first, 200);

    const std::pair<int, json::Value> started = start_session();
    ASSERT_EQ(started.first, 200) << started.second;
    ASSERT_EQ(started.second["status"], "active");
    EXPECT_EQ(started.second["mine"], true);
    EXPECT_EQ(started.second["output_name"], "Speakers");
    const std::uint64_t session = started.second["session"].get<std::uint64_t>();
    stop_epoch = started.second["stop_epoch"].get<std::uint64_t>();

    EXPECT_EQ(post("/sweep-tune/tone", tone("play", session, 1000)).second["error"], "confirm the output and level on the computer first");
    auto approved = post("/sweep-tune/approve", {{"device", "speakers"}, {"session", session}, {"kind", "speakers"},
                                                 {"level_db", -48.0}, {"confirmed", true}});
    ASSERT_EQ(approved.first, 200) << approved.second;

    // A 1 kHz tone at the approved level, then a glide to 1.5 kHz, each held until the
    // recording holds the run checked below (2 s and 1 s at most).
    std::size_t heard_end = 0;
    const std::uint64_t first = sound(session, 1000, 2000ms, [&](const Recording& r) {
        return !std::isnan(run_at(levels(r, 1000), kTarget, 0, 10, &heard_end));
    });
    ASSERT_TRUE(hold(session, first, 1500, 1000ms, [&](const Recording& r) {
        std::size_t end = 0;
        return !std::isnan(run_at(levels(r, 1000), kTarget, 0, 10, &end)) &&
               !std::isnan(run_at(levels(r, 1500), kTarget, end, 5, &heard_end, nullptr, 2.0));
    }));
    const std::size_t glided_to = heard_end;

    // A mark: the plugin drafts a -6 dB dip at 1 kHz, which stops the tone and plays.
    auto marked = post("/sweep-tune/draft", {{"device", "speakers"}, {"session", session}, {"sequence", ++sequence},
                                             {"draft_revision", draft_revision},
                                             {"command", {{"op", "mark"}, {"kind", "dip"}, {"point", "top"}, {"hz", 1000}}}});
    ASSERT_EQ(marked.first, 200) << marked.second;
    EXPECT_TRUE(marked.second["tone"].is_null());
    draft_revision = marked.second["draft_revision"].get<std::uint64_t>();
    ASSERT_EQ(draft_revision, 1u);
    stop_epoch = marked.second["stop_epoch"].get<std::uint64_t>();
    const std::uint64_t second = sound(session, 1000, 2000ms, [&](const Recording& r) {
        return !std::isnan(run_at(levels(r, 1000), kTarget - 6.0, glided_to, 10, &heard_end));
    });

    // The stop silences the tone and makes every request made before it stale.
    auto stopped = post("/sweep-tune/stop", json::Value::object());
    ASSERT_EQ(stopped.first, 200);
    EXPECT_TRUE(stopped.second["tone"].is_null());
    EXPECT_GT(stopped.second["stop_epoch"].get<std::uint64_t>(), stop_epoch);
    EXPECT_EQ(post("/sweep-tune/tone", tone("renew", session, 1000, second)).second["error"],
              "stopped since this was sent: press Play again");

    auto saved = post("/sweep-tune/save", {{"device", "speakers"}, {"session", session}, {"sequence", ++sequence},
                                           {"draft_revision", draft_revision}});
    ASSERT_EQ(saved.first, 200) << saved.second;
    EXPECT_EQ(saved.second["device"], "speakers");
    EXPECT_EQ(saved.second["name"].get<std::string>().rfind("Sweep Tune - Speakers - ", 0), 0u) << saved.second;
    EXPECT_EQ(get("/sweep-tune")["status"], "idle");
    bool listed = false;
    for (const json::Value& preset : get("/presets"))
        if (preset["id"] == saved.second["preset"]) listed = preset["bands"].size() == 1 && preset["bands"][0]["gain"] == -6.0;
    EXPECT_TRUE(listed);
    std::this_thread::sleep_for(300ms);

    ASSERT_TRUE(daemon->stop());
    const Recording recording = read_left(dir.path() / "played.wav");
    const std::vector<double> at_1k = levels(recording, 1000);
    std::size_t end = 0;
    std::size_t first_run = 0;
    const double approved_level = run_at(at_1k, kTarget, 0, 10, &end, &first_run);
    ASSERT_FALSE(std::isnan(approved_level)) << "the 1 kHz tone was never heard at its approved level";
    EXPECT_NEAR(approved_level, kTarget, 0.5);
    // The glide reaches 1.5 kHz and settles there at the level the 1 kHz tone had.
    std::size_t glide_end = 0;
    const double glided = run_at(levels(recording, 1500), kTarget, end, 5, &glide_end, nullptr, 2.0);
    ASSERT_FALSE(std::isnan(glided)) << "the glide never reached 1.5 kHz";
    EXPECT_NEAR(glided, approved_level, 0.1);
    const double drafted = run_at(at_1k, kTarget - 6.0, glide_end, 10, &end);
    ASSERT_FALSE(std::isnan(drafted)) << "the draft's dip was never heard";
    EXPECT_NEAR(drafted - approved_level, -6.0, 0.5);
    for (std::size_t w = end + 2; w < at_1k.size(); ++w) EXPECT_LT(at_1k[w], -90.0) << "the tone sounded after the stop";

    // The glide has no click: from the steady 1 kHz tone to the end of the 1.5 kHz one, no
    // step between samples is larger than the 1.5 kHz sine's steepest. The mark's stop ends
    // the tone at once, as a stop does, and a window it cuts late still counts towards the
    // 1.5 kHz run, so the run's last window is left out.
    const double amplitude = std::numbers::sqrt2 * std::pow(10.0, kTarget / 20.0);
    const double steepest = 2 * amplitude * std::sin(std::numbers::pi * 1500.0 / kRateHz);
    float largest = 0;
    for (std::size_t n = first_run * kWindow + 1; n < (glide_end - 1) * kWindow; ++n)
        largest = std::max(largest, std::abs(recording.left[n] - recording.left[n - 1]));
    EXPECT_LT(largest, steepest * 1.05);
}

// The scripted library's stage is built afresh for the chain of another filter design,
// which the engine warms as a whole pair beside the one that plays and crossfades to.
TEST_F(SweepTuneSound, AToneSoundsOnThroughChainsWarmedBesideTheOneThatPlays) { sounds_on_through_plans(); }

class RealSweepTuneSound : public SweepTuneSound {
protected:
    fs::path drafting_library() const override { return SWEEP_TUNE_LIBRARY; }
};

// With no stage of the library's, the engine takes the chain of another filter design in
// place, a few buffers after it was handed.
TEST_F(RealSweepTuneSound, AToneSoundsOnThroughChainsTakenInPlace) { sounds_on_through_plans(); }

class StartingSweepTuneSound : public SweepTuneSound {
protected:
    bool at_once() const override { return true; }
};

// A session started and a tone played as soon as the daemon takes them, while it is
// still following the engine that starts and handing it the chains of start-up: the
// tone sounds on.
TEST_F(StartingSweepTuneSound, AToneStartedWithTheEngineSoundsOn) {
    std::pair<int, json::Value> started;
    ASSERT_TRUE(eventually([&] {
        started = start_session();
        return started.first == 200;
    })) << started.second;
    const std::uint64_t session = started.second["session"].get<std::uint64_t>();
    stop_epoch = started.second["stop_epoch"].get<std::uint64_t>();
    ASSERT_EQ(post("/sweep-tune/approve", {{"device", "speakers"}, {"session", session}, {"kind", "speakers"},
                                           {"level_db", -48.0}, {"confirmed", true}})
                  .first,
              200);
    // Until the engine plays the output, Play is refused as the EQ not playing there; a
    // change of the engine followed meanwhile makes the press stale, and it is sent again
    // with the session's stop epoch, as the application does.
    std::pair<int, json::Value> played;
    ASSERT_TRUE(eventually([&] {
        played = post("/sweep-tune/tone", tone("play", session, 1000));
        if (played.first == 503) {
            EXPECT_EQ(played.second["error"], "the EQ isn't playing on that output");
        }
        const bool stale = played.first == 409 && played.second["error"] == "stopped since this was sent: press Play again";
        if (stale) stop_epoch = get("/sweep-tune")["stop_epoch"].get<std::uint64_t>();
        return played.first != 503 && !stale;
    })) << played.second;
    ASSERT_EQ(played.first, 200) << played.second;
    EXPECT_TRUE(hold(session, played.second["tone"]["generation"].get<std::uint64_t>(), 1000, 1500ms));
}

TEST_F(RealSweepTuneSound, AMarkedDipIsDraftedAndHeardLifted) {
    const std::pair<int, json::Value> started = start_session();
    ASSERT_EQ(started.first, 200) << started.second;
    const std::uint64_t session = started.second["session"].get<std::uint64_t>();
    stop_epoch = started.second["stop_epoch"].get<std::uint64_t>();
    auto approved = post("/sweep-tune/approve", {{"device", "speakers"}, {"session", session}, {"kind", "speakers"},
                                                 {"level_db", -48.0}, {"confirmed", true}});
    ASSERT_EQ(approved.first, 200) << approved.second;

    // The 1 kHz tone sounds too quiet next to 250 Hz: the listener marks where the dip
    // starts, where it is quietest and where it ends, and the drafting plugin makes a
    // lift of it, which stops the tone.
    // Each tone is held until the recording holds the steady run checked below (1.5 s
    // at most).
    std::size_t heard_end = 0;
    const auto steady_after = [&](double hz, std::size_t from) {
        return [&heard_end, hz, from](const Recording& r) { return !std::isnan(steady(levels(r, hz), from, &heard_end)); };
    };
    const std::uint64_t first = sound(session, 1000, 1500ms, steady_after(1000, 0));
    ASSERT_TRUE(hold(session, first, 250, 1500ms, steady_after(250, heard_end)));
    std::pair<int, json::Value> marked;
    for (const auto& [point, hz] : {std::pair{"start", 800.0}, {"top", 1000.0}, {"end", 1250.0}}) {
        marked = draft(session, {{"op", "mark"}, {"kind", "dip"}, {"point", point}, {"hz", hz}});
        ASSERT_EQ(marked.first, 200) << point << ": " << marked.second;
    }
    const json::Value& bells = marked.second["draft"]["bells"];
    ASSERT_EQ(bells.size(), 1u) << marked.second;
    EXPECT_EQ(bells[0]["frequency"], 1000.0);
    const double lift_db = bells[0]["gain"].get<double>();
    EXPECT_GT(lift_db, 0.0);
    EXPECT_TRUE(marked.second["tone"].is_null()) << "a new bell stops the tone";
    EXPECT_EQ(draft_revision, 3u);

    // Played again through the drafted bell, 1 kHz stands out from 250 Hz by the lift.
    const std::uint64_t second = sound(session, 1000, 1500ms, steady_after(1000, heard_end));
    ASSERT_TRUE(hold(session, second, 250, 1500ms, steady_after(250, heard_end)));
    ASSERT_EQ(post("/sweep-tune/stop", json::Value::object()).first, 200);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(daemon->stop());
    const Recording recording = read_left(dir.path() / "played.wav");
    const std::vector<double> at_1k = levels(recording, 1000);
    const std::vector<double> at_250 = levels(recording, 250);
    std::size_t end = 0;
    const double before_1k = steady(at_1k, 0, &end);
    const double before_250 = steady(at_250, end, &end);
    const double after_1k = steady(at_1k, end, &end);
    const double after_250 = steady(at_250, end, &end);
    ASSERT_FALSE(std::isnan(before_1k + before_250 + after_1k + after_250)) << "a tone was never heard steady";
    EXPECT_NEAR(before_1k, before_250, 0.2) << "without a bell both sound alike";
    // The bell's own level at 250 Hz, two octaves below its top, is below 0.05 dB; the
    // chain's automatic preamp and headroom trim take a little more (0.2 dB here).
    std::cout << "drafted lift " << lift_db << " dB, heard " << (after_1k - after_250) - (before_1k - before_250)
              << " dB (1 kHz against 250 Hz)\n";
    EXPECT_NEAR((after_1k - after_250) - (before_1k - before_250), lift_db, 0.5);
}

}  // namespace sweep_tune_sound_test
}  // namespace
}  // namespace korvel::testing
