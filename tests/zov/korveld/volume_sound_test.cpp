// The volume row's routes heard on a simulated world: a 1 kHz tone plays on one output
// and the speaker's recording shows each change. A device without its own volume
// plays at korvel's volume (the recording of what it is sent shows it); a device with
// one is set through its control (the recording of what a listener hears shows it).
// Levels are read from the tone's own DFT bin, independently of the daemon's code.

#include <chrono>
#include <cmath>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/recording.h"

namespace korvel::testing {
namespace {
namespace volume_sound_test {

using namespace std::chrono_literals;
const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

constexpr double kRateHz = 48000.0;
constexpr double kToneHz = 1000.0;
constexpr double kToneDbfs = -20.0;
constexpr std::size_t kWindowFrames = 4800;  // 100 ms: a whole number of cycles

// The level in dB of the tone at `hz` against what its app plays, window by window, on
// the left.
std::vector<double> tone_db_by_window(const std::vector<double>& left, double hz = kToneHz) {
    const double played = std::pow(10.0, kToneDbfs / 20.0);
    std::vector<double> out;
    for (std::size_t start = 0; start + kWindowFrames <= left.size(); start += kWindowFrames)
        out.push_back(20 * std::log10(std::max(tone_amplitude(left, start, kWindowFrames, hz, kRateHz) / played, 1e-12)));
    return out;
}
std::vector<double> tone_db_by_window(const std::filesystem::path& path, double hz = kToneHz) {
    return tone_db_by_window(read_recording(path).left, hz);
}

// The first window at or after `from` that begins a run of five within 0.1 dB of
// `db`; none when there is no such run.
std::optional<std::size_t> run_at(const std::vector<double>& windows, std::size_t from, double db) {
    for (std::size_t i = from; i + 5 <= windows.size(); ++i) {
        bool all = true;
        for (std::size_t k = i; k < i + 5; ++k) all = all && std::abs(windows[k] - db) <= 0.1;
        if (all) return i;
    }
    return std::nullopt;
}

// Expects runs at each level in turn.
void expect_runs(const std::vector<double>& windows, const std::vector<double>& levels) {
    std::size_t from = 0;
    for (double db : levels) {
        auto at = run_at(windows, from, db);
        ASSERT_TRUE(at) << "no run at " << db << " dB after window " << from;
        from = *at + 5;
    }
}

// Every window's level, for a failure's message.
std::string levels_text(const std::vector<double>& windows) {
    std::string text;
    for (std::size_t i = 0; i < windows.size(); ++i) text += (i ? " " : "") + std::to_string(i) + ":" + std::to_string(windows[i]);
    return text;
}

// A run at `db`, and nothing above it from the first window of that level on. Before
// korveld's engine plays, the world plays the app straight through the device, as a
// machine without korvel would. A failure shows every window and the daemon's log.
void expect_never_above(const std::vector<double>& windows, double db, const std::string& log) {
    auto first = run_at(windows, 0, db);
    ASSERT_TRUE(first) << "no run at " << db << " dB: " << levels_text(windows) << "\n" << log;
    bool under = true;
    for (std::size_t i = *first; i < windows.size(); ++i) under = under && windows[i] <= db + 0.1;
    EXPECT_TRUE(under) << "above " << db << " dB after window " << *first << ": " << levels_text(windows) << "\n" << log;
}

class VolumeSound : public ::testing::Test {
protected:
    void start(const json::Value& device, json::Value processes = json::Value::array({{{"pid", 700},
                                                                                       {"bundle_id", "com.example.tone"},
                                                                                       {"play", {{"sine", kToneHz}, {"dbfs", kToneDbfs}}}}}),
               json::Value bundles = json::Value::array(), std::optional<std::string> outputs = std::nullopt) {
        json::Value world{{"devices", json::Value::array({device})}, {"processes", std::move(processes)},
                          {"bundles", std::move(bundles)}};
        write_file(dir_.path() / "world.json", json::write(world));
        std::filesystem::create_directories(data_);
        // A flat preset: the limiter, on, has nothing to do, and the tone is heard as the
        // volume leaves it.
        write_file(data_ / "zov.json", std::string(R"({"enabled": true, "selected": "flat", "advanced": {"matched": false,)"
                                                   R"( "level_match": false, "volume": "auto"},)"
                                                   R"( "plugins": {"limiter": {"enabled": true, "extra_loudness_db": 0.0})") +
                                           (outputs ? ", \"zov.outputs\": " + *outputs : std::string()) +
                                           R"(}, "presets": [{"id": "flat", "name": "Flat", "auto_preamp": true, "global": 0.0, "bands": []}]})");
        daemon_ = DaemonProcess::start({"--port", "0", "--data", data_.string()},
                                       {{"KORVEL_AUDIO_WORLD", (dir_.path() / "world.json").string()}});
        ASSERT_TRUE(daemon_ && daemon_->wait_listening()) << (daemon_ ? daemon_->not_listening() : "");
        ASSERT_TRUE(eventually([&] {
            auto reply = call("GET", "/volume");
            return reply && reply->status == 200;
        })) << daemon_->stderr_text();
    }
    // Starts where a crashed run left the device at -14 dB, recorded as raised by 6 dB
    // from the user's -20 dB.
    void start_raised(const json::Value& device) {
        start(device,
              json::Value::array({{{"pid", 700}, {"bundle_id", "com.example.tone"}, {"play", {{"sine", kToneHz}, {"dbfs", kToneDbfs}}}}}),
              json::Value::array(),
              R"({"dac": {"gain_moving": true, "gain_moving_probed": 1, "moved": {"db": 6.0, "at": -14.0, "muted_by_zov": false}}})");
    }
    std::optional<HttpResponse> call(const std::string& method, const std::string& target, const std::string& body = {}) {
        HttpConnection http(daemon_->port());
        return body.empty() ? http.exchange(method, target) : http.exchange(method, target, kJson, body);
    }
    json::Value ok(const std::string& method, const std::string& target, const std::string& body = {}) {
        auto reply = call(method, target, body);
        EXPECT_TRUE(reply && reply->status == 200) << target << " " << body << ": " << (reply ? reply->body : "");
        return reply && reply->status == 200 ? json::parse(reply->body) : json::Value();
    }
    void stop() { ASSERT_TRUE(daemon_->stop()); }
    // The device's recording of what it played or heard.
    std::filesystem::path recording() const {
        const std::filesystem::path played = dir_.path() / "played.wav";
        return std::filesystem::exists(played) ? played : dir_.path() / "heard.wav";
    }
    // Waits until the device's recording holds `seconds` more of what it played or heard.
    void hear_for(double seconds) {
        const std::filesystem::path file = recording();
        ASSERT_TRUE(wait_recorded(file, recorded_bytes(file), std::size_t(seconds * kRateHz))) << daemon_->stderr_text();
    }
    // Stops korveld; the tone's level, window by window, in what the device recorded
    // before the stop was asked. Once korveld's engine is gone, the world plays the app
    // straight through the device again, as a machine without korvel would, at whatever
    // level the device was left: that tail is not korveld's to judge.
    std::vector<double> stop_and_read() {
        const std::size_t before = mark();
        stop();
        std::vector<double> left = read_recording(recording()).left;
        left.resize(std::min(left.size(), before));
        return tone_db_by_window(left);
    }
    // How many frames the device has recorded so far.
    std::size_t mark() const { return read_recording(recording()).left.size(); }
    // Reads the recording as it grows until it holds, from frame `from` on, a run of the
    // tone at `hz` at `db` as `expect_runs` finds one in the whole recording.
    void hear_run(std::size_t from, double db, double hz = kToneHz) {
        const std::size_t first = (from + kWindowFrames - 1) / kWindowFrames;
        ASSERT_TRUE(hear_until(recording(), [&](const Recording& so_far) {
            return run_at(tone_db_by_window(so_far.left, hz), first, db).has_value();
        })) << "no run at " << db << " dB: " << daemon_->stderr_text();
    }

    TempFolder dir_;
    const std::filesystem::path data_ = dir_.path() / "data";
    std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(VolumeSound, WithoutItsOwnVolumeTheOutputPlaysAtKorvelsVolumeUnderItsCapAndATrialCorrectionComesAndGoes) {
    start({{"uid", "speakers"}, {"rate", kRateHz}, {"volume", "none"}, {"record", "played.wav"}});
    json::Value state = ok("GET", "/volume");
    EXPECT_EQ(state["software"], true);
    EXPECT_EQ(state["device"], "speakers");
    hear_run(0, 0.0);

    std::size_t from = mark();
    state = ok("POST", "/volume", R"({"db": -12})");
    EXPECT_EQ(state["db"], -12.0);
    hear_run(from, -12.0);
    // A cap below the level lowers it at once and holds later raises.
    from = mark();
    state = ok("POST", "/volume/limit", R"({"device": "speakers", "db": -20})");
    EXPECT_EQ(state["db"], -20.0);
    EXPECT_EQ(state["limit_db"], -20.0);
    state = ok("POST", "/volume", R"({"db": -5})");
    EXPECT_EQ(state["db"], -20.0);
    hear_run(from, -20.0);

    // A trial correction: a 6 dB dip on the tone plays, then is dropped.
    const json::Value band{{"type", 0}, {"bypass", false}, {"frequency", kToneHz}, {"gain", -6.0},
                           {"bandwidth", 1.0}, {"q", 1.41}};
    from = mark();
    ok("POST", "/outputs/speakers/trial-correction",
       json::write(json::Value{{"name", "Mine"}, {"auto_preamp", false}, {"global", 0.0}, {"bands", json::Value::array({band})}}));
    hear_run(from, -26.0);
    from = mark();
    ok("DELETE", "/outputs/speakers/trial-correction");
    hear_run(from, -20.0);
    stop();

    expect_runs(tone_db_by_window(dir_.path() / "played.wav"), {0.0, -12.0, -20.0, -26.0, -20.0});
    // The saved level is the capped one.
    const json::Value saved = json::parse(*read_file(data_ / "zov.json"));
    EXPECT_EQ(saved["software_volume"]["speakers"]["db"], -20.0);
    EXPECT_EQ(saved["plugins"]["zov.outputs"]["speakers"]["limit"]["software"], -20.0);
}

TEST_F(VolumeSound, TheDevicesOwnVolumeIsSetReadBackAndCapped) {
    start({{"uid", "dac"}, {"name", "USB DAC"}, {"rate", kRateHz}, {"volume", "main"}, {"db", -6.0}, {"hear", "heard.wav"}});
    json::Value state = ok("GET", "/volume");
    EXPECT_EQ(state["software"], false);
    EXPECT_EQ(state["db"], -6.0);
    EXPECT_EQ(state["own"], true);
    hear_run(0, -6.0);

    std::size_t from = mark();
    state = ok("POST", "/volume", R"({"db": -20})");
    EXPECT_NEAR(state["db"].get<double>(), -20.0, 0.01);
    EXPECT_NEAR(ok("GET", "/volume")["db"].get<double>(), -20.0, 0.01);
    hear_run(from, -20.0);
    from = mark();
    state = ok("POST", "/volume/limit", R"({"device": "dac", "db": -30})");
    EXPECT_NEAR(state["db"].get<double>(), -30.0, 0.01);
    EXPECT_EQ(state["limit_db"], -30.0);
    state = ok("POST", "/volume", R"({"db": -10})");
    EXPECT_NEAR(state["db"].get<double>(), -30.0, 0.01);
    // A device output keeps its name with its cap.
    const json::Value outputs = ok("GET", "/outputs");
    EXPECT_EQ(outputs["current"], "dac");
    ASSERT_EQ(outputs["outputs"].size(), 1u);
    EXPECT_EQ(outputs["outputs"][0]["name"], "USB DAC");
    EXPECT_EQ(outputs["outputs"][0]["limit"], (json::Value{{"hardware", -30.0}, {"software", nullptr}}));
    hear_run(from, -30.0);
    stop();

    expect_runs(tone_db_by_window(dir_.path() / "heard.wav"), {-6.0, -20.0, -30.0});
}

// A run that crashed with the device raised 6 dB by Keep full volume: the next start
// lowers it back before the first audio, or, when the device will not take a write,
// cuts the first audio by the raise, and says which in its log.
TEST_F(VolumeSound, ARaiseLeftByACrashIsLoweredAtStart) {
    start_raised({{"uid", "dac"}, {"rate", kRateHz}, {"volume", "main"}, {"db", -14.0}, {"hear", "heard.wav"}});
    EXPECT_NEAR(ok("GET", "/volume")["db"].get<double>(), -20.0, 0.01);
    hear_for(1.5);
    // The state reports the plan's headroom and the clipping watch.
    const json::Value state = ok("GET", "/state");
    ASSERT_TRUE(state["headroom"].is_object()) << json::write(state["headroom"]);
    EXPECT_EQ(state["headroom"]["trim_db"], 0.0);
    EXPECT_EQ(state["headroom"]["limiter"], "skipped");
    EXPECT_EQ(state["clipping"]["active"], false);
    EXPECT_EQ(state["clipping"]["hold_ms"], 500);
    const std::vector<double> windows = stop_and_read();
    EXPECT_NE(daemon_->stderr_text().find("zov: gain moving: a 6 dB raise left from before: lowered"), std::string::npos)
        << daemon_->stderr_text();
    EXPECT_TRUE(json::parse(*read_file(data_ / "zov.json"))["plugins"]["zov.outputs"]["dac"]["moved"].is_null());
    expect_never_above(windows, -20.0, daemon_->stderr_text());
}

TEST_F(VolumeSound, ARaiseThatCannotBeUndoneAtStartCutsTheAudioByIt) {
    // The device's volume can no longer be reached, so the raise cannot be undone.
    start_raised({{"uid", "dac"}, {"rate", kRateHz}, {"volume", "none"}, {"record", "played.wav"}});
    hear_for(1.5);
    const std::vector<double> windows = stop_and_read();
    EXPECT_NE(daemon_->stderr_text().find("zov: gain moving: a 6 dB raise left from before: not lowered: cut until it is"),
              std::string::npos)
        << daemon_->stderr_text();
    expect_never_above(windows, -6.0, daemon_->stderr_text());
}

TEST_F(VolumeSound, AnAppTurnedDownPlaysLowerBesideTheOthersUntilItIsReset) {
    constexpr double kChimeHz = 1500.0;  // a whole number of cycles in a window, like the tone
    start({{"uid", "speakers"}, {"rate", kRateHz}, {"volume", "none"}, {"record", "played.wav"}},
          json::Value::array({{{"pid", 700}, {"bundle_id", "com.example.tone"}, {"path", "/Applications/Tone.app/Contents/MacOS/Tone"},
                               {"play", {{"sine", kToneHz}, {"dbfs", kToneDbfs}}}},
                              {{"pid", 701}, {"bundle_id", "com.example.chime"}, {"path", "/Applications/Chime.app/Contents/MacOS/Chime"},
                               {"play", {{"sine", kChimeHz}, {"dbfs", kToneDbfs}}}}}),
          json::Value::array({{{"path", "/Applications/Tone.app"}, {"id", "com.example.tone"}, {"name", "Tone"}},
                              {{"path", "/Applications/Chime.app"}, {"id", "com.example.chime"}, {"name", "Chime"}}}));
    json::Value listed;
    ASSERT_TRUE(eventually([&] {
        listed = ok("GET", "/apps");
        return listed["apps"].size() == 3;
    })) << json::write(listed);
    json::Value apps = json::Value::array();
    for (const json::Value& row : listed["apps"]) {
        if (row["id"] == "system") continue;
        EXPECT_EQ(row["playing"], true) << json::write(row);
        EXPECT_EQ(row["db"], 0.0);
        apps.push_back(row["name"]);
    }
    EXPECT_EQ(apps, json::Value::array({"Chime", "Tone"}));
    hear_run(0, 0.0, kChimeHz);

    std::size_t from = mark();
    json::Value reply = ok("POST", "/apps/com.example.chime", R"({"db": -12})");
    bool found = false;
    for (const json::Value& row : reply["apps"]) {
        if (row["id"] != "com.example.chime") continue;
        found = true;
        EXPECT_EQ(row["db"], -12.0);
    }
    EXPECT_TRUE(found) << json::write(reply);
    hear_run(from, -12.0, kChimeHz);
    from = mark();
    ok("DELETE", "/apps/com.example.chime");
    hear_run(from, 0.0, kChimeHz);
    stop();

    const auto tone = tone_db_by_window(dir_.path() / "played.wav");
    const auto chime = tone_db_by_window(dir_.path() / "played.wav", kChimeHz);
    expect_runs(chime, {0.0, -12.0, 0.0});
    // The other app is never turned down with it: its level holds at 0 dB before and
    // after, and through the chime's -12 dB stretch.
    const auto low = run_at(chime, 0, -12.0);
    ASSERT_TRUE(low);
    for (std::size_t k = *low; k < *low + 5; ++k) EXPECT_NEAR(tone[k], 0.0, 0.1) << "window " << k;
    EXPECT_FALSE(json::parse(*read_file(data_ / "zov.json")).contains("apps") &&
                 json::parse(*read_file(data_ / "zov.json"))["apps"].contains("com.example.chime"));
}

}  // namespace volume_sound_test
}  // namespace
}  // namespace korvel::testing
