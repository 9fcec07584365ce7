// The status menu on a real, private PipeWire with its session manager: the real korveld
// takes the applications' sound through a bell on its way to the speakers (a null sink),
// the store is connected to it, and the application's panel and status menu are shown
// on an X server of the test's own. The menu's Output list opens the application's own
// connection to the server, as it does for a user; every player started after that must
// still be heard through korvel.
#include <fstream>

#include "app/ui/menu_bar/output_devices.h"
#include "base/json.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/platform/pipewire/recording.h"
#include "tests/platform/pipewire/test_streams.h"
#include "tests/support/cookbook.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/sources/panel_source.h"

namespace korvel::app {
namespace {
namespace status_menu_on_pipewire_test {

using namespace std::chrono_literals;
namespace kt = korvel::testing;

constexpr double kToneDbfs = -20.0;
constexpr double kLowHz = 100.0, kBellHz = 1000.0, kBellDb = 6.0, kBellQ = 1.41;

// The bell's response at the graph rate, as the cookbook gives it.
double bellDb(double f_hz) { return kt::cookbook_peak_db(kBellHz, kBellDb, kBellQ, f_hz, kt::kGraphRateHz); }

// The two tones of the last window heard through the bell, once: 1 kHz against 100 Hz as
// the cookbook says, and each at the level the player plays it with the bell's gain.
bool throughTheBell(const kt::Recorder& r, std::size_t first) {
    const double low = kt::tone_dbfs(r, first, kLowHz), bell = kt::tone_dbfs(r, first, kBellHz);
    return std::abs((bell - low) - (bellDb(kBellHz) - bellDb(kLowHz))) < 0.1 &&
           std::abs(low - (kToneDbfs + bellDb(kLowHz))) < 0.1 && std::abs(bell - (kToneDbfs + bellDb(kBellHz))) < 0.1;
}

// korveld on the private server, playing the bell preset; the panel's menu reaches the
// outputs as the application's does.
struct StatusMenuOnPipeWire : testing::PanelOnKorveld {
    kt::PrivatePipeWire pw;

    kt::EnvChanges audio() const override { return {{"KORVEL_AUDIO", "pipewire"}}; }
    bool known() const override {
        return store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected && store->sound.output().peek();
    }
    void SetUp() override {
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        ASSERT_TRUE(pw.ready()) << pw.why();
        const auto data = dir.path() / "data";
        std::filesystem::create_directories(data);
        const json::Value band{{"type", 0},       {"bypass", false},  {"frequency", kBellHz},
                               {"gain", kBellDb}, {"bandwidth", 1.0}, {"q", kBellQ}};
        const json::Value saved{
            {"enabled", true},
            {"selected", "bell"},
            {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
            {"plugins", {{"limiter", {{"enabled", true}, {"extra_loudness_db", 0.0}}}}},
            {"presets", json::Value::array({{{"id", "bell"}, {"name", "Bell"}, {"auto_preamp", false}, {"global", 0.0},
                                             {"bands", json::Value::array({band})}}})}};
        std::ofstream(data / "zov.json") << json::write(saved);
        ASSERT_NO_FATAL_FAILURE(PanelOnKorveld::SetUp());
        OutputDevices::hook(hooks);
        panel = AppDelegate::statusPanel(store->panelSource(), main, hooks, std::make_unique<testing::PlacedIcon>());
    }
    // The daemon goes before its server does.
    void TearDown() override {
        if (!store) return;
        PanelOnKorveld::TearDown();
        daemon.reset();
    }
};

TEST_F(StatusMenuOnPipeWire, EveryPlayerStartedAfterTheOutputListWasShownIsHeardThroughTheBell) {
    // A secondary click on the icon: the menu, and its Output list opened.
    QMenu* menu = panel->clicked({StatusItem::Press::Kind::secondary});
    ASSERT_TRUE(menu);
    menu->popup(QPoint(700, 24));
    QMenu* outputs = nullptr;
    for (QAction* action : menu->actions())
        if (action->menu() && action->text() == "Output") outputs = action->menu();
    ASSERT_TRUE(outputs);
    outputs->popup(QPoint(700, 48));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(outputs, 10000));
    QStringList listed;
    for (QAction* action : outputs->actions()) listed << action->text();
    ASSERT_TRUE(listed.join("|").contains("Test Speakers")) << listed.join("|").toStdString();
    // The application's connection is in the graph.
    ASSERT_TRUE(kt::comes_true([&] { return pw.run("pw-cli ls Client").find("\"korvel") != std::string::npos; }))
        << pw.run("pw-cli ls Client");

    kt::Recorder recorder(kt::kSpeakers);
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE("player " + std::to_string(k + 1));
        const std::size_t from = recorder.frames();
        auto player = std::make_unique<kt::Player>(std::vector<kt::Tone>{{kLowHz, kToneDbfs}, {kBellHz, kToneDbfs}}, 0,
                                                   "test.player." + std::to_string(k));
        EXPECT_TRUE(kt::comes_true([&] {
            QCoreApplication::processEvents();
            return recorder.frames() > from + 10 * kt::kWindowFrames &&
                   kt::mostly(recorder, [&](std::size_t w) { return w >= from && throughTheBell(recorder, w); });
        })) << kt::tone_dbfs(recorder, recorder.frames() - kt::kWindowFrames, kLowHz) << " dBFS at 100 Hz, "
            << kt::tone_dbfs(recorder, recorder.frames() - kt::kWindowFrames, kBellHz) << " dBFS at 1 kHz\n"
            << pw.run("pw-link -l; pw-metadata -n default");
        player.reset();
        // Quiet again before the next one starts.
        ASSERT_TRUE(kt::comes_true([&] {
            return recorder.frames() > kt::kWindowFrames &&
                   kt::tone_dbfs(recorder, recorder.frames() - kt::kWindowFrames, kLowHz) < -60;
        }));
    }
    outputs->hide();
    menu->hide();
}

}  // namespace status_menu_on_pipewire_test
}  // namespace
}  // namespace korvel::app
