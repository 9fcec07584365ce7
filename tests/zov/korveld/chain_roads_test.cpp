// The real korveld on a fresh data folder (its stored defaults: the built-in limiter on),
// playing through the simulated audio layer: two apps play 100 Hz and 1 kHz on the
// speakers, whose recording must carry an imported bell's cookbook response, with its
// automatic preamp, within a second of recorded sound after each road of the chain
// brings it: a selection with the limiter on and off, a selection stored before the
// start, and the equaliser switched off and on. The response is the cookbook peaking
// filter evaluated with complex arithmetic, independently of the daemon's design.

#include <algorithm>
#include <cmath>
#include <cstdint>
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
namespace chain_roads_test {

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

constexpr double kRateHz = 48000.0;
constexpr double kToneDbfs = -20.0;
constexpr double kLowHz = 100.0, kBellHz = 1000.0, kBellDb = 6.0, kBellQ = 1.41;
// 100 ms windows, stepped by 10 ms, hold whole cycles of both tones.
constexpr std::size_t kWindowFrames = 4800, kStepFrames = 480;
constexpr std::size_t kSecond = static_cast<std::size_t>(kRateHz);
constexpr double kTolerance = 0.1;

double cookbook_peak_db(double f_hz) { return testing::cookbook_peak_db(kBellHz, kBellDb, kBellQ, f_hz, kRateHz); }

// Each tone's gain in dB over a window, against the level the apps play it at.
struct Gains {
    double low = 0, bell = 0;
    double difference() const { return bell - low; }
};

std::ostream& operator<<(std::ostream& out, const Gains& g) {
    return out << g.low << " dB at 100 Hz, " << g.bell << " dB at 1 kHz";
}

// The bell's loudness change as level matching reckons it: the power average of its
// response over 300 log-spaced frequencies from 20 Hz to 20 kHz.
double bell_loudness_db() {
    double power = 0;
    for (int k = 0; k < 300; ++k) power += std::pow(10.0, cookbook_peak_db(20.0 * std::pow(1000.0, k / 299.0)) / 10.0);
    return 10 * std::log10(power / 300);
}

// What is heard: the tones untouched; the bell with its automatic preamp (the cut of the
// bell's peak, which a +6 dB bell reaches at its centre: -6 dB); or, with the equaliser
// off and level matching on (as a fresh data folder has it), both tones at the level the
// bell's loudness and preamp come to.
struct Heard {
    const char* name;
    Gains gains;
};
const Heard kDirect{"the tones untouched", {0.0, 0.0}};
const Heard kBell{"the bell", {cookbook_peak_db(kLowHz) - kBellDb, cookbook_peak_db(kBellHz) - kBellDb}};
const Heard kMatched{"the level-matched bypass", {bell_loudness_db() - kBellDb, bell_loudness_db() - kBellDb}};

bool sounds(const Gains& g, const Heard& h) {
    return std::abs(g.low - h.gains.low) < kTolerance && std::abs(g.bell - h.gains.bell) < kTolerance;
}

// Each tone's gain over the window of the left channel that starts at frame `first`.
Gains gains_of(const std::vector<double>& left, std::size_t first) {
    const double played = std::pow(10.0, kToneDbfs / 20.0);
    auto gain = [&](double hz) { return 20 * std::log10(tone_amplitude(left, first, kWindowFrames, hz, kRateHz) / played); };
    return {gain(kLowHz), gain(kBellHz)};
}

class ChainRoads : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = dir_.path() / "data";
        played_ = dir_.path() / "played.wav";
        json::Value processes = json::Value::array();
        int pid = 700;
        for (double hz : {kLowHz, kBellHz})
            processes.push_back({{"pid", pid++},
                                 {"bundle_id", "com.example.tone" + std::to_string(pid)},
                                 {"play", {{"sine", hz}, {"dbfs", kToneDbfs}}}});
        json::Value world{{"devices", json::Value::array({{{"uid", "spk"},
                                                            {"name", "Speakers"},
                                                            {"rate", kRateHz},
                                                            {"record", "played.wav"}}})},
                          {"processes", processes}};
        write_file(dir_.path() / "world.json", json::write(world));
    }

    // Starts korveld on the world and, when `listen`, lets two seconds of sound play
    // before anything changes (the engine taking the apps over plays what they play alone
    // with nothing selected, so the recording cannot tell when it has).
    void start(bool listen = true) {
        daemon_ = DaemonProcess::start({"--port", "0", "--data", data_.string()},
                                       {{"KORVEL_AUDIO_WORLD", (dir_.path() / "world.json").string()}});
        ASSERT_TRUE(daemon_ && daemon_->wait_listening()) << (daemon_ ? daemon_->not_listening() : "");
        http_ = std::make_unique<HttpConnection>(daemon_->port());
        ASSERT_TRUE(eventually([&] {
            auto reply = http_->exchange("GET", "/state");
            if (!reply || reply->status != 200) return false;
            const json::Value status = json::parse(reply->body)["status"];
            return status["running"] == true && status["output_device"] == "spk";
        })) << daemon_->stderr_text();
        if (!listen) return;
        ASSERT_TRUE(wait_recorded(played_, recorded_bytes(played_), 2 * kSecond)) << daemon_->stderr_text();
    }

    void stop() {
        ASSERT_TRUE(daemon_->stop());
        http_.reset();
        daemon_.reset();
    }

    json::Value post(const std::string& target, const json::Value& body) {
        auto reply = http_->exchange("POST", target, kJson, json::write(body));
        EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : "no reply");
        return reply && reply->status == 200 ? json::parse(reply->body) : json::Value();
    }

    // Imports the bell as a user's file; its id.
    std::string import_bell() {
        const json::Value preset = post("/presets/import", {{"text", "Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41\n"}});
        EXPECT_EQ(preset["auto_preamp"], true);
        return preset.is_object() ? preset["id"].get<std::string>() : "";
    }

    // Sends a request at a moment marked in the recording, then reads the recording as it
    // grows until it holds what `check_change` reads, a second and a window more, with
    // `after` heard at its end; 1.5 s at most.
    void at_mark(const std::string& target, const json::Value& body, const Heard& after) {
        const std::size_t mark = read_recording(played_).left.size();
        post(target, body);
        std::size_t end = 0;
        ASSERT_TRUE(hear_until(played_, [&](const Recording& so_far) {
            end = so_far.left.size();
            if (end < mark + kSecond + kWindowFrames) return false;
            return end >= mark + kSecond * 3 / 2 || sounds(gains_of(so_far.left, end - kWindowFrames), after);
        })) << daemon_->stderr_text();
        marks_.push_back({mark, end});
    }

    // Stops the daemon (which finishes the file) and reads the recording.
    void finish() {
        stop();
        recording_ = read_recording(played_);
        ASSERT_EQ(recording_.rate_hz, static_cast<int>(kRateHz));
        for (auto& [mark, end] : marks_) end = std::min(end, recording_.left.size());
    }

    Gains gains_at(std::size_t first) const { return gains_of(recording_.left, first); }

    // Checks the sound from mark `m` to where it was read after it: `before` just ahead of it,
    // and `after` from within a second of it on.
    void check_change(std::size_t m, const Heard& before, const Heard& after) {
        const std::size_t mark = marks_.at(m).first, end = marks_.at(m).second;
        EXPECT_GE(mark, kWindowFrames);
        EXPECT_GE(end, mark + kSecond + kWindowFrames);
        if (mark < kWindowFrames || end < mark + kSecond + kWindowFrames) return;
        const Gains ahead = gains_at(mark - kWindowFrames);
        EXPECT_TRUE(sounds(ahead, before)) << "ahead of mark " << m << ", " << before.name << " was expected: " << ahead;
        // The first window from which on `after` holds to the end.
        std::size_t from = end - kWindowFrames;
        while (from >= mark + kStepFrames && sounds(gains_at(from - kStepFrames), after)) from -= kStepFrames;
        const Gains last = gains_at(end - kWindowFrames);
        EXPECT_TRUE(sounds(last, after)) << after.name << " is not heard after mark " << m << ": " << last;
        if (!sounds(last, after)) return;
        const std::size_t took = from + kWindowFrames - mark;
        EXPECT_LE(took, kSecond) << after.name << " came " << static_cast<double>(took) / kRateHz
                                 << " s of sound after mark " << m << "; before it: " << gains_at(from - kStepFrames);
        // The move of the 1 kHz/100 Hz difference.
        const double moved = last.difference() - ahead.difference();
        EXPECT_NEAR(moved, after.gains.difference() - before.gains.difference(), kTolerance);
        std::cout << after.name << " came " << static_cast<double>(took) / kRateHz << " s of sound after mark " << m
                  << "; the 1 kHz/100 Hz difference moved by " << moved << " dB\n";
    }

    TempFolder dir_;
    std::filesystem::path data_, played_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::unique_ptr<HttpConnection> http_;
    // Where each request was sent in the recording, and how far it had come once its
    // change could be checked, in frames.
    std::vector<std::pair<std::size_t, std::size_t>> marks_;
    Recording recording_;
};

// A selection is heard with the limiter on (the default) and with it off, and the
// limiter switched off and on again leaves the bell as it is.
TEST_F(ChainRoads, ASelectionIsHeardWithinASecondWithTheLimiterOnAndOff) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string bell = import_bell();
    ASSERT_FALSE(bell.empty());
    ASSERT_NO_FATAL_FAILURE(at_mark("/presets/select", {{"id", bell}}, kBell));
    ASSERT_NO_FATAL_FAILURE(at_mark("/plugins/limiter", {{"enabled", false}}, kBell));
    ASSERT_NO_FATAL_FAILURE(at_mark("/presets/select", {{"id", "flat"}}, kDirect));
    ASSERT_NO_FATAL_FAILURE(at_mark("/presets/select", {{"id", bell}}, kBell));
    ASSERT_NO_FATAL_FAILURE(at_mark("/plugins/limiter", {{"enabled", true}}, kBell));
    ASSERT_NO_FATAL_FAILURE(finish());
    check_change(0, kDirect, kBell);
    check_change(1, kBell, kBell);
    check_change(2, kBell, kDirect);
    check_change(3, kDirect, kBell);
    check_change(4, kBell, kBell);
}

// A selection stored by a run before is heard within a second of korvel taking the sound
// over, with the limiter on; the equaliser switched off gives the level-matched bypass
// and switched on the bell again.
TEST_F(ChainRoads, AStoredSelectionIsHeardFromTheStartAndTheSwitchTakesItOffAndOn) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    const std::string bell = import_bell();
    ASSERT_FALSE(bell.empty());
    post("/presets/select", {{"id", bell}});
    ASSERT_NO_FATAL_FAILURE(stop());
    std::filesystem::remove(played_);

    // The bell, which the apps alone never sound like, heard for a second and a window.
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_TRUE(hear_until(played_, [&](const Recording& so_far) {
        if (so_far.left.size() < kSecond + kWindowFrames) return false;
        for (std::size_t back = 0; back <= kSecond; back += kStepFrames)
            if (!sounds(gains_of(so_far.left, so_far.left.size() - kWindowFrames - back), kBell)) return false;
        return true;
    })) << daemon_->stderr_text();
    ASSERT_NO_FATAL_FAILURE(at_mark("/enabled", {{"enabled", false}}, kMatched));
    ASSERT_NO_FATAL_FAILURE(at_mark("/enabled", {{"enabled", true}}, kBell));
    ASSERT_NO_FATAL_FAILURE(finish());
    // The apps play straight to the speakers until the engine takes them over; it starts
    // silent (for as long as its chain takes to warm up, which may be less than a step
    // here), then fades in.
    const std::size_t mark = marks_[0].first;
    auto silent = [](const Gains& g) { return g.low < -60 && g.bell < -60; };
    std::size_t w = 0;
    while (w + kSecond < mark && sounds(gains_at(w), kDirect)) w += kStepFrames;
    while (w + kSecond < mark && silent(gains_at(w))) w += kStepFrames;
    ASSERT_LT(w + kSecond, mark) << "korvel never took the sound over";
    for (std::size_t v = w + kSecond; v + kWindowFrames <= mark; v += kWindowFrames)
        EXPECT_TRUE(sounds(gains_at(v), kBell)) << "at " << static_cast<double>(v) / kRateHz << " s: " << gains_at(v);
    check_change(0, kBell, kMatched);
    check_change(1, kMatched, kBell);
}

}  // namespace chain_roads_test
}  // namespace
}  // namespace korvel::testing
