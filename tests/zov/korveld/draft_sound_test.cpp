// The draft as the listener hears it: the real korveld plays through the simulated
// audio layer, an app plays a 1 kHz tone and the speakers' recording is read back. A
// peaking bell's level at its own frequency is exactly its gain, so each window of the
// recording tells which preset played.

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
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
namespace draft_sound_test {

using namespace std::chrono_literals;

constexpr double kRateHz = 48000.0;
constexpr double kToneHz = 1000.0;
constexpr double kToneDbfs = -26.0;
constexpr std::size_t kWindowFrames = 4800;  // 100 whole cycles of the tone

json::Value bell_preset(double gain_db) {
    json::Value band{{"type", 0}, {"bypass", false}, {"frequency", kToneHz}, {"gain", gain_db}, {"bandwidth", 1.0}, {"q", 1.41}};
    return json::Value{{"id", "mine"},  {"name", "Mine"}, {"kind", "parametric"},
                       {"auto_preamp", false}, {"global", 0.0}, {"bands", json::Value::array({band})}};
}

// The tone's level in dB against what the app plays, one value per window of the left
// channel.
std::vector<double> tone_gains(const Recording& recording) {
    const double played = std::pow(10.0, kToneDbfs / 20.0);
    std::vector<double> gains;
    for (std::size_t start = 0; start + kWindowFrames <= recording.left.size(); start += kWindowFrames)
        gains.push_back(20 * std::log10(tone_amplitude(recording.left, start, kWindowFrames, kToneHz, kRateHz) / played));
    return gains;
}

// The first window at or after `from` that opens a run of at least eight windows at
// `db`; the window after the run in `end`. Npos when there is none.
std::size_t run_at(const std::vector<double>& gains, double db, std::size_t from, std::size_t* end) {
    for (std::size_t first = from; first < gains.size(); ++first) {
        std::size_t last = first;
        while (last < gains.size() && std::abs(gains[last] - db) < 0.1) ++last;
        if (last - first >= 8) {
            *end = last;
            return first;
        }
    }
    return std::string::npos;
}

TEST(DraftSound, TheDraftPlaysUnsavedAndDeletingItReturnsToTheSavedPreset) {
    TempFolder dir;
    const std::filesystem::path data = dir.path() / "data";
    std::filesystem::create_directories(data);
    json::Value world{{"devices", json::Value::array({{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", kRateHz}, {"record", "played.wav"}}})},
                      {"processes", json::Value::array({{{"pid", 700}, {"bundle_id", "com.example.tone"},
                                                         {"play", {{"sine", kToneHz}, {"dbfs", kToneDbfs}}}}})}};
    write_file(dir.path() / "world.json", json::write(world));
    json::Value store{{"enabled", true},
                      {"selected", "mine"},
                      {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
                      {"plugins", {{"limiter", {{"enabled", true}, {"extra_loudness_db", 0.0}}}}},
                      {"presets", json::Value::array({bell_preset(6.0)})}};
    write_file(data / "zov.json", json::write(store));
    auto daemon = DaemonProcess::start({"--port", "0", "--data", data.string()},
                                       {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    HttpConnection http(daemon->port());
    ASSERT_TRUE(eventually([&] {
        auto reply = http.exchange("GET", "/state");
        return reply && reply->status == 200 && json::parse(reply->body)["status"]["running"] == true;
    })) << daemon->stderr_text();
    const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};

    // Each preset plays for a run of windows long enough to be told apart: the recording
    // is read as it grows until it holds one after what was heard before.
    const auto played = dir.path() / "played.wav";
    std::size_t heard = 0;
    const auto play_a_run = [&](double db) {
        ASSERT_TRUE(hear_until(played, [&](const Recording& so_far) {
            std::size_t end = 0;
            if (run_at(tone_gains(so_far), db, heard, &end) == std::string::npos) return false;
            heard = end;
            return true;
        })) << "no run at " << db << " dB: " << daemon->stderr_text();
    };
    play_a_run(6.0);
    // The daemon writes the seeded file again in its own form once its output is known,
    // the output's preset recorded last; the draft must leave what it wrote alone.
    ASSERT_TRUE(eventually([&] {
        const auto text = read_file(data / "zov.json");
        if (!text) return false;
        const json::Value written = json::parse(*text);
        return written.value(json::Value::json_pointer("/plugins/per-device/presets/speakers"), std::string()) == "mine";
    })) << "the output's preset was never recorded: " << read_file(data / "zov.json").value_or("(no file)");
    const auto file_before = read_file(data / "zov.json");
    auto drafted = http.exchange("POST", "/presets/draft", headers, json::write(bell_preset(-6.0)));
    ASSERT_TRUE(drafted);
    ASSERT_EQ(drafted->status, 200) << drafted->body;
    // The reply reports the headroom of the draft's chain, the one now playing.
    const json::Value headroom = json::parse(drafted->body)["headroom"];
    ASSERT_TRUE(headroom.is_object()) << drafted->body;
    EXPECT_EQ(headroom["preamp_db"], 0.0);
    EXPECT_EQ(headroom["limiter"], "on");
    auto state = http.exchange("GET", "/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(json::parse(state->body)["headroom"], headroom);
    play_a_run(-6.0);
    EXPECT_EQ(read_file(data / "zov.json"), file_before);
    auto ended = http.exchange("DELETE", "/presets/draft");
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->status, 200) << ended->body;
    play_a_run(6.0);

    ASSERT_TRUE(daemon->stop());
    EXPECT_EQ(read_file(data / "zov.json"), file_before);

    // Saved, then the draft, then saved again.
    const std::vector<double> gains = tone_gains(read_recording(played));
    std::size_t end = 0;
    const std::size_t saved = run_at(gains, 6.0, 0, &end);
    ASSERT_NE(saved, std::string::npos) << "the saved preset was never heard";
    const std::size_t draft = run_at(gains, -6.0, end, &end);
    ASSERT_NE(draft, std::string::npos) << "the draft was never heard";
    EXPECT_NE(run_at(gains, 6.0, end, &end), std::string::npos) << "the saved preset did not come back";
}

}  // namespace draft_sound_test
}  // namespace
}  // namespace korvel::testing
