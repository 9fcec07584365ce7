// The real korveld playing through the simulated audio layer: a world file puts three
// apps playing tones on the default speakers and records what the speakers play; the
// recording must carry the selected preset's response, and nothing once the
// equaliser is off. The reference response is the cookbook peaking filter evaluated
// here with complex arithmetic, independently of the daemon's own design code.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/support/cookbook.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/recording.h"

namespace korvel::testing {
namespace {
namespace sound_test {

using Headers = std::vector<std::pair<std::string, std::string>>;
const Headers kJson = {{"Content-Type", "application/json"}};

constexpr double kRateHz = 48000.0;
constexpr double kToneDbfs = -26.0;
// 100 ms windows hold a whole number of cycles of every tone: each tone's amplitude is
// read exactly from its own DFT bin.
constexpr std::size_t kWindowFrames = 4800;
constexpr double kTonesHz[] = {250.0, 1000.0, 4000.0};
constexpr double kBellHz = 1000.0, kBellDb = 6.0, kBellQ = 1.41;

// The gain in dB of each tone, window by window, against the level the apps play.
std::vector<std::vector<double>> gains_by_window(const std::vector<double>& signal) {
    const double played = std::pow(10.0, kToneDbfs / 20.0);
    std::vector<std::vector<double>> out;
    for (std::size_t start = 0; start + kWindowFrames <= signal.size(); start += kWindowFrames) {
        std::vector<double> gains;
        for (double hz : kTonesHz)
            gains.push_back(20 * std::log10(tone_amplitude(signal, start, kWindowFrames, hz, kRateHz) / played));
        out.push_back(gains);
    }
    return out;
}

// Reads one GET /events stream until `text` has come; everything read so far.
std::string events_until(std::uint16_t port, const std::string& text) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = request_text("GET", "/events", port);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (received.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            received.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return received;
}

class Sound : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = dir_.path() / "data";
        std::filesystem::create_directories(data_);
        json::Value processes = json::Value::array();
        for (int i = 0; i < 3; ++i)
            processes.push_back({{"pid", 700 + i},
                                 {"bundle_id", "com.example.tone" + std::to_string(i)},
                                 {"play", {{"sine", kTonesHz[i]}, {"dbfs", kToneDbfs}}}});
        json::Value world{{"devices", json::Value::array({{{"uid", "speakers"},
                                                            {"name", "Speakers"},
                                                            {"rate", kRateHz},
                                                            {"record", "played.wav"}}})},
                          {"processes", processes}};
        write_file(dir_.path() / "world.json", json::write(world));
        // Level matching off: switched off, the equaliser must leave the sound as it is.
        const json::Value band{{"type", 0}, {"bypass", false}, {"frequency", kBellHz},
                               {"gain", kBellDb}, {"bandwidth", 1.0}, {"q", kBellQ}};
        json::Value store{
            {"enabled", true},
            {"selected", "flat"},
            {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
            {"plugins", {{"limiter", {{"enabled", true}, {"extra_loudness_db", 0.0}}}}},
            {"presets", json::Value::array({{{"id", "flat"}, {"name", "Flat"}, {"auto_preamp", true}, {"global", 0.0}, {"bands", json::Value::array()}},
                                            {{"id", "bell"}, {"name", "Bell"}, {"auto_preamp", false}, {"global", 0.0},
                                             {"bands", json::Value::array({band})}}})}};
        write_file(data_ / "zov.json", json::write(store));
    }

    std::unique_ptr<DaemonProcess> start() {
        auto daemon = DaemonProcess::start({"--port", "0", "--data", data_.string()},
                                           {{"KORVEL_AUDIO_WORLD", (dir_.path() / "world.json").string()}});
        if (!daemon || !daemon->wait_listening()) {
            ADD_FAILURE() << (daemon ? daemon->not_listening() : "korveld did not start");
            return nullptr;
        }
        return daemon;
    }

    TempFolder dir_;
    std::filesystem::path data_;
};

TEST_F(Sound, TheSpeakersPlayTheSelectedPresetsResponseAndNothingOnceSwitchedOff) {
    auto daemon = start();
    ASSERT_TRUE(daemon);
    HttpConnection http(daemon->port());

    // Event streams hear the engine's status: the opening frame, or the report that
    // follows once the engine runs.
    const std::string events = events_until(daemon->port(), R"(,"running":true,)");
    // The running status, whether or not the level meter has a reading for it yet.
    const std::string marker = "event: status\ndata: ";
    json::Value running;
    for (auto at = events.find(marker); at != std::string::npos; at = events.find(marker, at + 1)) {
        const auto from = at + marker.size();
        const json::Value status = json::parse(events.substr(from, events.find('\n', from) - from));
        if (status["running"] == true) running = status;
    }
    ASSERT_TRUE(running.is_object()) << events;
    EXPECT_EQ(running["available_rates"], json::parse("[48000.0]")) << events;
    EXPECT_EQ(running["clipped"], 0) << events;
    EXPECT_EQ(running["dac"], false) << events;
    EXPECT_TRUE(running["error"].is_null()) << events;
    EXPECT_EQ(running["output_device"], "speakers") << events;
    EXPECT_EQ(running["output_name"], "Speakers") << events;

    // The engine reports itself through GET /state once it runs on the speakers.
    json::Value status;
    ASSERT_TRUE(eventually([&] {
        auto reply = http.exchange("GET", "/state");
        if (!reply || reply->status != 200) return false;
        status = json::parse(reply->body)["status"];
        return status["running"] == true;
    })) << daemon->stderr_text();
    EXPECT_EQ(status["output_device"], "speakers");
    EXPECT_EQ(status["output_name"], "Speakers");
    EXPECT_EQ(status["sample_rate"], kRateHz);
    EXPECT_EQ(status["error"], nullptr);
    ASSERT_TRUE(status.contains("audio"));
    // The health watch counts the engine's start at its next report, within a second.
    EXPECT_TRUE(eventually([&] {
        auto reply = http.exchange("GET", "/state");
        if (!reply || reply->status != 200) return false;
        return json::parse(reply->body)["status"]["audio"]["starts"].get<std::uint64_t>() >= 1u;
    }));

    // The bell plays: a run of windows where every tone has the bell's response.
    std::vector<double> bell;
    for (double hz : kTonesHz) bell.push_back(cookbook_peak_db(kBellHz, kBellDb, kBellQ, hz, kRateHz));
    auto bell_plays = [&](const std::vector<double>& g) {
        for (std::size_t i = 0; i < g.size(); ++i)
            if (std::abs(g[i] - bell[i]) > 0.1) return false;
        return true;
    };
    // The first run of the bell: its first window and the one after it.
    auto bell_run = [&](const std::vector<std::vector<double>>& windows) {
        std::size_t first = 0;
        while (first < windows.size() && !bell_plays(windows[first])) ++first;
        std::size_t end = first;
        while (end < windows.size() && bell_plays(windows[end])) ++end;
        return std::pair{first, end};
    };

    // Each setting plays until the recording, read as it grows, holds what is checked
    // below: eight windows of the bell, then eight after it, however slowly the world runs.
    const std::filesystem::path played = dir_.path() / "played.wav";
    auto selected = http.exchange("POST", "/presets/select", kJson, R"({"id":"bell"})");
    ASSERT_TRUE(selected);
    ASSERT_EQ(selected->status, 200) << selected->body;
    ASSERT_TRUE(hear_until(played, [&](const Recording& so_far) {
        const auto [first, end] = bell_run(gains_by_window(so_far.left));
        return end - first >= 8;
    })) << daemon->stderr_text();
    auto off = http.exchange("POST", "/enabled", kJson, R"({"enabled":false})");
    ASSERT_TRUE(off);
    ASSERT_EQ(off->status, 200) << off->body;
    ASSERT_TRUE(hear_until(played, [&](const Recording& so_far) {
        const auto windows = gains_by_window(so_far.left);
        return bell_run(windows).second + 8 < windows.size();
    })) << daemon->stderr_text();

    // The way out stops the engine and ends the audio server, which finishes the file.
    ASSERT_TRUE(daemon->stop());

    const Recording recording = read_recording(played);
    EXPECT_EQ(recording.rate_hz, static_cast<int>(kRateHz));
    const auto windows = gains_by_window(recording.left);
    ASSERT_GT(windows.size(), 16u);
    const auto [first, end] = bell_run(windows);
    ASSERT_LT(first, windows.size()) << "the bell's response was never heard";
    EXPECT_GE(end - first, 8u) << "the bell played for " << end - first << " windows only";

    // Switched off: after the change has settled, every tone plays untouched.
    ASSERT_LT(end + 8, windows.size());
    for (std::size_t w = end + 3; w < end + 8; ++w) {
        for (std::size_t i = 0; i < std::size(kTonesHz); ++i)
            EXPECT_NEAR(windows[w][i], 0.0, 0.1) << kTonesHz[i] << " Hz in window " << w;
    }
}

}  // namespace sound_test
}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {
namespace sound_test {

TEST(SoundStart, AnAudioWorldThatDoesNotReadEndsTheStartWithStatusOne) {
    TempFolder dir;
    write_file(dir.path() / "world.json", R"({"devices":[{"uid":"speakers","transport":"tin can"}]})");
    auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                       {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
    ASSERT_TRUE(daemon);
    auto ended = daemon->wait_ended();
    ASSERT_TRUE(ended && ended->exited);
    EXPECT_EQ(ended->status, 1);
    EXPECT_NE(daemon->stderr_text().find(" zov: unknown transport `tin can`"), std::string::npos) << daemon->stderr_text();
    EXPECT_EQ(daemon->stdout_text().find("zov listening"), std::string::npos);
}

}  // namespace sound_test
}  // namespace
}  // namespace korvel::testing
