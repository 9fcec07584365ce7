// The Measure Room window as a user meets it: opened over the store of a running korveld
// whose simulated speakers play, with the bundled room-fit plugin, and driven with
// clicks and keys: its set-up page over microphones the test lists, and the pages of a
// run over a room measurement the test drives. A whole measurement through a real
// microphone path is measured on a private PipeWire (measure_room_on_pipewire_test).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <thread>

#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/client/zov_client.h"
#include "app/measurement/live_measurement_makers.h"
#include "app/measurement/measure_room_session.h"
#include "app/measurement/measurement_error.h"
#include "app/measurement/mic_capture.h"
#include "app/measurement/room_run.h"
#include "app/runtime/qt_executor.h"
#include "app/store/eq_store.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/measure_room/measure_room_pieces.h"
#include "app/ui/measure_room/measure_room_window.h"
#include "app/ui/measure_room/room_result_graph.h"
#include "base/json.h"
#include "tests/app/measurement/scripted_room.h"
#include "tests/app/ui/measure_room/measure_room_driver.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/ui/kit/sentence_on_screen.h"
#include "tests/app/ui/kit/shown_whole.h"
#include "tests/app/virtual_display.h"
#include "tests/support/fresh_process.h"
#include "tests/support/cookbook.h"
#include "tests/zov/korveld/daemon_process.h"

using namespace korvel::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace kt = korvel::testing;

namespace {
namespace measure_room_window_test {

constexpr double kRateHz = 48000;
constexpr double kBellHz = 400, kBellDb = 6, kBellQ = 1.4;

// A microphone in a room with one bell: white noise at about -30 dBFS through the bell's
// cookbook biquad, pushed in 10 ms blocks at the pace of the clock.
class RoomMic final : public MicCapturing {
public:
    ~RoomMic() override { stop(); }
    double sampleRate() const override { return kRateHz; }
    Task<bool> permission() override { co_return true; }
    void start(const std::string& uid, std::shared_ptr<MicMailbox> mailbox) override {
        if (uid != "test.mic") throw MeasurementError(MeasurementError::Kind::unavailable);
        stop();
        running_ = true;
        thread_ = std::thread([this, mailbox] { feed(mailbox); });
    }
    void stop() override {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    void feed(std::shared_ptr<MicMailbox> mailbox) {
        // The peaking filter of the audio EQ cookbook.
        const double a = std::pow(10, kBellDb / 40), w = 2 * std::numbers::pi * kBellHz / kRateHz;
        const double alpha = std::sin(w) / (2 * kBellQ);
        const double a0 = 1 + alpha / a;
        const double b0 = (1 + alpha * a) / a0, b1 = -2 * std::cos(w) / a0, b2 = (1 - alpha * a) / a0;
        const double a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha / a) / a0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0, 0.03);
        std::vector<float> block(480);
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            for (float& s : block) {
                const double x = noise(random);
                const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1, x1 = x, y2 = y1, y1 = y;
                s = static_cast<float>(y);
            }
            mic_mailbox_push(mailbox->box(), block.data(), block.size());
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }
    std::atomic<bool> running_{false};
    std::thread thread_;
};

struct MeasureRoomWindowTest : korvel::app::testing::MeasureRoomDriver {
    korvel::app::testing::ScriptedRoom room;  // outlives the windows over it

    void SetUp() override {
        fs::create_directories(data);
        // A quiet app keeps the speakers playing, as they do when a user measures.
        korvel::json::Value world{
            {"devices", korvel::json::Value::array({{{"uid", "speakers"}, {"name", "Desk Speakers"}, {"rate", kRateHz}}})},
            {"processes", korvel::json::Value::array({{{"pid", 700}, {"bundle_id", "com.example.hum"},
                                                       {"play", {{"sine", 100.0}, {"dbfs", -90.0}}}}})}};
        kt::write_file(dir.path() / "world.json", korvel::json::write(world));
        korvel::json::Value flat{{"id", "flat"}, {"name", "Flat"}, {"kind", "parametric"}, {"auto_preamp", true},
                                 {"global", 0.0}, {"bands", korvel::json::Value::array()}};
        korvel::json::Value saved{
            {"enabled", true},
            {"selected", "flat"},
            {"plugins", {{"zov.outputs", {{"speakers", {{"name", "Desk Speakers"}, {"kind", "speakers"}, {"correction", nullptr}}}}}}},
            {"presets", korvel::json::Value::array({flat})}};
        kt::write_file(data / "zov.json", korvel::json::write(saved));
        daemon = kt::DaemonProcess::start({"--port", "0", "--data", data.string(), "--plugins", KORVEL_BUNDLED_DIR},
                                          {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        ASSERT_NO_FATAL_FAILURE(connect([] { return std::make_shared<RoomMic>(); },
                                        [] { return std::vector<Microphone>{{"test.mic", "Test Microphone"}, {"usb.mic", "USB Microphone"}}; },
                                        "speakers"));
        open();
    }
};

TEST_F(MeasureRoomWindowTest, SetUpOffersTheMicrophonesAndTakesACalibrationFileForTheChosenOne) {
    EXPECT_EQ(screen(), MeasureRoom::Screen::setUp);
    EXPECT_EQ(label("speakersName"), "Desk Speakers");
    EXPECT_EQ(label("step"), "Step 1 of 4");
    EXPECT_FALSE(shown("speakersWarning"));
    ui::testing::expectMatchesReference(window->grab().toImage(), "set-up", "measure-room");

    // A file that is no calibration is refused with the sentence; a good one is taken and
    // the drop zone says so; a file over the size limit is refused, the first one kept.
    const fs::path bad = dir.path() / "bad.txt", good = dir.path() / "good.txt", big = dir.path() / "big.txt";
    kt::write_file(bad, "hello\n");
    kt::write_file(good, "* Sens Factor =-1.2dB\n20 -2.0\n1000 0\n20000 3.5\n");
    std::string huge = "20 0\n1000 0\n20000 0\n";
    huge += std::string(262'144, '*');
    kt::write_file(big, huge);
    std::optional<std::string> pick = bad.string();
    window->chooseFile = [&] { return pick; };
    ASSERT_TRUE(click("calibration"));
    ASSERT_TRUE(until([&] { return shown("message") != nullptr; }));
    EXPECT_EQ(shown<ui::SeverityLabel>("message")->text(),
              "That file isn't a microphone calibration file. It needs a frequency and a level on each line.");
    pick = good.string();
    ASSERT_TRUE(click("calibration"));
    ASSERT_TRUE(until([&] { return shown("message") == nullptr; }));
    EXPECT_EQ(shown<ui::DropZone>("calibration")->text(), "Calibration added. Drop another file to replace it.");
    pick = big.string();
    ASSERT_TRUE(click("calibration"));
    ASSERT_TRUE(until([&] { return shown("message") != nullptr; }));
    EXPECT_TRUE(window->model().calibrationStore().get("test.mic")) << "the earlier calibration stays";
    // A pipe without a writer would hold the window if it were read: it is not.
    const fs::path pipe = dir.path() / "pipe.txt";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    pick = pipe.string();
    const auto taken = window->model().calibrations.peek();
    ASSERT_TRUE(click("calibration"));
    EXPECT_EQ(window->model().calibrations.peek(), taken);
    EXPECT_TRUE(shown("message"));

    // The calibration is the chosen microphone's: the other one has none.
    window->model().inputUID.set(std::string("usb.mic"));
    ASSERT_TRUE(until([&] { return shown<ui::DropZone>("calibration")->text() == "Drop a file here, or skip"; }));

    // Headphones cannot be measured: the warning shows and Next stays off, also for Return.
    store->sound.setOutput(OutputRequest::setKind(OutputKind::headphones));
    ASSERT_TRUE(until([&] { return shown("speakersWarning") != nullptr; }));
    // The instruction shows whole, wrapped under its first words.
    QApplication::processEvents();
    EXPECT_TRUE(ui::testing::shownWhole(*shown<ui::SeverityLabel>("speakersWarning")));
    EXPECT_FALSE(shown("next")->isEnabled());
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(screen(), MeasureRoom::Screen::setUp);

    // Escape on a page without a run closes the window.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return !window->isVisible(); }));
    EXPECT_TRUE(until([&] { return screen() == MeasureRoom::Screen::closed; }));
}

// The pages of a run as the user meets them, over the real korveld's speakers and a room
// measurement whose runs the test ends (its capture and its figures are the test's).
TEST_F(MeasureRoomWindowTest, ShowsEachStepOfARunAndTheChoicesOnItsResult) {
    window.reset();
    room.baselineDb.assign(RoomRun::kPoints, 0);
    const auto& f = RoomRun::frequencies();
    for (std::size_t i = 0; i < f.size(); ++i)
        room.baselineDb[i] = kt::cookbook_peak_db(kBellHz, kBellDb, kBellQ, f[i], kRateHz);
    room.bands = {Band{.type = 0, .frequency = kBellHz, .gain = -kBellDb, .q = kBellQ}};
    MeasureRoomSource source = store->measurements.measureRoomSource();
    source.session = std::make_shared<MeasureRoomSession>(room, main);
    source.listed = [](const std::string&) { return true; };  // the scripted presets stay
    window = std::make_unique<MeasureRoomWindow>(source, main);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));

    ASSERT_TRUE(click("next"));
    ASSERT_TRUE(until([&] { return screen() == MeasureRoom::Screen::place; }));
    EXPECT_EQ(label("step"), "Step 2 of 4");
    EXPECT_FALSE(shown("startFromPhone")->isEnabled());
    ui::testing::expectMatchesReference(window->grab().toImage(), "place", "measure-room");

    // Return starts; Escape during a run stops it and the place page comes back.
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(until([&] { return screen() == MeasureRoom::Screen::firstRun && room.held(); }));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return screen() == MeasureRoom::Screen::place; }));
    EXPECT_TRUE(window->isVisible());

    ASSERT_TRUE(click("start"));
    ASSERT_TRUE(until([&] { return room.held(); }));
    room.progress_.set(0.456);
    room.levelDB_.set(-30);
    ASSERT_TRUE(until([&] { return label("seconds") == "4"; }));
    EXPECT_EQ(label("runLine"), "Run 1 of 2");
    EXPECT_EQ(label("step"), "Step 3 of 4");
    EXPECT_DOUBLE_EQ(shown<ui::TrackBar>("progress")->fraction(), 0.456);
    EXPECT_DOUBLE_EQ(shown<ui::TrackBar>("level")->fraction(), 0.5) << "-30 dB fills half the level bar";
    ui::testing::expectMatchesReference(window->grab().toImage(), "measuring", "measure-room");
    room.release();
    ASSERT_TRUE(until([&] { return screen() == MeasureRoom::Screen::secondRun && room.held(); }));
    EXPECT_EQ(label("runLine"), "Run 2 of 2");
    room.release();
    ASSERT_TRUE(until([&] { return screen() == MeasureRoom::Screen::result; }));
    EXPECT_EQ(label("confidence"), "Confidence 80 of 100");
    // The fit's cut is the room's bell undone: measured, the bell stands 6 dB over the
    // far bands; after the correction the curve is flat.
    const auto& curves = window->model().curves.peek();
    ASSERT_TRUE(curves);
    const auto [low, high] = std::minmax_element(curves->corrected.begin(), curves->corrected.end());
    EXPECT_LT(*high - *low, 0.05);
    const auto peak = *std::max_element(curves->measured.begin(), curves->measured.end());
    EXPECT_NEAR(peak - curves->measured.front(), kBellDb, 0.1);
    EXPECT_EQ(label("status"), "Nothing has changed yet.");
    // Both lines drawn, both named; the grid's levels written down its left side, top to
    // bottom, and its frequencies under it, left to right, each in ink beside the well.
    EXPECT_EQ(label("legend"), "Dashed: measured. Solid: after correction.");
    auto* graph = shown<ui::RoomResultGraph>("graph");
    ASSERT_TRUE(graph);
    const QImage drawn = graph->grab().toImage();
    std::vector<QString> levels, frequencies;
    for (const auto& axis : graph->axisLabels()) {
        SCOPED_TRACE(axis.text.toStdString());
        EXPECT_TRUE(QRectF(graph->rect()).contains(axis.box));
        EXPECT_FALSE(axis.box.intersects(graph->plot())) << "a word over the curves";
        (axis.box.top() >= graph->plot().bottom() ? frequencies : levels).push_back(axis.text);
        int inked = 0;
        for (int y = int(axis.box.top()); y < int(axis.box.bottom()); ++y)
            for (int x = int(axis.box.left()); x < int(axis.box.right()); ++x) inked += drawn.pixelColor(x, y).lightness() < 160;
        EXPECT_GT(inked, 10) << "nothing written";
    }
    EXPECT_EQ(levels, (std::vector<QString>{"+6 dB", "0 dB", QString::fromUtf8("\u22126 dB")}));
    EXPECT_EQ(frequencies, (std::vector<QString>{"100 Hz", "1 kHz", "10 kHz"}));
    EXPECT_EQ(shown<ui::ActionButton>("use")->accessibleName(), "Use as correction for Desk Speakers");
    ui::testing::expectMatchesReference(window->grab().toImage(), "result", "measure-room");

    ASSERT_TRUE(click("save"));
    ASSERT_TRUE(until([&] { return label("status") == "Saved. Your sound hasn't changed."; }));
    EXPECT_FALSE(shown("save")->isEnabled());
    EXPECT_TRUE(shown("use")->isEnabled());
    ASSERT_TRUE(click("use"));
    ASSERT_TRUE(until([&] { return label("status") == "Now the correction for Desk Speakers."; }));
    EXPECT_FALSE(shown("use")->isEnabled());
    EXPECT_EQ(label("saved"), "Saved as “Room – Desk Speakers – " + QString::fromStdString(MeasureRoom::today()) + "”");

    // Measuring again forgets the result; a run that fails shows its sentence.
    ASSERT_TRUE(click("measureAgain"));
    ASSERT_TRUE(until([&] { return screen() == MeasureRoom::Screen::setUp; }));
    ASSERT_TRUE(click("next"));
    ASSERT_TRUE(click("start"));
    ASSERT_TRUE(until([&] { return room.held(); }));
    room.release(std::make_exception_ptr(MeasurementError(MeasurementError::Kind::unsafeInput)));
    ASSERT_TRUE(until([&] { return screen() == MeasureRoom::Screen::failed; }));
    EXPECT_TRUE(shown<ui::SeverityLabel>("message")->text().startsWith("The microphone stopped or heard too much"));
    EXPECT_FALSE(shown("step"));

    // A result that scores too low offers only measuring again and saving anyway.
    room.verified.score = 40;
    room.verified.reasons = {"Runs disagree", "No microphone calibration"};
    ASSERT_TRUE(click("measureAgainChoice"));
    ASSERT_TRUE(click("next"));
    ASSERT_TRUE(click("start"));
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(until([&] { return room.held(); }));
        room.release();
    }
    ASSERT_TRUE(until([&] { return screen() == MeasureRoom::Screen::unreliable; }));
    EXPECT_FALSE(shown("footer"));
    EXPECT_FALSE(shown("use"));
    ui::testing::expectMatchesReference(window->grab().toImage(), "unreliable", "measure-room");

    // Hiding the window during a run closes it: the run stops and what it measured goes.
    ASSERT_TRUE(click("measureAgainChoice"));
    ASSERT_TRUE(click("next"));
    ASSERT_TRUE(click("start"));
    ASSERT_TRUE(until([&] { return room.held(); }));
    window->hide();
    ASSERT_TRUE(until([&] { return screen() == MeasureRoom::Screen::closed && room.calls.back() == "discard"; }));
    EXPECT_FALSE(room.result());
    EXPECT_FALSE(room.held());
}

// Music swamps the microphone during a run: the stopped page says what played and what
// to do, the whole sentence on the screen of a window manager (openbox) that frames and
// places the window, on a large screen and on a small one, each in a program of its own.
struct MeasureRoomStopped : MeasureRoomWindowTest {
    void expectTheReasonOnScreen(const char* size) {
        if (korvel::testing::ranInAFreshProcess({std::string("KORVEL_TEST_SCREEN=") + size})) return;
        const QSize screenSize = QGuiApplication::primaryScreen()->geometry().size();
        ASSERT_EQ(QString("%1x%2x24").arg(screenSize.width()).arg(screenSize.height()).toStdString(), size);
        window.reset();
        korvel::app::testing::WindowManager openbox(std::getenv("DISPLAY"));
        ASSERT_TRUE(openbox.running()) << "openbox did not start (scripts/setup installs it)";
        store->measurements.playingApps = [] { return std::vector<std::string>{"Hum Player"}; };
        MeasureRoomSource source = store->measurements.measureRoomSource();
        source.session = std::make_shared<MeasureRoomSession>(room, main);
        window = std::make_unique<MeasureRoomWindow>(source, main);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
        ASSERT_TRUE(click("next"));
        ASSERT_TRUE(click("start"));
        ASSERT_TRUE(until([&] { return room.held(); }));
        room.release(std::make_exception_ptr(MeasurementError(MeasurementError::Kind::unsafeInput)));
        ASSERT_TRUE(until([&] { return screen() == MeasureRoom::Screen::failed && shown("message"); }));
        auto* reason = shown<ui::SeverityLabel>("message");
        EXPECT_EQ(reason->text().toStdString(),
                  "Hum Player played during the measurement, so the microphone heard more than the test signal and it "
                  "stopped. Pause it, then measure again.");
        EXPECT_TRUE(ui::testing::sentenceOnScreen(*reason, *window));
        EXPECT_TRUE(shown("measureAgainChoice"));
    }
};

TEST_F(MeasureRoomStopped, SaysWhyWholeOnA1600By1000Screen) { expectTheReasonOnScreen("1600x1000x24"); }
TEST_F(MeasureRoomStopped, SaysWhyWholeOnA1366By768Screen) { expectTheReasonOnScreen("1366x768x24"); }

// The sentence under the graph names only the lines it draws: with no corrected curve,
// the measured one alone and no accent drawn; with no curves, nothing.
TEST(RoomResultLegend, NamesOnlyTheLinesDrawn) {
    MeasureRoom::Curves measuredOnly;
    measuredOnly.measured.assign(RoomRun::frequencies().size(), 3.0);
    const struct {
        std::optional<MeasureRoom::Curves> curves;
        const char* legend;
        bool accent;
    } cases[] = {{std::nullopt, "", false}, {measuredOnly, "Dashed: measured.", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        ui::RoomResultGraph graph;
        graph.resize(360, graph.height());
        graph.setCurves(c.curves);
        EXPECT_EQ(ui::RoomResultGraph::legend(c.curves), c.legend);
        const QImage drawn = graph.grab().toImage();
        const QColor accent = ui::Theme::accent.color(ui::Appearances::of(&graph));
        int lit = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor p = drawn.pixelColor(x, y);
                lit += std::abs(p.red() - accent.red()) + std::abs(p.green() - accent.green()) + std::abs(p.blue() - accent.blue()) < 60;
            }
        EXPECT_EQ(lit > 0, c.accent);
    }
}

}  // namespace measure_room_window_test
}  // namespace
