// The panel as a user meets it, on an X server, against the real korveld playing a
// simulated world (an output device and one app playing a tone): a click on the icon
// shows it at the next frame of its clock, the switch turns the equaliser off (and the
// output plays the app's tone as the app plays it), the volume slider and an app's slider
// land on the daemon, and its pages match the reviewed images.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include <sndfile.h>

#include <QScreen>
#include <QAbstractButton>
#include <QAccessible>
#include <QFontMetricsF>
#include <QMenu>
#include <QPointer>
#include <QCursor>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/desktop/app_delegate.h"
#include "app/store/eq_store.h"
#include "app/store/domains/apps_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/restart_needs.h"
#include "app/store/sources/panel_source.h"
#include "app/store/sources/settings_source.h"
#include "app/store/state_merge.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/opacity.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/support/format.h"
#include "app/ui/panel/app_volumes.h"
#include "app/ui/panel/editor_pinned.h"
#include "app/ui/panel/glyph_button.h"
#include "app/ui/panel/menu_bar_panel.h"
#include "app/ui/panel/content_view.h"
#include "app/ui/panel/panel_footer.h"
#include "app/ui/panel/panel_header.h"
#include "app/ui/panel/sound_drawer.h"
#include "app/ui/panel/volume_row.h"
#include "tests/app/run_task.h"
#include "tests/app/violations.h"
#include "app/ui/panel/plugin_switches.h"
#include "app/ui/panel/plugins_row.h"
#include "app/ui/panel/back_header.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/icons/severity_label.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/support/cookbook.h"
#include "tests/zov/korveld/recording.h"

namespace korvel::app {
namespace {
namespace panel_on_korveld_test {

using testing::PanelOnKorveld;
using namespace std::chrono_literals;
namespace kt = korvel::testing;

TEST_F(PanelOnKorveld, OpensAtTheFirstFrameAfterTheClick) {
    panel->toggle();
    EXPECT_TRUE(panel->isOpen());
    EXPECT_FALSE(panel->model.live.peek());
    EXPECT_FALSE(store->windows.panelOpen().peek());
    clock.advance(1.0 / 60);
    EXPECT_TRUE(panel->model.live.peek());
    EXPECT_TRUE(store->windows.panelOpen().peek());
    // Already laid out: the face holds its rows at their places.
    EXPECT_GT(face().header().height(), 0);
    EXPECT_TRUE(face().volumeRow() && face().volumeRow()->geometry().top() > face().header().geometry().bottom());
    panel->toggle();
    EXPECT_FALSE(panel->model.live.peek());
    EXPECT_FALSE(store->windows.panelOpen().peek());
}

TEST_F(PanelOnKorveld, HoldsTheLiveSpectrumFromItsFirstFrameUntilItCloses) {
    EXPECT_FALSE(store->levels.spectrum().reading());
    panel->toggle();
    EXPECT_FALSE(face().watchingSpectrum());
    clock.advance(1.0 / 60);
    EXPECT_TRUE(until([&] { return face().watchingSpectrum(); })) << panel->model.live.peek();
    EXPECT_TRUE(until([&] { return store->levels.spectrum().reading(); }));
    // The level line is fed by the live frames.
    EXPECT_TRUE(until([&] { return store->levels.readouts().levelLive(); }));
    panel->toggle();
    EXPECT_TRUE(until([&] { return !face().watchingSpectrum(); }));
    EXPECT_TRUE(until([&] { return !store->levels.spectrum().reading(); }));
}

TEST_F(PanelOnKorveld, TheTweakPageGoingOutFadesAndMovesUpByARow) {
    open();
    settleAll();
    panel->model.move(PanelState::tweak);
    settleAll();
    ASSERT_EQ(face().page(), "tweak");
    EXPECT_FALSE(face().leaving());
    panel->model.move(PanelState::glance);
    main.runUntilIdle();
    QCoreApplication::processEvents();
    auto leaving = face().leaving();
    ASSERT_TRUE(leaving);
    EXPECT_EQ(leaving->opacity, 1);
    EXPECT_EQ(leaving->offset, 0);
    clock.advance(0.06);
    leaving = face().leaving();
    ASSERT_TRUE(leaving);
    EXPECT_GT(leaving->opacity, 0);
    EXPECT_LT(leaving->opacity, 1);
    EXPECT_GT(leaving->offset, 0);
    EXPECT_LT(leaving->offset, 36);
    // The incoming page waits for the outgoing one's moment.
    EXPECT_EQ(face().pageOpacity(), 0);
    settleAll();
    EXPECT_FALSE(face().leaving());
    EXPECT_EQ(face().pageOpacity(), 1);
    // Other pages leave in place.
    panel->model.move(PanelState::sound);
    main.runUntilIdle();
    QCoreApplication::processEvents();
    clock.advance(0.06);
    ASSERT_TRUE(face().leaving());
    EXPECT_EQ(face().leaving()->offset, 0);
    settleAll();
}

TEST_F(PanelOnKorveld, ThePluginsRowUnderTheGraphOpensTheSoundPageWhereItIsTheWayBack) {
    open();
    settleAll();
    PluginsRow* row = face().pluginsRow();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->plugins().isVisible());
    EXPECT_FALSE(row->back().isVisible());
    EXPECT_GE(row->y(), face().pinned().geometry().bottom());
    QTest::mouseClick(&row->plugins(), Qt::LeftButton, {}, row->plugins().rect().center());
    settleAll();
    EXPECT_EQ(face().page(), "sound");
    ASSERT_EQ(face().pluginsRow(), row);
    EXPECT_TRUE(row->back().isVisible());
    EXPECT_FALSE(row->plugins().isVisible());
    QTest::mouseClick(&row->back(), Qt::LeftButton, {}, row->back().rect().center());
    settleAll();
    EXPECT_EQ(face().page(), "glance");
    // The editing page has no plugins row.
    panel->model.move(PanelState::tweak);
    settleAll();
    EXPECT_FALSE(face().pluginsRow());
}

TEST_F(PanelOnKorveld, ThePluginsRowFadesOutForTheTweakPageInAfterItAndCrossfadesItsFaces) {
    open();
    settleAll();
    PluginsRow* row = face().pluginsRow();
    ASSERT_TRUE(row);
    QWidget* column = row->parentWidget();
    auto step = [&] {  // the store and Qt's layouts run; the frame clock stands still
        main.runUntilIdle();
        QCoreApplication::processEvents();
    };
    // The tweak page comes: the row leaves the column at once, its picture fading out where it was.
    panel->model.move(PanelState::tweak);
    step();
    EXPECT_FALSE(face().pluginsRow());
    QWidget* going = ui::going(column);
    ASSERT_TRUE(going);
    EXPECT_EQ(ui::opacityOf(going), 1);
    clock.advance(0.06);
    EXPECT_GT(ui::opacityOf(going), 0);
    EXPECT_LT(ui::opacityOf(going), 1);
    settleAll();
    EXPECT_FALSE(ui::going(column));
    // Back to the first page: the row takes its place at once and fades in once the tweak
    // page has gone (0.12 s), never moving.
    panel->model.move(PanelState::glance);
    step();
    ASSERT_EQ(face().pluginsRow(), row);
    EXPECT_EQ(ui::revealed(row), 0);
    clock.advance(0.1);
    EXPECT_EQ(ui::revealed(row), 0);
    const QPoint at = row->pos();
    clock.advance(0.08);
    EXPECT_GT(ui::revealed(row), 0);
    EXPECT_LT(ui::revealed(row), 1);
    EXPECT_EQ(row->pos(), at);
    settleAll();
    EXPECT_EQ(ui::revealed(row), 1);
    // The sound page: the row's first face fades out while the back header fades in.
    panel->model.move(PanelState::sound);
    step();
    ASSERT_TRUE(ui::going(row));
    ASSERT_TRUE(ui::revealing(&row->soundFace()));
    clock.advance(0.06);
    ASSERT_TRUE(ui::going(row));
    EXPECT_GT(ui::opacityOf(ui::going(row)), 0);
    EXPECT_LT(ui::opacityOf(ui::going(row)), 1);
    EXPECT_GT(ui::revealed(&row->soundFace()), 0);
    EXPECT_LT(ui::revealed(&row->soundFace()), 1);
    settleAll();
    EXPECT_FALSE(ui::going(row));
    EXPECT_EQ(ui::revealed(&row->soundFace()), 1);
    EXPECT_TRUE(row->back().isVisible());
    // Under reduced motion the row still fades (a fade moves nothing), on the same frames.
    panel->model.reduceMotion = [] { return true; };
    ui::ControlEnvironment::setReduceMotion(true);
    panel->model.move(PanelState::glance);
    step();
    ui::ControlEnvironment::setReduceMotion(false);
    EXPECT_TRUE(ui::revealing(&row->firstFace()));
    settleAll();
    EXPECT_EQ(ui::revealed(&row->firstFace()), 1);
    EXPECT_TRUE(row->plugins().isVisible());
}

// The panel with the output's sound written to a file, and a second app playing 100 Hz
// beside the player's 1 kHz, both at -20 dBFS: how the output shapes them is read from the
// newest half second of the recording as the 1 kHz tone's level over the 100 Hz one's.
struct PanelHeard : PanelOnKorveld {
    static constexpr double toneHz = 1000, lowHz = 100, rateHz = 48000;
    static constexpr std::size_t window = 4800;  // 100 ms: whole cycles of both tones
    std::string recording() const override { return "played.wav"; }
    std::string moreProcesses() const override {
        return R"(, {"pid": 502, "bundle_id": "com.example.organ", "play": {"sine": 100, "dbfs": -20}})";
    }
    std::filesystem::path played() const { return dir.path() / "played.wav"; }

    // The left channel of the newest `frames` frames recorded; empty while fewer are.
    std::vector<double> newest(std::size_t frames) const {
        SF_INFO info{};
        SNDFILE* file = sf_open(played().c_str(), SFM_READ, &info);
        if (!file) return {};
        std::vector<double> left;
        if (info.samplerate == static_cast<int>(rateHz) && info.channels == 2 &&
            info.frames >= static_cast<sf_count_t>(frames) &&
            sf_seek(file, info.frames - static_cast<sf_count_t>(frames), SEEK_SET) >= 0) {
            std::vector<float> both(frames * 2);
            if (sf_readf_float(file, both.data(), static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames))
                for (std::size_t i = 0; i < frames; ++i) left.push_back(both[i * 2]);
        }
        sf_close(file);
        return left;
    }
    // The 1 kHz tone over the 100 Hz one in the newest five windows, in dB (0 when the
    // output plays them as the apps do, whatever its overall gain); none while fewer are
    // recorded or the windows differ by more than 0.2 dB (still moving).
    std::optional<double> steadyTilt() const {
        const std::vector<double> left = newest(5 * window);
        if (left.empty()) return std::nullopt;
        double low = INFINITY, high = -INFINITY;
        for (std::size_t w = 0; w < 5; ++w) {
            auto level = [&](double hz) {
                return 20 * std::log10(std::max(kt::tone_amplitude(left, w * window, window, hz, rateHz), 1e-9));
            };
            const double tilt = level(toneHz) - level(lowHz);
            low = std::min(low, tilt);
            high = std::max(high, tilt);
        }
        if (high - low > 0.2) return std::nullopt;
        return (low + high) / 2;
    }
    // Lets the store and the sound run, a tenth of a second of recording at a time, until
    // the output plays steadily with a tilt `wanted` takes; the last steady tilt is kept in
    // `heard`. False when the recording stops growing or after a bounded number of looks.
    std::optional<double> heard;
    bool hearUntil(const std::function<bool(double)>& wanted) {
        for (int look = 0; look < 600; ++look) {
            const auto since = kt::recorded_bytes(played());
            for (int turn = 0; turn < 500 && kt::recorded_bytes(played()) < since + window * 2 * sizeof(float); ++turn) {
                main.runUntil([] { return false; }, 20ms);
                QCoreApplication::processEvents();
            }
            if (kt::recorded_bytes(played()) < since + window * 2 * sizeof(float)) return false;
            heard = steadyTilt();
            if (heard && wanted(*heard)) return true;
        }
        return false;
    }
};

TEST_F(PanelHeard, TheSwitchTurnsTheEqualiserOffOnTheDaemonAndTheOutputPlaysFlat) {
    open();
    ASSERT_TRUE(get("/state")["enabled"].get<bool>());
    // A 9 dB bell on the player's tone, an octave wide, so that the equaliser is heard
    // while it is on: the 1 kHz tone stands above the 100 Hz one by what the cookbook peak
    // gives at the two.
    ASSERT_TRUE(store->panelSource().presets->edit(false, [](Preset& p) {
        Band band;
        band.frequency = toneHz;
        band.gain = 9;
        band.bandwidth = 1;
        band.q = 1.41;
        p.bands.push_back(band);
    }));
    settleAll();
    const double bell = kt::cookbook_peak_db(toneHz, 9, 1.41, toneHz, rateHz) -
                        kt::cookbook_peak_db(toneHz, 9, 1.41, lowHz, rateHz);
    auto said = [&] { return ::testing::Message() << "bell " << bell << ", heard " << (heard ? *heard : NAN); };
    ASSERT_TRUE(hearUntil([&](double tilt) { return std::abs(tilt - bell) < 0.2; })) << said();
    EQSwitch& eq = face().header().eqSwitch();
    clickAt(eq, 0.5);
    EXPECT_FALSE(store->health.enabled().peek());
    EXPECT_TRUE(until([&] { return !get("/state")["enabled"].get<bool>(); }));
    // Off: the output plays the two tones as the apps do (at whatever level it matches).
    EXPECT_TRUE(hearUntil([](double tilt) { return std::abs(tilt) < 0.2; })) << said();
    clickAt(eq, 0.5);
    EXPECT_TRUE(until([&] { return get("/state")["enabled"].get<bool>(); }));
    // On again: the bell is back.
    EXPECT_TRUE(hearUntil([&](double tilt) { return std::abs(tilt - bell) < 0.2; })) << said();
}

TEST_F(PanelOnKorveld, TheVolumeAndAnAppsLevelLandOnTheDaemon) {
    open();
    VolumeRow* row = face().volumeRow();
    ASSERT_TRUE(row && !row->isHidden());
    double before = get("/volume")["db"].get<double>();
    clickAt(row->slider(), 0.25);
    clock.settle();
    double sent = row->slider().value();
    EXPECT_NE(sent, before);
    EXPECT_EQ(sent, VolumeWords::rounded(sent));
    EXPECT_TRUE(until([&] { return std::abs(get("/volume")["db"].get<double>() - sent) < 0.01; })) << sent;
    // A reading gone stale: the bar's row, slider included, rests at 40 %. korveld's own
    // status (the output level after the volume moved, say) may land while the panel
    // follows: the row is looked at once the stale reading has held through it.
    DeviceStatus status = store->health.status().peek();
    status.volumeRead = VolumeRead::stale;
    bool held = false;
    for (int i = 0; i < 20 && !held; ++i) {
        store->stateMerge.setStatus(status);
        main.runUntilIdle();
        held = store->health.status().peek().volumeRead == VolumeRead::stale;
        if (!held) main.runUntil([] { return false; }, 50ms);
    }
    ASSERT_TRUE(held) << "korveld's status kept replacing the stale reading";
    EXPECT_NEAR(ui::opacityOf(&row->slider()), 0.4, 1e-9);
    EXPECT_FALSE(row->slider().isEnabled());
    EXPECT_FALSE(row->mute().isEnabled());
    status.volumeRead = VolumeRead::fresh;
    store->stateMerge.setStatus(status);
    main.runUntilIdle();
    EXPECT_EQ(ui::opacityOf(&row->slider()), 1);

    AppsSection* apps = face().apps();
    ASSERT_TRUE(apps && !apps->isHidden());
    ASSERT_TRUE(until([&] { return apps->row("com.example.player") != nullptr; })) << get("/apps").dump();
    AppRow* player = apps->row("com.example.player");
    clickAt(player->slider(), 0.5);
    clock.settle();
    main.runUntilIdle();
    double level = player->slider().value();
    EXPECT_LT(level, 0);
    auto daemonLevel = [&] {
        const json::Value listed = get("/apps");
        for (const auto& app : listed["apps"])
            if (app["id"].get<std::string>() == "com.example.player") return app["db"].get<double>();
        return 0.0;
    };
    EXPECT_TRUE(until([&] { return std::abs(daemonLevel() - level) < 0.01; }))
        << level;
    EXPECT_EQ(player->readout(), QString::fromStdString(Format::db(level, false, QLocale()) + " dB"));
    // Back to full volume with the reset button.
    ASSERT_TRUE(player->reset().shown());
    clickAt(player->reset(), 0.5);
    EXPECT_TRUE(until([&] { return daemonLevel() == 0; }));
}

TEST_F(PanelOnKorveld, TheAppsCollapseToTheirNamesAndExpandAgain) {
    open();
    AppsSection* apps = face().apps();
    ASSERT_TRUE(apps && !apps->isHidden());
    ASSERT_TRUE(until([&] { return apps->row("com.example.player") != nullptr; }));
    if (!apps->isExpanded()) {
        apps->toggle();
        settleAll();
    }
    ASSERT_TRUE(apps->list().isVisible());
    const double quarter = M_PI / 2;
    const double full = apps->list().height();
    ASSERT_GT(full, 0);
    EXPECT_DOUBLE_EQ(apps->chevronTurn(), quarter);
    // A click on the header collapses the list to one line of names, which fades in once
    // the list has gone. The chevron turns back and the list shrinks away on the frames.
    QTest::mouseClick(apps, Qt::LeftButton, {}, QPoint(apps->width() / 2, 12));
    main.runUntilIdle();
    EXPECT_FALSE(apps->isExpanded());
    EXPECT_EQ(apps->chevronTurn(), quarter);
    EXPECT_TRUE(apps->list().isVisible());
    EXPECT_TRUE(apps->summary().contains("Player")) << apps->summary().toStdString();
    EXPECT_EQ(apps->shownIn(), 0);
    clock.advance(0.1);
    EXPECT_EQ(apps->shownIn(), 0);
    EXPECT_GT(apps->chevronTurn(), 0);
    EXPECT_LT(apps->chevronTurn(), quarter);
    EXPECT_LT(apps->list().height(), full);
    settleAll();
    EXPECT_EQ(apps->shownIn(), 1);
    EXPECT_EQ(apps->chevronTurn(), 0);
    EXPECT_FALSE(apps->list().isVisible());
    // The chevron is drawn turned: pointing right now, down when expanded.
    const QImage right = apps->grab(QRect(12, 0, 16, 34)).toImage();
    // Expanded again from the keyboard: at once.
    apps->setFocus();
    QTest::keyClick(apps, Qt::Key_Space);
    main.runUntilIdle();
    EXPECT_TRUE(apps->isExpanded());
    EXPECT_TRUE(apps->list().isVisible());
    EXPECT_EQ(apps->shownIn(), 1);
    EXPECT_DOUBLE_EQ(apps->chevronTurn(), quarter);
    EXPECT_EQ(apps->list().height(), full);
    EXPECT_NE(apps->grab(QRect(12, 0, 16, 34)).toImage(), right);
    // Under reduced motion a click also collapses at once.
    panel->model.reduceMotion = [] { return true; };
    QTest::mouseClick(apps, Qt::LeftButton, {}, QPoint(apps->width() / 2, 12));
    main.runUntilIdle();
    EXPECT_FALSE(apps->isExpanded());
    EXPECT_EQ(apps->chevronTurn(), 0);
    EXPECT_FALSE(apps->list().isVisible());
}

TEST_F(PanelOnKorveld, CtrlZUndoesAndCtrlShiftZRedoesOnEveryPage) {
    open();
    settleAll();
    HeldView<PresetsView> presets = store->panelSource().presets;
    for (PanelState page : {PanelState::glance, PanelState::sound, PanelState::tweak}) {
        panel->model.move(page);
        settleAll();
        SCOPED_TRACE(face().page().toStdString());
        auto bands = [&] { return store->presets.draft().peek()->bands.size(); };
        const std::size_t before = bands();
        ASSERT_TRUE(presets->edit(false, [](Preset& p) {
            Band band;
            band.frequency = 1000;
            band.gain = 3;
            band.bandwidth = 1;
            p.bands.push_back(band);
        }));
        settleAll();
        ASSERT_EQ(bands(), before + 1);
        QTest::keyClick(&panel->panel(), Qt::Key_Z, Qt::ControlModifier);
        settleAll();
        EXPECT_EQ(bands(), before);
        QTest::keyClick(&panel->panel(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        settleAll();
        EXPECT_EQ(bands(), before + 1);
        // Back where the page began.
        QTest::keyClick(&panel->panel(), Qt::Key_Z, Qt::ControlModifier);
        settleAll();
        EXPECT_EQ(bands(), before);
    }
}

// Ctrl+Q in the open panel is its "Quit korvel": on every page, wherever the focus is.
TEST_F(PanelOnKorveld, CtrlQInTheOpenPanelQuits) {
    open();
    settleAll();
    int expected = 0;
    for (PanelState page : {PanelState::glance, PanelState::sound, PanelState::tweak}) {
        panel->model.move(page);
        settleAll();
        SCOPED_TRACE(face().page().toStdString());
        QTest::keyClick(&panel->panel(), Qt::Key_Q, Qt::ControlModifier);
        settleAll();
        EXPECT_EQ(quits, ++expected);
    }
}

// Without its daemon the panel shows the not-running screen whole: its title, its
// description and its Export Diagnostics button inside the page area and the window.
TEST_F(PanelOnKorveld, TheNotRunningScreenShowsWholeWithItsExportButton) {
    open();
    daemon.reset();
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().page() == "not running";
    }));
    settleAll();
    ui::ActionButton* exporting = nullptr;
    for (auto* button : face().findChildren<ui::ActionButton*>())
        if (button->accessibleName() == "Export Diagnostics…" && button->isVisible()) exporting = button;
    ASSERT_TRUE(exporting);
    QWidget& pages = face().pageArea();
    const QRect inPages(exporting->mapTo(&pages, QPoint(0, 0)), exporting->size());
    EXPECT_TRUE(pages.rect().contains(inPages)) << "the button at " << inPages.y() << " to " << inPages.bottom()
                                                << " of a page area " << pages.height() << " high";
    const QRect inWindow(exporting->mapTo(&panel->panel(), QPoint(0, 0)), exporting->size());
    EXPECT_TRUE(panel->panel().face().contains(inWindow));
}

TEST_F(PanelOnKorveld, ThePanelsUndoAndRedoItemsAreEnabledOnlyWhileThereIsAStepToTake) {
    open();
    settleAll();
    PanelWindow& window = panel->panel();
    auto bands = [&] { return store->presets.draft().peek()->bands.size(); };
    const std::size_t before = bands();
    // Nothing edited yet: neither item is enabled, and the keys change nothing.
    EXPECT_FALSE(window.undoAction().isEnabled());
    EXPECT_FALSE(window.redoAction().isEnabled());
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    settleAll();
    EXPECT_EQ(bands(), before);
    ASSERT_TRUE(store->panelSource().presets->edit(false, [](Preset& p) {
        Band band;
        band.frequency = 250;
        band.gain = -2;
        band.bandwidth = 1;
        p.bands.push_back(band);
    }));
    settleAll();
    EXPECT_TRUE(window.undoAction().isEnabled());
    EXPECT_FALSE(window.redoAction().isEnabled());
    window.undoAction().trigger();
    settleAll();
    EXPECT_EQ(bands(), before);
    EXPECT_FALSE(window.undoAction().isEnabled());
    EXPECT_TRUE(window.redoAction().isEnabled());
    window.redoAction().trigger();
    settleAll();
    EXPECT_EQ(bands(), before + 1);
    EXPECT_TRUE(window.undoAction().isEnabled());
    EXPECT_FALSE(window.redoAction().isEnabled());
}

TEST_F(PanelOnKorveld, PluginSwitchesBypassAPluginAndSwitchingPresetsPerDeviceOnLiftsItsBypass) {
    PanelSource source = store->panelSource();
    auto bypassed = [&](const std::string& id) {
        json::Value listed = get("/plugins");
        if (listed.is_object() && listed.contains("plugins")) listed = json::Value(listed["plugins"]);
        for (const json::Value& plugin : listed)
            if (plugin.value("id", std::string()) == id) return plugin.value("bypass", false);
        return false;
    };
    auto perDeviceSetting = [&]() -> std::optional<bool> {
        json::Value state = get("/state");
        const json::Value& setting = state["plugins"]["per-device"];
        if (!setting.is_object() || !setting.contains("enabled")) return std::nullopt;
        return setting["enabled"].get<bool>();
    };
    ui::Binding<bool> plugin = PluginSwitches::binding(source.sound.plugins, "per-device");
    ui::Binding<bool> perDevice = PluginSwitches::perDevice(source.sound.plugins);
    // An id the daemon does not host reads as on.
    EXPECT_TRUE(PluginSwitches::binding(source.sound.plugins, "acme.nothing").get());
    EXPECT_TRUE(plugin.get());
    EXPECT_TRUE(perDevice.get());
    // Off by the plugin's own switch: bypassed on the daemon, and the setting reads off.
    plugin.set(false);
    ASSERT_TRUE(until([&] { return bypassed("per-device") && !store->plugins.pluginEnabled("per-device"); }));
    EXPECT_FALSE(plugin.get());
    EXPECT_FALSE(perDevice.get());
    // Switching the setting on also lifts the bypass.
    perDevice.set(true);
    EXPECT_TRUE(until([&] { return !bypassed("per-device") && store->plugins.pluginEnabled("per-device"); }));
    EXPECT_NE(perDeviceSetting(), false);
    EXPECT_TRUE(perDevice.get());
    // Switching it off changes the setting only.
    perDevice.set(false);
    EXPECT_TRUE(until([&] { return perDeviceSetting() == false; }));
    EXPECT_FALSE(bypassed("per-device"));
    EXPECT_FALSE(perDevice.get());
    EXPECT_TRUE(plugin.get());
}

TEST_F(PanelOnKorveld, TheHeadersWarningLineFadesInAndChangesByCrossfading) {
    open();
    settleAll();
    Header& header = face().header();
    ASSERT_FALSE(header.warning());
    // Plugins paused: the warning fades in over the header's frames.
    EQState reported;
    reported.safeMode = "3 stops";
    store->health.storedStateCame(reported);
    main.runUntilIdle();
    ASSERT_TRUE(header.warning());
    EXPECT_EQ(header.warning()->text, "korvel restarted 3 times, so plugins are paused.");
    ASSERT_TRUE(header.warningChange().moving());
    EXPECT_EQ(header.warningChange().incoming(), 0);
    EXPECT_EQ(header.warningChange().outgoing(), 0);  // nothing was there before
    settleAll();
    EXPECT_EQ(header.warningChange().incoming(), 1);
    // A worse problem takes its place: the old line fades out over the new one.
    reported.storeRefused = "read-only";
    store->health.storedStateCame(reported);
    main.runUntilIdle();
    EXPECT_EQ(header.warning()->text, "korvel can't read its settings, so changes aren't saved.");
    EXPECT_EQ(header.warningChange().outgoing(), 1);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(header.warningChange().outgoing(), 0);
    // Under reduced motion it goes at once.
    ui::ControlEnvironment::setReduceMotion(true);
    reported = EQState{};
    store->health.storedStateCame(reported);
    main.runUntilIdle();
    ui::ControlEnvironment::setReduceMotion(false);
    EXPECT_FALSE(header.warning());
    EXPECT_FALSE(header.warningChange().moving());
    // A long warning wraps onto a second line and no further.
    const double line = QFontMetricsF(ui::Theme::font(ui::Theme::TextSize::small)).lineSpacing();
    reported.safeMode = "3 stops";
    store->health.storedStateCame(reported);
    settleAll();
    const int glyph = static_cast<int>(ui::SeverityLabel::glyph);
    EXPECT_EQ(header.warningLine().height(), std::max(glyph, static_cast<int>(std::ceil(line))));
    reported.safeMode.reset();
    reported.recoveredFromBackup = Recovered{
        "unreadable", "/home/someone/.config/korvel/the settings as they were on the night the power went out "
                      "twice in a row and the disk was full.json"};
    store->health.storedStateCame(reported);
    settleAll();
    ASSERT_TRUE(header.warning());
    EXPECT_EQ(header.warningLine().height(), std::max(glyph, static_cast<int>(std::ceil(2 * line))));
    EXPECT_GT(header.warningLine().fontMetrics().horizontalAdvance(header.warningLine().text()),
              2 * header.warningLine().width());  // three lines' worth
}

// A computer where a settings program opens the sound settings: the store's road to it
// is a table that notes each opening instead of starting anything.
struct PanelWithSoundSettings : PanelOnKorveld {
    std::shared_ptr<std::optional<std::string>> opens =
        std::make_shared<std::optional<std::string>>("Open Sound Settings");
    std::shared_ptr<int> openings = std::make_shared<int>(0);
    LiveEffects liveEffects() const override {
        LiveEffects::Calls calls = LiveEffects::inertCalls();
        calls.soundSettings = [opens = opens] { return *opens; };
        calls.openSoundSettings = [openings = openings] {
            ++*openings;
            return true;
        };
        return LiveEffects(calls, false);
    }
};

TEST_F(PanelWithSoundSettings, TheWarningThatKorvelCannotRecordLinksToTheSoundSettingsOpenedHere) {
    // The header over the store's panel source, with the daemon's status held by the test
    // (korveld's world cannot refuse the capture, and its own reports would replace one
    // set in the store).
    struct HeldStatus final : EngineView {
        HeldStatus(HeldView<EngineView> of, const DeviceStatus& now) : store(std::move(of)), reported(now) {}
        HeldView<EngineView> store;
        Observed<DeviceStatus> reported;
        PanelLink link() override { return store->link(); }
        std::string statusLine() override { return store->statusLine(); }
        DeviceStatus status() override { return reported.get(); }
        std::optional<std::string> storeRefused() override { return store->storeRefused(); }
        std::optional<std::string> safeMode() override { return store->safeMode(); }
        std::optional<Recovered> recoveredFromBackup() override { return store->recoveredFromBackup(); }
        std::optional<AppMessage> daemonBlocked() override { return store->daemonBlocked(); }
        std::optional<AppMessage> buildMismatch() override { return store->buildMismatch(); }
        std::vector<std::string> restartNeeded() override { return store->restartNeeded(); }
        std::optional<AppMessage> lastError() override { return store->lastError(); }
        std::optional<AppMessage> notice() override { return store->notice(); }
        bool menuBarClipping() override { return store->menuBarClipping(); }
        std::optional<std::string> soundSettings() override { return store->soundSettings(); }
        void openSoundSettings() override { store->openSoundSettings(); }
        void relaunch() override { store->relaunch(); }
    };
    PanelSource source = store->panelSource();
    HeldStatus held(source.engine, store->health.status().peek());
    Observed<DeviceStatus>& reported = held.reported;
    source.engine = HeldView<EngineView>(held, nullptr);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSizeConstraint(QLayout::SetFixedSize);  // the window follows the header
    auto* header = new Header(source, main, &window);
    header->setFixedWidth(PanelModel::width);
    column->addWidget(header);
    ui::Appearances::force(&window, ui::Appearance::light);
    ui::FrameSource::install(&window, &clock);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    auto report = [&](std::string error) {
        DeviceStatus status = reported.peek();
        status.error = std::move(error);
        reported.set(status);
        settleAll();
    };
    EXPECT_FALSE(header->settingsLink());
    report("capture failed: the tap was refused");
    ASSERT_TRUE(header->warning());
    EXPECT_EQ(header->warning()->text, "korvel can't hear this computer. Check that the sound server lets korvel record.");
    ui::TextLink* link = header->settingsLink();
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isVisible());
    EXPECT_EQ(link->text(), "Open Sound Settings");
    EXPECT_GT(link->y(), header->eqSwitch().y() + header->eqSwitch().height());
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    settleAll();
    EXPECT_EQ(*openings, 1);
    // Another error, even one that begins with Tap: shown as written, with no link.
    report("Tap device lost");
    EXPECT_EQ(header->warning()->text, "Tap device lost");
    EXPECT_FALSE(header->settingsLink());
    // Where nothing opens the sound settings, the warning comes without a link.
    *opens = std::nullopt;
    report("capture failed: the tap was refused again");
    EXPECT_TRUE(header->warning());
    EXPECT_FALSE(header->settingsLink());
    EXPECT_EQ(*openings, 1);
}

TEST(SoundSettingsUnderTest, OpeningThemFromATestIsRefusedAndStartsNothing) {
    // The live table in a process under test: the call is refused before it starts anything.
    LiveEffects::Calls calls = LiveEffects::inertCalls();
    int started = 0;
    calls.openSoundSettings = [&] {
        ++started;
        return true;
    };
    LiveEffects gated(calls, true);
    testing::CollectedViolations violations;
    EXPECT_FALSE(gated.openSoundSettings());
    EXPECT_EQ(started, 0);
    EXPECT_EQ(violations.seen, std::vector<std::string>{"live program that opens the sound settings"});
}

TEST_F(PanelOnKorveld, OneBannerSlotShowsAnErrorOverANotice) {
    open();
    EXPECT_EQ(face().banner(), "");
    // The banner comes in on the panel's frames: after a moment it fades in, sliding down.
    store->show(AppMessage("Plugins were updated.", "Plugins were updated."));  // for 6 s
    main.runUntilIdle();
    EXPECT_EQ(face().banner(), "Plugins were updated.");
    QWidget* row = face().bannerRow();
    ASSERT_TRUE(ui::revealing(row));
    EXPECT_EQ(ui::revealed(row), 0);
    clock.advance(0.1);
    EXPECT_EQ(ui::revealed(row), 0);
    clock.advance(0.1);
    EXPECT_GT(ui::revealed(row), 0);
    EXPECT_LT(ui::revealed(row), 1);
    settleAll();
    EXPECT_FALSE(ui::revealing(row));
    EXPECT_FALSE(face().bannerIsError());
    const std::runtime_error full("the disk is full");
    store->report(full, std::nullopt, AppMessage("Couldn't save the preset.", "Couldn't save the preset."));  // 4 s
    settleAll();
    EXPECT_EQ(face().banner(), "Couldn't save the preset.");
    EXPECT_TRUE(face().bannerIsError());
    // The error's glyph before its text, which wraps under the panel's width.
    store->report(full, std::nullopt,
                  AppMessage("Couldn't save the preset: the disk is full. Free some space and try again, or "
                             "choose another folder in Settings.",
                             ""));
    settleAll();
    ui::testing::expectMatchesReference(face().bannerRow()->grab().toImage(), "panel-error-banner-light", 0.01, "panel");
    // The error's time is up, the notice comes back.
    main.advance(4s);
    settleAll();
    EXPECT_EQ(face().banner(), "Plugins were updated.");
    EXPECT_FALSE(face().bannerIsError());
    // The notice's time is up: the banner fades out where it was while the panel closes up.
    main.advance(2s);
    main.runUntilIdle();
    EXPECT_EQ(face().banner(), "");
    QWidget* column = face().bannerRow()->parentWidget();
    ASSERT_NE(ui::going(column), nullptr);
    settleAll();
    EXPECT_EQ(ui::going(column), nullptr);
}

// The action of the menu's item titled `title`, looked for in submenus too.
QAction* menuItem(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        // A menu item's "&&" shows as "&".
        if (QString(action->text()).replace("&&", "&") == title) return action;
        if (action->menu())
            if (QAction* inner = menuItem(*action->menu(), title)) return inner;
    }
    return nullptr;
}

// The names the menu's items (in submenus too) give accessibility: their texts as shown,
// without the marks of their keys.
void shownNames(QMenu& menu, std::vector<QString>& out) {
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&menu);
    for (int i = 0; read && i < read->childCount(); ++i)
        if (QAccessibleInterface* item = read->child(i)) out.push_back(item->text(QAccessible::Name));
    for (QAction* action : menu.actions())
        if (action->menu()) shownNames(*action->menu(), out);
}

// The rows of `image` within `frame` that hold ink, as runs of neighbouring rows.
std::vector<std::pair<int, int>> inkedRuns(const QImage& image, QRect frame) {
    const int ground = qGray(image.pixel(frame.right() - 2, frame.top() + 1));
    std::vector<std::pair<int, int>> runs;
    for (int y = frame.top(); y <= frame.bottom(); ++y) {
        bool ink = false;
        for (int x = frame.left() + 4; x < frame.right() - 4 && !ink; ++x) ink = std::abs(qGray(image.pixel(x, y)) - ground) > 60;
        if (!ink) continue;
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.emplace_back(y, y);
    }
    return runs;
}

// The menu shows each title as written (an ampersand is not a key's mark) and a subtitle
// as a second, smaller line under its title, not run on after it.
TEST_F(PanelOnKorveld, TheStatusMenuShowsTitlesAsWrittenAndSubtitlesUnderThem) {
    auto menu = panel->menu();
    ASSERT_TRUE(menu);
    std::vector<QString> names;
    shownNames(*menu, names);
    EXPECT_NE(std::ranges::find(names, QString("Jazz & Classical")), names.end());
    EXPECT_EQ(std::ranges::find(names, QString("Jazz Classical")), names.end());

    QAction* tips = menuItem(*menu, "Show Tips Again\nBrings back the one-time tips");
    ASSERT_TRUE(tips);
    QMenu* holder = qobject_cast<QMenu*>(tips->parent());
    ASSERT_TRUE(holder);
    holder->popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(holder, 30000));
    QCoreApplication::processEvents();
    const QImage drawn = holder->grab().toImage();
    const QRect frame = holder->actionGeometry(tips);
    // The lines of text: runs of inked rows at least 5 rows high (an edge of the item,
    // a separator, is thinner).
    std::vector<std::pair<int, int>> runs;
    for (const auto& run : inkedRuns(drawn, frame))
        if (run.second - run.first >= 4) runs.push_back(run);
    if (runs.size() != 2) drawn.save("render-status-menu.png");
    ASSERT_EQ(runs.size(), 2u) << "the title and its second line, one above the other";
    // The second line in a smaller type than the title's.
    EXPECT_LE(runs[1].second - runs[1].first, runs[0].second - runs[0].first);
    // Nothing of the subtitle on the title's line: its ink is as wide as the title.
    const int ground = qGray(drawn.pixel(frame.right() - 2, frame.top() + 1));
    int left = frame.right(), right = 0;
    for (int y = runs[0].first; y <= runs[0].second; ++y)
        for (int x = frame.left() + 4; x < frame.right() - 4; ++x)
            if (std::abs(qGray(drawn.pixel(x, y)) - ground) > 60) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_LE(right - left, QFontMetrics(holder->font()).horizontalAdvance("Show Tips Again") + 4);
    holder->hide();
}

TEST_F(PanelOnKorveld, TheStatusMenusItemsDoWhatTheySay) {
    auto menu = panel->menu();
    ASSERT_TRUE(menu);
    QAction* eq = menuItem(*menu, "EQ On");
    ASSERT_TRUE(eq && eq->isChecked());
    eq->trigger();
    EXPECT_TRUE(until([&] { return !get("/state")["enabled"].get<bool>(); }));
    ASSERT_TRUE(until([&] { return !store->health.enabled().peek(); }));
    menu = panel->menu();
    EXPECT_FALSE(menuItem(*menu, "EQ On")->isChecked());

    // Another preset of the playing one's kind, picked from the Presets list.
    std::string playing = store->presets.selectedID().peek();
    std::optional<Preset> other;
    for (const Preset& p : store->presets.presets().peek())
        if (p.id != playing && p.kind == store->presets.draft().peek()->kind) other = p;
    ASSERT_TRUE(other);
    menu = panel->menu();
    QAction* pick = menuItem(*menu, QString::fromStdString(other->name));
    ASSERT_TRUE(pick);
    pick->trigger();
    EXPECT_TRUE(until([&] { return get("/state")["selected"].get<std::string>() == other->id; }));

    menu = panel->menu();
    menuItem(*menu, "Measure Room…")->trigger();
    menuItem(*menu, "Manage Presets…")->trigger();
    menuItem(*menu, "korvel Help")->trigger();
    menuItem(*menu, "Contact Us")->trigger();
    menuItem(*menu, "Export Diagnostics…")->trigger();
    menuItem(*menu, "Show Tips Again\nBrings back the one-time tips")->trigger();
    EXPECT_EQ(rooms, 1);
    EXPECT_EQ(managed, 1);
    EXPECT_EQ(helps, 1);
    EXPECT_EQ(contacts, 1);
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(tipsBack, 1);
    // The settings window, on the tab each item names.
    struct Opens {
        const char* item;
        std::optional<SettingsTab> tab;
    };
    store->settingsSource().choices->showSettingsTab(SettingsTab::sound);
    for (const Opens& opens : {Opens{"Plugins…", SettingsTab::plugins}, Opens{"About korvel", SettingsTab::about},
                               Opens{"Settings…", std::nullopt}}) {
        SCOPED_TRACE(opens.item);
        const int before = settingsOpened;
        const SettingsTab was = store->windows.settingsTab().peek();
        menuItem(*menu, opens.item)->trigger();
        EXPECT_EQ(settingsOpened, before + 1);
        EXPECT_EQ(store->windows.settingsTab().peek(), opens.tab.value_or(was));
    }
    menuItem(*menu, "Quit korvel")->trigger();
    EXPECT_EQ(quits, 1);
    // Without a way to check for updates (or Sweep Tune's plugin), those items stay disabled.
    EXPECT_FALSE(menuItem(*menu, "Check for Updates…")->isEnabled());
    EXPECT_FALSE(menuItem(*menu, "Sweep Tune…")->isEnabled());
    // No audio server in this test: the Output list says so.
    EXPECT_FALSE(menuItem(*menu, "No Outputs")->isEnabled());
}

TEST_F(PanelOnKorveld, AnAppRowDraggedBackToFullVolumeStaysUnderThePointerUntilLetGo) {
    // An app that is not running keeps its row only while it has a level of its own: the
    // daemon drops it once it is back at full volume. Dragged there, it stays until let go.
    const std::string id = "org.example.Gone";
    ZovClient c = client;
    testing::run(main, c.revisioned<Apps, AppVolumeRequest>("POST", "/apps/" + id, AppVolumeRequest{-12.0, std::nullopt}));
    open();
    AppsSection* apps = face().apps();
    ASSERT_TRUE(apps);
    ASSERT_TRUE(until([&] {
        settleAll();
        return apps->row(id) != nullptr;
    })) << get("/apps").dump();
    QPointer<AppRow> row = apps->row(id);
    ui::DetentSlider& slider = row->slider();
    const QPoint knob = slider.knobRect().center().toPoint();
    QTest::mousePress(&slider, Qt::LeftButton, {}, knob);
    QTest::mouseMove(&slider, QPoint(slider.width() + 40, knob.y()));
    auto listed = [&](const std::optional<Apps>& list) {
        return list && std::any_of(list->apps.begin(), list->apps.end(), [&](const AppVolume& a) { return a.id == id; });
    };
    // The daemon and the store both forget the app while the knob is still held.
    ASSERT_TRUE(until([&] {
        ZovClient read = client;
        return !listed(testing::run(main, read.revisioned<Apps>("GET", "/apps")).reply) && !listed(store->apps.apps().peek()) &&
               !store->apps.appsSending().peek();
    })) << get("/apps").dump();
    settleAll();
    ASSERT_TRUE(row);
    EXPECT_EQ(apps->row(id), row.data());
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(row->slider().value(), 0.0);
    // Let go, it goes.
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(slider.width() - 1, knob.y()));
    EXPECT_TRUE(until([&] {
        settleAll();
        return apps->row(id) == nullptr;
    }));
    EXPECT_FALSE(row);
}

// The pointer over the panel, nothing moves under it: a gone app's row stays (inert) where
// it was, and the rows close up once the pointer leaves the panel.
TEST_F(PanelOnKorveld, AGoneAppsRowStaysWhileThePointerIsOverThePanel) {
    const std::string id = "org.example.Gone";
    ZovClient c = client;
    testing::run(main, c.revisioned<Apps, AppVolumeRequest>("POST", "/apps/" + id, AppVolumeRequest{-12.0, std::nullopt}));
    open();
    AppsSection* apps = face().apps();
    ASSERT_TRUE(apps);
    ASSERT_TRUE(until([&] {
        settleAll();
        return apps->row(id) != nullptr;
    })) << get("/apps").dump();
    PanelWindow& window = panel->panel();
    QCursor::setPos(window.mapToGlobal(window.face().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.rect().contains(window.mapFromGlobal(QCursor::pos())); }));
    QPointer<AppRow> row = apps->row(id);
    std::map<std::string, int> places;
    for (AppRow* r : apps->rows()) places[r->id()] = r->mapTo(&window, QPoint(0, 0)).y();
    // Back at full volume, the daemon drops the app that is not running.
    ZovClient back = client;
    testing::run(main, back.revisioned<Apps, AppVolumeRequest>("POST", "/apps/" + id, AppVolumeRequest{0.0, std::nullopt}));
    auto listed = [&](const std::optional<Apps>& list) {
        return list && std::any_of(list->apps.begin(), list->apps.end(), [&](const AppVolume& a) { return a.id == id; });
    };
    ASSERT_TRUE(until([&] {
        settleAll();
        return !listed(store->apps.apps().peek());
    })) << get("/apps").dump();
    settleAll();
    ASSERT_TRUE(row);
    EXPECT_EQ(apps->row(id), row.data());
    EXPECT_TRUE(row->isVisible());
    EXPECT_FALSE(row->isEnabled());
    for (AppRow* r : apps->rows()) EXPECT_EQ(r->mapTo(&window, QPoint(0, 0)).y(), places[r->id()]) << r->id();
    // The pointer leaves: the row goes.
    QCursor::setPos(window.mapToGlobal(QPoint(window.width() + 60, window.height() / 2)));
    EXPECT_TRUE(until([&] {
        settleAll();
        return apps->row(id) == nullptr;
    }));
    EXPECT_FALSE(row);
}

// The pointer over the panel, a new app's row comes after the rows shown, wherever the
// daemon lists it, so that nothing under the pointer moves; once the pointer leaves, the
// rows take the daemon's order.
TEST_F(PanelOnKorveld, ANewAppsRowComesBelowTheOthersWhileThePointerIsOverThePanel) {
    ZovClient c = client;
    for (const char* id : {"org.example.Beta", "org.example.Gamma"})
        testing::run(main, c.revisioned<Apps, AppVolumeRequest>("POST", std::string("/apps/") + id, AppVolumeRequest{-12.0, std::nullopt}));
    open();
    AppsSection* apps = face().apps();
    ASSERT_TRUE(apps);
    const auto listedIds = [&] {
        std::vector<std::string> ids;
        if (const auto& list = store->apps.apps().peek())
            for (const AppVolume& a : list->apps) ids.push_back(a.id);
        return ids;
    };
    const auto shownIds = [&] {
        std::vector<std::string> ids;
        for (AppRow* r : apps->rows()) ids.push_back(r->id());
        return ids;
    };
    ASSERT_TRUE(until([&] {
        settleAll();
        return apps->row("org.example.Beta") && apps->row("org.example.Gamma");
    })) << get("/apps").dump();
    PanelWindow& window = panel->panel();
    QCursor::setPos(window.mapToGlobal(window.face().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.rect().contains(window.mapFromGlobal(QCursor::pos())); }));
    std::map<std::string, int> places;
    int lowest = 0;
    for (AppRow* r : apps->rows()) {
        places[r->id()] = r->mapTo(&window, QPoint(0, 0)).y();
        lowest = std::max(lowest, places[r->id()]);
    }
    // A new app, which the daemon lists before the others.
    const std::string id = "org.example.Alpha";
    testing::run(main, c.revisioned<Apps, AppVolumeRequest>("POST", "/apps/" + id, AppVolumeRequest{-6.0, std::nullopt}));
    ASSERT_TRUE(until([&] {
        settleAll();
        return apps->row(id) != nullptr;
    })) << get("/apps").dump();
    const std::vector<std::string> daemon = listedIds();
    ASSERT_NE(daemon.back(), id) << "the daemon lists the new app last: the case shows nothing";
    for (const auto& [shown, y] : places) EXPECT_EQ(apps->row(shown)->mapTo(&window, QPoint(0, 0)).y(), y) << shown;
    EXPECT_GT(apps->row(id)->mapTo(&window, QPoint(0, 0)).y(), lowest);
    EXPECT_EQ(shownIds().back(), id);
    // The pointer leaves: the daemon's order.
    QCursor::setPos(window.mapToGlobal(QPoint(window.width() + 60, window.height() / 2)));
    EXPECT_TRUE(until([&] {
        settleAll();
        return shownIds() == listedIds();
    })) << get("/apps").dump();
}

TEST_F(PanelOnKorveld, AStoreChangeThatMovesTheHeightGlidesThereOnTheFrameClock) {
    open();
    // Every app the daemon lists has its row (a late one would move the height too).
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().apps()->rows().size() == get("/apps")["apps"].size();
    }));
    PanelWindow& window = panel->panel();
    // No key was pressed just now (a case before this one in the program may have pressed
    // one a moment ago, and a change right after a key press snaps).
    panel->model.fromKeyboard = [] { return false; };
    auto settledHeight = [&] { return window.targetHeight() + PanelWindow::kBottomRoom; };
    const int before = window.height();
    ASSERT_EQ(before, settledHeight());
    auto applyOnly = [&] {  // the store and Qt's layouts run; the frame clock stands still
        main.runUntilIdle();
        QCoreApplication::processEvents();
        main.runUntilIdle();
        QCoreApplication::processEvents();
    };

    // The restart banner comes (a hosted list says a newer app-volume waits to be loaded):
    // the content takes its new height at once, the window glides.
    const RestartNeeds::Engine engine{store->replyGate().connection, std::nullopt};
    store->restarts.follow({PluginInfo{.id = "app-volume", .update = PluginUpdate{.version = "2.0"}}}, engine);
    applyOnly();
    const int grown = settledHeight();
    ASSERT_GT(grown, before);
    EXPECT_EQ(window.height(), before);
    clock.advance(1.0 / 60);
    EXPECT_GT(window.height(), before);
    EXPECT_LT(window.height(), grown);
    settleAll();
    EXPECT_EQ(window.height(), grown);
    // The banner: its symbol, what changed by its title, and the button.
    EXPECT_EQ(face().restartBanner().text(), "App volumes changed: restart korvel to finish.");
    ui::testing::expectMatchesReference(face().restartBanner().grab().toImage(), "panel-restart-banner-light", 0.01, "panel");

    // Under reduced motion the same change applies at once.
    panel->model.reduceMotion = [] { return true; };
    store->restarts.follow({PluginInfo{.id = "app-volume"}}, engine);  // loaded: nothing waits
    applyOnly();
    EXPECT_EQ(settledHeight(), before);
    EXPECT_EQ(window.height(), before);
}

TEST_F(PanelOnKorveld, AHiddenPanelMeasuresItsRowsAsTheyAreNowNotAsItFirstMeasuredThem) {
    // A panel never shown (as the snapshot draws it) lays nothing out again when a row's own
    // lines change: here the plugins row, whose face changes with the page. Measured on the
    // first page and then on the sound page, it measures as a panel that only knew the sound
    // page, its plugins row as tall as that one's.
    auto measured = [&](MenuBarPanel& p) {
        settleAll();
        p.model.windowHeight.set(std::nullopt);
        p.panel().fit(std::nullopt);
        QImage drawn(p.panel().size(), QImage::Format_ARGB32_Premultiplied);
        p.panel().render(&drawn);  // lays the hidden window out
        return p.panel().height();
    };
    ASSERT_FALSE(panel->panel().isVisible());
    // The world's app is listed first, so that both panels know it when they measure.
    ASSERT_TRUE(until([&] { return face().apps() && face().apps()->row("com.example.player") != nullptr; }));
    measured(*panel);
    panel->model.move(PanelState::sound);
    const int moved = measured(*panel);
    auto fresh = AppDelegate::statusPanel(store->panelSource(), main, hooks, std::make_unique<testing::PlacedIcon>());
    ui::FrameSource::install(&fresh->panel(), &clock);
    ui::Appearances::force(&fresh->panel(), ui::Appearance::light);
    fresh->model.move(PanelState::sound);
    EXPECT_EQ(moved, measured(*fresh));
    auto* freshFace = static_cast<ContentView*>(fresh->panel().content());
    ASSERT_TRUE(face().pluginsRow() && freshFace->pluginsRow());
    EXPECT_EQ(face().pluginsRow()->height(), freshFace->pluginsRow()->height());
    EXPECT_EQ(face().volumeRow()->height(), freshFace->volumeRow()->height());
}

TEST_F(PanelOnKorveld, TheFaceMatchesItsReviewedImage) {
    // The output's level line shows what plays: the open panel holds the live stream,
    // which brings the level (the daemon's status reports it only when the output changes).
    open();
    ASSERT_TRUE(until([&] { return store->levels.readouts().level().peek().has_value(); }));
    settleAll();
    const QString name = face().header().outputName();
    EXPECT_EQ(name, "USB DAC");
    EXPECT_EQ(face().header().rate(), "48 kHz");
    // Each page keeps the whole window on its screen, every control inside the window.
    auto onScreen = [&](const char* page) {
        const QWidget& window = panel->panel();
        const QRect screen = window.screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(window.frameGeometry()))
            << page << ": window " << window.frameGeometry().height() << " px tall at y " << window.frameGeometry().y()
            << ", screen " << screen.height() << " px";
        for (const QAbstractButton* control : window.findChildren<QAbstractButton*>()) {
            if (!control->isVisibleTo(&window)) continue;
            const QRect at(control->mapTo(&window, QPoint(0, 0)), control->size());
            EXPECT_TRUE(window.rect().contains(at)) << page << ": " << control->objectName().toStdString();
        }
    };
    QImage shot = panel->panel().grab().toImage();
    onScreen("panel");
    ui::testing::expectMatchesReference(shot, "panel-light", 0.01, "panel");
    // The sound page: the drawer's cards in their groups.
    panel->model.move(PanelState::sound);
    settleAll();
    EXPECT_EQ(face().page(), "sound");
    EXPECT_EQ(face().drawer().cards().size(), 7u);
    onScreen("sound");
    ui::testing::expectMatchesReference(panel->panel().grab().toImage(), "panel-sound-light", 0.01, "panel");
    // The tweak page: the preset bar with undo and redo, the band chips and the page's buttons.
    panel->model.move(PanelState::tweak);
    settleAll();
    EXPECT_EQ(face().page(), "tweak");
    onScreen("tweak");
    ui::testing::expectMatchesReference(panel->panel().grab().toImage(), "panel-tweak-light", 0.01, "panel");
}

}  // namespace panel_on_korveld_test
}  // namespace
}  // namespace korvel::app
