// The Measure Room window measuring a room the way a user does, on a private PipeWire:
// the real korveld plays its test signal on the speakers (a null sink), a virtual
// microphone hears them through a known room (a filter chain of shelves and bells), and
// the window, opened over the store of the running korveld with the session's PipeWire
// microphones, is driven by clicks and keys. The room it measures must match the
// chain's cookbook response; the correction it makes, used and measured through, must
// leave at most a third of the room's deviation from flat.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

#include "app/measurement/pipewire_mic_capture.h"
#include "app/measurement/room_run.h"
#include "app/support/log.h"
#include "app/ui/kit/icons/severity_label.h"
#include "base/json.h"
#include "platform/audio/pipewire/microphone.h"
#include "tests/app/measurement/known_room.h"
#include "tests/app/ui/measure_room/measure_room_driver.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/platform/pipewire/test_streams.h"
#include "tests/zov/korveld/http_client.h"
#include "app/store/domains/apps_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/sound_domain.h"

using namespace korvel::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace kt = korvel::testing;

namespace {
namespace measure_room_on_pipewire_test {

// A run stops once a block the microphone hears peaks above -6 dBFS (mic_mailbox.h).
const float kRunStopsAbove = static_cast<float>(std::pow(10.0, -6.0 / 20));

// The virtual microphone heard as a run hears it, on a capture of its own: the highest
// peak of its blocks since the last look.
class MicPeak {
public:
    MicPeak()
        : stream_(korvel::audio::MicrophoneStream::open(kt::kRoomMic, static_cast<std::uint32_t>(kt::kRoomRateHz),
                                                         &MicPeak::heard, this, &why_)) {}
    bool open() const { return stream_ != nullptr; }
    const std::string& why() const { return why_; }
    float look() { return peak_.exchange(0); }

private:
    static void heard(void* context, const korvel::audio::MicrophoneStream::Block& block) {
        auto* self = static_cast<MicPeak*>(context);
        if (!block.samples) return;
        float top = 0;
        for (std::size_t i = 0; i < block.frames; ++i) top = std::max(top, std::fabs(block.samples[i]));
        if (top > self->peak_.load(std::memory_order_relaxed)) self->peak_.store(top, std::memory_order_relaxed);
    }
    std::string why_;
    std::atomic<float> peak_{0};
    std::unique_ptr<korvel::audio::MicrophoneStream> stream_;  // last: no block arrives once it is gone
};

struct MeasureRoomOnPipeWire : korvel::app::testing::MeasureRoomDriver {
    kt::PrivatePipeWire pw{kt::kKnownRoom};
    std::unique_ptr<kt::Player> player;

    void SetUp() override {
        kt::shortenRoomRuns();
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        ASSERT_TRUE(pw.ready()) << pw.why();
        fs::create_directories(data);
        korvel::json::Value flat{{"id", "flat"}, {"name", "Flat"}, {"kind", "parametric"}, {"auto_preamp", true},
                                 {"global", 0.0}, {"bands", korvel::json::Value::array()}};
        korvel::json::Value outputs{{kt::kSpeakers, {{"name", "Test Speakers"}, {"kind", "speakers"}, {"correction", nullptr}}}};
        korvel::json::Value saved{{"enabled", true},
                                  {"selected", "flat"},
                                  {"plugins", {{"zov.outputs", outputs}}},
                                  {"presets", korvel::json::Value::array({flat})}};
        kt::write_file(data / "zov.json", korvel::json::write(saved));
        daemon = kt::DaemonProcess::start({"--port", "0", "--data", data.string(), "--plugins", KORVEL_BUNDLED_DIR},
                                          {{"KORVEL_AUDIO", "pipewire"}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        // An application plays far below hearing, as one does while a user measures: the
        // engine's path runs while something plays through it.
        player = std::make_unique<kt::Player>(std::vector<kt::Tone>{{1000, -140}});
        ASSERT_TRUE(kt::comes_true([] {
            const auto mics = korvel::audio::list_microphones();
            return std::any_of(mics.begin(), mics.end(), [](const auto& m) { return m.uid == kt::kRoomMic; });
        })) << "no virtual microphone";
        ASSERT_NO_FATAL_FAILURE(
            connect([] { return std::make_shared<PipeWireMicCapture>(); }, pipeWireMicrophones, kt::kSpeakers));
        ASSERT_TRUE(steady()) << daemon->stderr_text();
        open();
    }

    // Waits until the engine plays steadily on the speakers, as it does when a user
    // measures (no chain is being handed): a test signal asked for then is granted (and
    // ended at once).
    bool steady() {
        return kt::comes_true([&] {
            const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
            kt::HttpConnection asked(daemon->port());
            const auto granted = asked.exchange(
                "POST", "/measure/stimulus", json,
                R"({"device": ")" + std::string(kt::kSpeakers) + R"(", "level_db": -60, "confirmed": true})");
            if (!granted || granted->status != 200) return false;
            kt::HttpConnection stopped(daemon->port());
            const auto ended = stopped.exchange("POST", "/measure/stop", json, "{}");
            return ended && ended->status == 200;
        });
    }

    // The daemon and the player go before their server does.
    void TearDown() override {
        MeasureRoomDriver::TearDown();
        daemon.reset();
        player.reset();
    }
    // Waits until korveld plays loud sound (its output meter reads it) and the microphone
    // hears it, through the room, louder than a run takes: from then on every run hears it
    // from its first block.
    ::testing::AssertionResult heardLoud() {
        std::shared_ptr<void> watch = store->levels.watchSpectrum();
        if (!until([&] {
                const std::optional<OutputLevel> level = store->levels.level();
                return level && level->peakDb && *level->peakDb > -20;
            }))
            return ::testing::AssertionFailure() << "korveld does not play it\n" << daemon->stderr_text();
        MicPeak mic;
        if (!mic.open()) return ::testing::AssertionFailure() << "no capture of the microphone: " << mic.why();
        float peak = 0;
        if (!until([&] { return (peak = std::max(peak, mic.look())) > kRunStopsAbove; }))
            return ::testing::AssertionFailure() << "the microphone hears it at a peak of " << 20 * std::log10(peak)
                                                 << " dBFS at most";
        return ::testing::AssertionSuccess();
    }
    std::string why() {
        const auto& m = window->model().message.peek();
        return (m ? m->english : std::string("no message")) + "\n" + daemon->stderr_text();
    }
    // From the set-up page through both runs to the result page; the measured curve.
    void measure(std::vector<double>& measured) {
        ASSERT_EQ(screen(), MeasureRoom::Screen::setUp);
        ASSERT_EQ(window->model().inputUID.peek(), std::optional<std::string>(kt::kRoomMic));
        ASSERT_TRUE(click("next"));
        ASSERT_TRUE(until([&] { return screen() == MeasureRoom::Screen::place; }));
        QTest::keyClick(window.get(), Qt::Key_Return);
        ASSERT_TRUE(until([&] { return screen() != MeasureRoom::Screen::place; }));
        ASSERT_TRUE(until([&] { return screen() != MeasureRoom::Screen::firstRun; }, 60000));
        ASSERT_EQ(screen(), MeasureRoom::Screen::secondRun) << why();
        ASSERT_TRUE(until([&] { return screen() != MeasureRoom::Screen::secondRun; }, 60000));
        ASSERT_EQ(screen(), MeasureRoom::Screen::result) << why();
        ASSERT_TRUE(window->model().curves.peek());
        measured = window->model().curves.peek()->measured;
    }
};

// The whole measurement through the window: the measured curve matches the known room
// within 1 dB from 50 Hz to 10 kHz, and measured again through the correction it made,
// the room strays from flat by at most a third of what it did.
//
// It keeps real-time deadlines end to end.
TEST_F(MeasureRoomOnPipeWire, MeasuresTheKnownRoomAndItsCorrectionFlattensIt) {
    std::vector<double> first;
    ASSERT_NO_FATAL_FAILURE(measure(first));
    const auto measured = kt::roomShape(first), known = kt::roomShape(kt::knownRoomOnGrid());
    const auto worst = kt::largestDifference(measured, known);
    const double before = kt::deviationFromFlat(measured);
    std::cout << "window: largest difference from the known room " << worst.db << " dB at " << worst.hz
              << " Hz; deviation from flat " << before << " dB rms\n";
    EXPECT_LT(worst.db, 1.0) << worst.hz << " Hz";
    EXPECT_EQ(label("status"), "Nothing has changed yet.");

    ASSERT_TRUE(click("use"));
    ASSERT_TRUE(until([&] { return label("status") == "Now the correction for Test Speakers."; })) << why();
    ASSERT_TRUE(until([&] { return store->sound.output().peek() && store->sound.output().peek()->correction; }));

    // Measured again through the correction it made, once the engine has crossfaded to it.
    ASSERT_TRUE(steady()) << daemon->stderr_text();
    ASSERT_TRUE(click("measureAgain"));
    ASSERT_TRUE(until([&] { return screen() == MeasureRoom::Screen::setUp; }));
    std::vector<double> second;
    ASSERT_NO_FATAL_FAILURE(measure(second));
    const double after = kt::deviationFromFlat(kt::roomShape(second));
    std::cout << "window: deviation from flat after the correction " << after << " dB rms (before " << before << ")\n";
    EXPECT_LE(after, before / 3);

    ASSERT_TRUE(click("close"));
    EXPECT_TRUE(until([&] { return screen() == MeasureRoom::Screen::closed; }));
}

// Music plays while the room is measured, loud enough to swamp the microphone: the
// measurement stops, and the window and the application's log both say why in the same
// sentence, naming what played.
//
// The measurement starts once korveld plays the music and the microphone hears it. A run
// hears what else plays only in its first blocks, before its test signal sounds (the
// engine plays the signal in place of what plays through it), and the second run's
// first blocks can come while the engine's output is still silent between the runs:
// music that starts after the first run's signal can go unheard.
TEST_F(MeasureRoomOnPipeWire, MusicPlayingStopsTheMeasurementAndTheWindowAndTheLogSayWhy) {
    std::vector<std::string> logged;
    std::mutex logging;
    const LogSink before = setLogSink([&](std::string_view line) {
        std::lock_guard hold(logging);
        logged.emplace_back(line);
    });
    ASSERT_TRUE(click("next"));
    ASSERT_TRUE(until([&] { return screen() == MeasureRoom::Screen::place; }));
    // Loud music, as a player plays it, through the same speakers.
    kt::Player music({{220, -12}, {440, -14}, {1760, -18}, {5000, -22}}, 0, "test.music");
    ASSERT_TRUE(heardLoud());
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(until([&] { return screen() != MeasureRoom::Screen::place; }));
    ASSERT_TRUE(until([&] { return screen() != MeasureRoom::Screen::firstRun && screen() != MeasureRoom::Screen::secondRun; },
                      60000));
    setLogSink(before);
    ASSERT_EQ(screen(), MeasureRoom::Screen::failed) << why();
    const auto& message = window->model().message.peek();
    ASSERT_TRUE(message && !message->english.empty()) << why();
    // The reason names what played, as the apps list names it.
    EXPECT_NE(message->english.find(" played during the measurement, so the microphone heard more than the test signal"),
              std::string::npos)
        << message->english;
    const auto& apps = store->apps.apps().peek();
    ASSERT_TRUE(apps && !apps->apps.empty());
    EXPECT_EQ(message->english.rfind(apps->apps.front().name, 0), 0u) << message->english;
    auto* shownMessage = shown<ui::SeverityLabel>("message");
    ASSERT_TRUE(shownMessage) << "the page shows no reason";
    EXPECT_EQ(shownMessage->text(), QString::fromStdString(message->text));
    std::lock_guard hold(logging);
    const std::string line = "korvel: the room measurement stopped: " + message->english;
    EXPECT_NE(std::find(logged.begin(), logged.end(), line), logged.end()) << line << "\n" << why();
}

}  // namespace measure_room_on_pipewire_test
}  // namespace
