#pragma once
// What the application's benchmarks on the real panel share: korveld on loopback playing a
// simulated world with its store filled before start, the store on it and its panel open;
// the process's CPU by thread and its context switches; the event loop run for a time or
// until a condition; a count of what the main thread was handed (paints by widget class,
// timers, socket activations); and the run on an X server of its own.
#include <cxxabi.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/desktop/app_delegate.h"
#include "app/runtime/qt_executor.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/apps_domain.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/eq_store.h"
#include "app/store/sources/editor_source.h"
#include "app/store/sources/panel_source.h"
#include "app/support/defaults.h"
#include "app/ui/graph/response_graph.h"
#include "app/ui/kit/paint/fill_threads.h"
#include "app/ui/panel/content_view.h"
#include "app/ui/panel/editor_pinned.h"
#include "bench/support/figures.h"
#include "bench/zov/before_program.h"
#include "tests/app/fixed_look.h"
#include "tests/app/ui/panel/panel_world.h"
#include "tests/app/virtual_display.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/many_presets.h"
#include "tests/zov/korveld/thread_wakeups.h"

namespace korvel::bench {

using namespace korvel::app;
using namespace std::chrono_literals;
namespace kt = korvel::testing;

inline double cpuSeconds() {
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(used.ru_utime) + seconds(used.ru_stime);
}

// The CPU time of each thread by its name, in seconds (the kernel's ticks).
inline std::map<std::string, double> cpuByThread() {
    std::map<std::string, double> out;
    std::error_code error;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto close = text.rfind(')');
        const auto open = text.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) stime = std::stod(field);
        }
        out[text.substr(open + 1, close - open - 1)] += (utime + stime) / tick;
    }
    return out;
}

// The context switches of each thread by its name.
inline std::map<std::string, long> wakeupsByThread() {
    std::map<std::string, long> out;
    for (const auto& [thread, count] : kt::context_switches(::getpid())) out[thread.substr(0, thread.rfind(' '))] += count;
    return out;
}

inline long wakeups() {
    long total = 0;
    for (const auto& [thread, count] : wakeupsByThread()) total += count;
    return total;
}

// Runs the program's event loop (sleeping as it does) for `seconds`.
inline void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(std::max(0, static_cast<int>(std::lround(seconds * 1000))), Qt::PreciseTimer, &loop,
                       &QEventLoop::quit);
    loop.exec();
}

inline bool runUntil(const std::function<bool()>& ready, std::chrono::seconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > std::chrono::milliseconds(limit).count()) return false;
        runFor(0.01);
    }
    return true;
}

// The class of `object` as written in the code (most widgets here have no meta-object
// of their own).
inline std::string typeName(const QObject& object) {
    int status = 0;
    char* named = abi::__cxa_demangle(typeid(object).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && named ? named : typeid(object).name();
    std::free(named);
    for (const std::string prefix : {"korvel::app::ui::", "korvel::app::"})
        if (out.rfind(prefix, 0) == 0) out.erase(0, prefix.size());
    return out;
}

// What the main thread was handed while counted: paints (by widget class, with the area
// painted), timers and socket activations.
struct Counts {
    std::map<std::string, long> paints;
    std::map<std::string, double> area;
    long timers = 0, sockets = 0, painted = 0;
};

class Seen final : public QObject {
public:
    Counts counts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Paint: {
            const std::string name = typeName(*watched);
            ++counts.paints[name];
            ++counts.painted;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                counts.area[name] += static_cast<double>(r.width()) * r.height();
            break;
        }
        case QEvent::Timer: ++counts.timers; break;
        case QEvent::SockAct: ++counts.sockets; break;
        default: break;
        }
        return false;
    }
};

// korveld on loopback playing a simulated world (one output; one app, playing a tone when
// `playing`), the store on it and its panel, open.
struct OpenPanel {
    kt::TempFolder dir;
    std::unique_ptr<kt::DaemonProcess> daemon;
    MainThread main;
    ZovClient client;
    std::unique_ptr<EQStore> store;
    Job loop;
    std::unique_ptr<MenuBarPanel> panel;
    std::string failure;

    // `presets`: a store of that many presets written before korveld starts (none: a fresh
    // store); `world`: the world's JSON in place of the panel's (a tone, or nothing).
    explicit OpenPanel(bool playing, int presets = 0, const std::string& world = {}) {
        std::ofstream(dir.path() / "world.json") << (world.empty() ? korvel::app::testing::panelWorld(playing) : world);
        if (presets > 0) {
            std::filesystem::create_directories(dir.path() / "data");
            std::ofstream(dir.path() / "data" / "zov.json") << korvel::json::write(kt::many_presets_store(presets, 1.0, false));
        }
        // This build's korveld, or the one KORVEL_BENCH_BEFORE names for a figure before a
        // change of it.
        daemon = kt::DaemonProcess::start_from(korvel::bench::before_program().value_or(KORVELD_PATH),
                                               {"--port", "0", "--data", (dir.path() / "data").string()},
                                               {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()},
                                                {"KORVEL_AUDIO", std::nullopt}});
        const auto port = daemon ? daemon->wait_listening() : std::nullopt;
        if (!port) {
            failure = "korveld did not listen: " + (daemon ? daemon->stderr_text() : std::string());
            return;
        }
        client.base = QUrl(QString("http://127.0.0.1:%1").arg(*port));
        store = std::make_unique<EQStore>(client, main, std::make_shared<MemoryDefaults>(), LiveEffects::inert());
        // As the program has it: lists decoded off the main thread, and the drag of a band
        // living while the left button is held.
        store->connectionLoop.decodeOn = &ConnectionLoop::decodingThread();
        store->outside.pointerHeld = [] { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0; };
        loop = spawn(main, store->connectionLoop.run());
        if (!runUntil([&] { return known(); }, 30s)) {
            failure = "the store did not learn the daemon's state";
            return;
        }
        panel = AppDelegate::statusPanel(store->panelSource(), main, {}, std::make_unique<korvel::app::testing::PlacedIcon>());
        panel->toggle();
        if (!QTest::qWaitForWindowExposed(&panel->panel(), 30000)) failure = "the panel was not shown";
        runFor(1.0);
    }
    ~OpenPanel() {
        panel.reset();
        loop.cancel();
        runUntil([&] { return loop.done(); }, 10s);
        store.reset();
    }
    bool known() const {
        const auto& apps = store->apps.apps().peek();
        return store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected && store->presets.hasDraft().peek() &&
               store->volumes.volume().peek() && apps && !apps->apps.empty() && store->sound.output().peek();
    }
    ContentView& face() { return *static_cast<ContentView*>(panel->panel().content()); }
    ui::ResponseGraph& graph() { return face().pinned().graph(); }
    QWindow& window() { return *panel->panel().windowHandle(); }
    QPoint inWindow(QPointF onGraph) { return graph().mapTo(&panel->panel(), onGraph.toPoint()); }
    // Bands spread over the graph up to `count`, each added as a double click on the graph
    // adds it.
    bool withBands(int count) {
        const int have = store->presets.draft().peek() ? static_cast<int>(store->presets.draft().peek()->bands.size()) : 0;
        for (int i = have; i < count; ++i) store->editing.addBand(60 * std::pow(200.0, (i + 0.5) / count), (i % 5) - 2);
        return runUntil(
            [&] {
                return store->presets.draft().peek() && static_cast<int>(store->presets.draft().peek()->bands.size()) == count &&
                       static_cast<int>(graph().spots().bands.size()) == count && !store->presets.saving().peek();
            },
            30s);
    }
};

// The panel's world playing noise: a spectrum that moves every frame, as music's does.
inline std::string musicWorld() {
    std::string world = korvel::app::testing::panelWorld(true);
    const std::string tone = R"("sine": 1000)";
    world.replace(world.find(tone), tone.size(), R"("noise": true)");
    return world;
}

// The main thread's name, as the kernel keeps it.
inline std::string mainThreadName() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Runs the benchmarks on an X server of their own (Xvfb; offscreen when there is none),
// painted as the program paints, then prints `summary`.
inline int runOnDisplay(int argc, char** argv, Figures& figures, const std::function<void()>& summary) {
    korvel::app::testing::VirtualDisplay display;
    if (!display.display().empty()) {
        ::setenv("DISPLAY", display.display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    korvel::app::testing::useFixedLook();
    // Each fill on one thread of the pool at most.
    korvel::app::ui::fillOnOneThread();
    return run(argc, argv, figures, summary);
}

}  // namespace korvel::bench
