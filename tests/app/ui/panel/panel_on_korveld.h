#pragma once
// What the panel's tests on the real korveld share: korveld on loopback playing a
// simulated world (an output device and one app playing a tone), the store connected to
// it, and the application's panel over the store's panel source on a manual frame clock,
// drawn in the light appearance.
#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>
#include <string>

#include <QCursor>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "app/desktop/app_delegate.h"
#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/apps_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/content_view.h"
#include "tests/app/posted_events.h"
#include "tests/app/run_task.h"
#include "tests/app/wall_clock_wait.h"
#include "tests/app/ui/panel/panel_world.h"
#include "tests/zov/korveld/daemon_process.h"

namespace korvel::app::testing {


using namespace std::chrono_literals;
namespace kt = korvel::testing;

struct PanelOnKorveld : ::testing::Test {
    kt::TempFolder dir;
    std::unique_ptr<kt::DaemonProcess> daemon;
    VirtualExecutor main;
    ZovClient client;
    std::unique_ptr<EQStore> store;
    Job loop;
    std::unique_ptr<MenuBarPanel> panel;
    ui::ManualFrameSource clock;
    StatusMenu::Hooks hooks;
    int rooms = 0, quits = 0, settingsOpened = 0, managed = 0, helps = 0, contacts = 0, exports = 0, tipsBack = 0;

    // More arguments for korveld (the bundled plugins, say).
    virtual std::vector<std::string> daemonArguments() const { return {}; }
    // The store's road to the system (none at all, unless a test gives one).
    virtual LiveEffects liveEffects() const { return LiveEffects::inert(); }
    // Where the output writes what it plays, relative to the test's folder (nowhere, unless
    // a test listens), and more processes of the world after the player (JSON objects, each
    // with its comma before it).
    virtual std::string recording() const { return {}; }
    virtual std::string moreProcesses() const { return {}; }
    // The daemon's audio: the simulated world of `world.json` in the test's folder, unless
    // a test plays through a server of its own.
    virtual kt::EnvChanges audio() const {
        return {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}, {"KORVEL_AUDIO", std::nullopt}};
    }
    // Whether the store knows enough of the daemon for a test to begin: the output, and
    // the apps with the world's player among them where the world has one. korveld lists
    // the system's sounds first and finds the player a moment later; its row coming once a
    // case runs would move every row under the graph.
    virtual bool known() const {
        const auto& apps = store->apps.apps().peek();
        // The output known: korveld has told the plugins of it, and a preset one chose for it plays.
        if (!(store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected &&
              store->presets.hasDraft().peek() && store->volumes.volume().peek() && apps && !apps->apps.empty() &&
              store->sound.output().peek()))
            return false;
        return !worldPlayer || std::any_of(apps->apps.begin(), apps->apps.end(),
                                           [this](const auto& app) { return app.id == *worldPlayer; });
    }
    // The player of the simulated world the test started, which korveld lists among the
    // apps; none for a world of the test's own or a server of its own.
    std::optional<std::string> worldPlayer;

    void SetUp() override {
        // The pointer rests off every panel, wherever an earlier case left it (the panel
        // keeps a gone app's row while the pointer is over it).
        if (QScreen* screen = QGuiApplication::primaryScreen()) QCursor::setPos(screen->geometry().bottomLeft());
        startDaemon();
        if (HasFatalFailure() || IsSkipped()) return;
        auto port = daemon->wait_listening();
        ASSERT_TRUE(port) << daemon->not_listening();
        connect(*port);
    }
    // What a test gives the store before it runs (its notifiers, say).
    virtual void beforeRun(EQStore&) {}
    // Starts korveld on the simulated world: one output, one app playing.
    virtual void startDaemon() {
        std::ofstream(dir.path() / "world.json") << panelWorld(true, recording(), moreProcesses());
        worldPlayer = "com.example.player";
        std::vector<std::string> arguments{"--port", "0", "--data", (dir.path() / "data").string()};
        for (const std::string& more : daemonArguments()) arguments.push_back(more);
        daemon = kt::DaemonProcess::start(arguments, audio());
        ASSERT_TRUE(daemon);
    }
    // The store on korveld at `port`, its panel on the manual frame clock.
    void connect(std::uint16_t port) {
        client.base = QUrl(QString("http://127.0.0.1:%1").arg(port));
        store = std::make_unique<EQStore>(client, main, std::make_shared<MemoryDefaults>(), liveEffects());
        beforeRun(*store);
        loop = spawn(main, store->connectionLoop.run());
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(until([&] { return known(); }))
            << "the store did not come to know what the test needs of korveld (its output, volume, draft and apps) in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()
            << " s; korveld's standard error:\n" << daemon->stderr_text();
        hooks.measureRoom = [this] { ++rooms; };
        hooks.quit = [this] { ++quits; };
        hooks.help = [this] { ++helps; };
        hooks.contact = [this] { ++contacts; };
        hooks.exportDiagnostics = [this] { ++exports; };
        hooks.showTipsAgain = [this] { ++tipsBack; };
        store->windows.openSettings = [this] { ++settingsOpened; };
        store->windows.openManagePresets = [this] { ++managed; };
        panel = AppDelegate::statusPanel(store->panelSource(), main, hooks, std::make_unique<PlacedIcon>());
        ui::FrameSource::install(&panel->panel(), &clock);
        ui::Appearances::force(&panel->panel(), ui::Appearance::light);
    }
    void TearDown() override {
        panel.reset();
        // A case whose korveld never listened has no store and no loop to end.
        if (loop.valid()) {
            loop.cancel();
            main.runUntil([&] { return loop.done(); });
        }
        store.reset();
        main.runUntilIdle();
    }
    // Runs the store and the window system until `ready`, virtual time following the
    // wall clock (a minute of it at most).
    bool until(const std::function<bool()>& ready) {
        return untilOnTheWallClock(main, ready, 60s, [] { QCoreApplication::processEvents(); });
    }
    ContentView& face() { return *static_cast<ContentView*>(panel->panel().content()); }
    json::Value get(const std::string& path) {
        ZovClient c = client;
        return testing::run(main, c.revisioned<json::Value>("GET", path)).reply;
    }
    // Opens the panel as a click on the icon does and lets its first frame come.
    void open() {
        panel->toggle();
        clock.advance(1.0 / 60);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel->panel(), 60000));
        main.runUntilIdle();
        QCoreApplication::processEvents();
    }
    // Lets the store, Qt's posted events and the frame clock run until a round finds them
    // all still and the face laid out for what it holds (a minute of the wall clock at most).
    void settleAll() {
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            const std::size_t jobs = main.runUntilIdle();
            QCoreApplication::processEvents();
            const std::optional<int> frames = clock.settle();
            const int events = posted.taken();
            // A motion that never ends (a live meter) leaves the frames out of it.
            const bool still = jobs == 0 && events == 0 && frames.value_or(0) == 0;
            if (still && (!panel || face().layoutSettled())) return;
            if (std::chrono::steady_clock::now() >= giveUp) {
                ADD_FAILURE() << "the panel never settled: " << jobs << " jobs and " << events << " events in its last round; "
                              << (panel && !face().layoutSettled() ? "its layout behind its content" : "laid out");
                return;
            }
        }
    }
    PostedEvents posted;
    // Waits until the live spectrum holds still, so that a picture of it is the same each
    // time: korveld sends a steady tone's spectrum in tenths of a dB, alike frame after
    // frame once its analyser has filled (about a second of sound), and the panel draws
    // the frame it was given last.
    bool spectrumHeldStill() {
        std::vector<double> last;
        std::uint64_t seen = 0;
        int alike = 0;
        return until([&] {
            const std::optional<SpectrumFrame>& frame = store->levels.spectrum().lastDelivered();
            if (!frame || frame->sequence == seen) return false;
            seen = frame->sequence;
            alike = frame->db == last ? alike + 1 : 0;
            last = frame->db;
            return alike >= 3;
        });
    }
    // The face's pop-up layer, and a click at a point of it on whatever lies there.
    ui::PopUpListHost& host() { return *ui::PopUpListHost::of(&face()); }
    void clickInHost(QPointF at) {
        QPoint point = at.toPoint();
        QWidget* target = host().childAt(point);
        if (!target) target = &host();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&host(), point));
        settleAll();
    }
    // The entries of the list shown (or of its side list).
    ui::PopUpEntries shownEntries(bool side = false) {
        auto& lists = host().lists();
        if (side) return lists.sideEntries() ? ui::PopUpEntries(*lists.sideEntries()) : ui::PopUpEntries();
        return lists.shown() ? lists.shown()->entries : ui::PopUpEntries();
    }
    // Clicks the item titled `title` of the list shown (or of its side list); false when
    // there is none.
    bool clickRow(const QString& title, bool side = false) {
        settleAll();
        auto entries = shownEntries(side);
        auto& lists = host().lists();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const ui::PopUpItem* item = entries[i].asItem();
            if (!item || item->title != title) continue;
            const auto& frames = side ? lists.sideRowFrames : lists.rowFrames;
            auto frame = frames.find(static_cast<int>(i));
            if (frame == frames.end()) return false;
            clickInHost(frame->second.center());
            return true;
        }
        return false;
    }
    static void clickAt(QWidget& widget, double share) {
        QPoint at(static_cast<int>(widget.width() * share), widget.height() / 2);
        QTest::mousePress(&widget, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&widget, Qt::LeftButton, {}, at);
    }
};

}  // namespace korvel::app::testing
