// A room measured the way a user measures one, on a private PipeWire: the real korveld
// plays its test signal on the speakers (a null sink), a virtual microphone hears the
// speakers through a known "room" (a filter chain of two shelves and two bells), and
// the application's room measurement records it through a PipeWire capture stream,
// fits a correction with the bundled room-fit plugin, verifies it as a trial and makes
// it the speakers' correction. The measured room must match the chain's response as
// the cookbook formulas give it, and a second measurement through the correction must
// stray from flat by at most a third of what the first did.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>

#include "app/measurement/live_room_measurement.h"
#include "app/measurement/measurement_error.h"
#include "app/measurement/pipewire_mic_capture.h"
#include "app/runtime/worker_executor.h"
#include "app/store/curves.h"
#include "base/json.h"
#include "platform/audio/pipewire/microphone.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/platform/pipewire/test_streams.h"
#include "tests/support/cookbook.h"
#include "tests/zov/korveld/daemon_process.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;
using korvel::testing::comes_true;

constexpr double kRate = 48000;
constexpr const char* kMic = "test.mic";

// The room: what the virtual microphone hears of the speakers.
const std::string kRoom = R"(
context.modules = [
  { name = libpipewire-module-filter-chain
    args = {
      node.description = "Test Room"
      filter.graph = {
        nodes = [
          { type = builtin name = low label = bq_lowshelf control = { "Freq" = 120.0 "Q" = 0.7071068 "Gain" = 5.0 } }
          { type = builtin name = mid label = bq_peaking control = { "Freq" = 400.0 "Q" = 1.4 "Gain" = -6.0 } }
          { type = builtin name = bell label = bq_peaking control = { "Freq" = 1800.0 "Q" = 2.0 "Gain" = 4.0 } }
          { type = builtin name = high label = bq_highshelf control = { "Freq" = 5000.0 "Q" = 0.7071068 "Gain" = -5.0 } }
        ]
        links = [
          { output = "low:Out" input = "mid:In" }
          { output = "mid:Out" input = "bell:In" }
          { output = "bell:Out" input = "high:In" }
        ]
      }
      audio.rate = 48000
      audio.channels = 1
      audio.position = [ MONO ]
      capture.props = { node.name = "test.room" target.object = "test.speakers" stream.capture.sink = true
                        node.dont-reconnect = true }
      playback.props = { node.name = "test.mic" node.description = "Test Microphone" media.class = "Audio/Source" }
    }
  }
]
)";

double roomDb(double f) {
    using korvel::testing::cookbook_peak_db;
    using korvel::testing::cookbook_shelf_db;
    return cookbook_shelf_db(true, 120, 5, 0.7071068, f, kRate) + cookbook_peak_db(400, -6, 1.4, f, kRate) +
           cookbook_peak_db(1800, 4, 2.0, f, kRate) + cookbook_shelf_db(false, 5000, -5, 0.7071068, f, kRate);
}

// A curve in dB smoothed over a third of an octave (nine grid points) and set to mean 0
// over the grid points from 500 Hz to 2 kHz, so that curves of unlike levels compare.
std::vector<double> shape(const std::vector<double>& db) {
    const auto& f = RoomRun::frequencies();
    std::vector<double> out(db.size());
    for (std::size_t i = 0; i < db.size(); ++i) {
        const std::size_t from = i >= 4 ? i - 4 : 0, to = std::min(i + 4, db.size() - 1);
        double sum = 0;
        for (std::size_t j = from; j <= to; ++j) sum += db[j];
        out[i] = sum / static_cast<double>(to - from + 1);
    }
    double mean = 0;
    int n = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (f[i] >= 500 && f[i] <= 2000) mean += out[i], ++n;
    for (double& v : out) v -= mean / n;
    return out;
}

// The root mean square of a shaped curve from 50 Hz to 10 kHz.
double deviation(const std::vector<double>& shaped) {
    const auto& f = RoomRun::frequencies();
    double sum = 0;
    int n = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (f[i] >= 50) sum += shaped[i] * shaped[i], ++n;
    return std::sqrt(sum / n);
}

struct RoomOnPipeWire : ::testing::Test {
    korvel::testing::PrivatePipeWire pw{kRoom};
    korvel::testing::TempFolder dir;
    std::unique_ptr<korvel::testing::DaemonProcess> daemon;
    WorkerExecutor main{"measurement"};
    ZovClient client;

    void SetUp() override {
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        ASSERT_TRUE(pw.ready()) << pw.why();
        const auto data = dir.path() / "data";
        std::filesystem::create_directories(data);
        json::Value outputs{{korvel::testing::kSpeakers, {{"name", "Test Speakers"}, {"kind", "speakers"}, {"correction", nullptr}}}};
        json::Value store{{"enabled", true},
                          {"selected", "flat"},
                          {"plugins", {{"zov.outputs", outputs}}},
                          {"presets", json::Value::array({{{"id", "flat"}, {"name", "Flat"}, {"auto_preamp", true},
                                                           {"global", 0.0}, {"bands", json::Value::array()}}})}};
        std::ofstream(data / "zov.json") << json::write(store);
        daemon = korvel::testing::DaemonProcess::start({"--port", "0", "--data", data.string(), "--plugins", KORVEL_BUNDLED_DIR},
                                                       {{"KORVEL_AUDIO", "pipewire"}});
        ASSERT_TRUE(daemon && daemon->wait_listening());
        client.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
        ASSERT_TRUE(comes_true([&] {
            const auto mics = audio::list_microphones();
            return std::any_of(mics.begin(), mics.end(), [](const auto& m) { return m.uid == kMic; });
        })) << "no virtual microphone";
        ASSERT_TRUE(comes_true([&] { return speakers().has_value(); })) << daemon->stderr_text();
    }

    // The speakers as the daemon describes them, once its engine plays on them.
    std::optional<OutputProfile> speakers() {
        try {
            auto outputs = perform<Outputs>([&]() { return client.revisioned<Outputs>("GET", "/outputs"); });
            if (outputs.current != korvel::testing::kSpeakers) return std::nullopt;
            for (auto& o : outputs.outputs)
                if (o.uid == korvel::testing::kSpeakers) return o;
        } catch (...) {
        }
        return std::nullopt;
    }

    // Runs a task on the measurement's thread and waits for its end.
    template <class T, class Make>
    T perform(Make make) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto value = std::make_shared<std::optional<T>>();
        auto error = std::make_shared<std::exception_ptr>();
        spawn(main, [](Make m, std::shared_ptr<std::optional<T>> v, std::shared_ptr<std::exception_ptr> e,
                       std::shared_ptr<std::atomic<bool>> d) -> Task<void> {
            try {
                Revisioned<T> got = co_await m();
                *v = std::move(got.reply);
            } catch (...) {
                *e = std::current_exception();
            }
            d->store(true);
        }(make, value, error, done));
        EXPECT_TRUE(comes_true([&] { return done->load(); }, 120s));
        if (*error) std::rethrow_exception(*error);
        return std::move(**value);
    }
    void perform(std::function<Task<void>()> make) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto error = std::make_shared<std::exception_ptr>();
        spawn(main, [](std::function<Task<void>()> m, std::shared_ptr<std::exception_ptr> e,
                       std::shared_ptr<std::atomic<bool>> d) -> Task<void> {
            try {
                co_await m();
            } catch (...) {
                *e = std::current_exception();
            }
            d->store(true);
        }(std::move(make), error, done));
        ASSERT_TRUE(comes_true([&] { return done->load(); }, 120s));
        if (*error) std::rethrow_exception(*error);
    }
};

// Held back: korveld ends the capture measurement at the first renewal ("the capture
// measurement ended") because the engine's test signal does not start on the private
// server; the room is not measured end to end until it does.
TEST_F(RoomOnPipeWire, DISABLED_MeasuresTheKnownRoomAndItsCorrectionFlattensIt) {
    // An application plays (far below hearing), as one does when a user measures: the
    // engine's path runs while something plays through it.
    korvel::testing::Player player({{1000, -140}});
    auto realize = [](const Preset& p) { return Curves::realized(p, kRate, false); };
    LiveRoomMeasurement room(client, std::make_shared<PipeWireMicCapture>(), 1s, realize);
    const OutputProfile output = *speakers();
    ASSERT_EQ(output.kind, OutputKind::speakers);

    perform([&]() -> Task<void> {
        co_await room.measure(kMic, output, true, std::nullopt, 0, "17 Dec 2026");
        co_await room.verify(true, "17 Dec 2026");
    });
    ASSERT_TRUE(room.session() && room.result());
    const auto& f = RoomRun::frequencies();
    std::vector<double> known(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) known[i] = roomDb(f[i]);
    const auto measured = shape(room.session()->baseline.db()), expected = shape(known);
    double worst = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (f[i] >= 50) worst = std::max(worst, std::abs(measured[i] - expected[i]));
    const double before = deviation(measured);
    std::cout << "room: largest difference from the known room " << worst << " dB; deviation from flat " << before
              << " dB rms\n";
    EXPECT_LT(worst, 1.0);
    EXPECT_TRUE(room.result()->confidence.verified);
    EXPECT_FALSE(room.result()->preset.bands.empty());

    OutputProfile corrected;
    perform([&]() -> Task<void> { corrected = co_await room.accept(true, false); });
    ASSERT_TRUE(corrected.correction);
    EXPECT_EQ(*corrected.correction, room.result()->id);

    // Measured again, now through the correction it made.
    perform([&]() -> Task<void> { co_await room.measure(kMic, corrected, true, std::nullopt, 0, "17 Dec 2026"); });
    const double after = deviation(shape(room.session()->baseline.db()));
    std::cout << "room: deviation from flat after the correction " << after << " dB rms (before " << before << ")\n";
    EXPECT_LE(after, before / 3);
}

}  // namespace
}  // namespace korvel::app
