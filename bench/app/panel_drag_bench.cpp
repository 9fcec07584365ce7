// The panel as a user meets it, on an X server of its own (Xvfb; offscreen when there is
// none) against the real korveld, with the program's own main-thread executor and frame
// timer:
// - panelDrag: a band of the panel's graph dragged at 60 steps a second, the panel
//   repainting as it does on screen. The figure is the CPU time of all the process's
//   threads (getrusage) per step, beside the 16.7 ms frame budget, the share of a core,
//   and the frames the graph drew per second.
// - storeDrag: the same drag with korveld's store filled before start with 3, 1,000 or
//   10,000 presets (the selected one of 4 or 10 bands): the graph's frames a second, the
//   main thread's share of a core and the saves a second (each save is a step heard),
//   side by side against the three-preset store's; beside them what limits them: how long
//   each save waited for korveld's answer (one is in flight at a time), and how many steps
//   went out late or were drawn in one frame with the next; and korveld's own answer time
//   on that store, timed apart from the application, with the saves a second as a share
//   of what that answer time allows.
// - graphAlone: one frame of the graph alone (the same preset, the panel graph's size),
//   the cost the drag is measured against.
// - idlePanel: the open panel with nothing playing and nothing moving, in one-second
//   iterations: its wake-ups (context switches of all threads) per second and its share of
//   a core, with the timers, socket activations and paints its main thread saw.
// - panelGlide: the panel's height gliding to a store change and back (the restart banner
//   coming and going), without a compositing manager and under one (openbox and picom,
//   with its sample configuration: the window translucent, its own shadow in the margin):
//   the window's frames a second while it glides and the main thread's CPU time per frame.
// After the table, each figure beside its reference, and what repainted per drag step.
// Run by hand: build/bench/app/panel_drag_bench; KORVEL_BENCH_BEFORE=<a korveld> runs the
// panel on that korveld in place of this build's.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/store/main_work.h"
#include "bench/app/graph_alone.h"
#include "bench/app/open_panel.h"
#include "app/store/restart_needs.h"
#include "tests/app/screen_pixels.h"
#include "tests/app/virtual_display.h"
#include "tests/zov/korveld/http_client.h"

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

using namespace korvel::bench;

constexpr double kStep = 1.0 / 60;  // the drag's steps, one a display frame
constexpr double kBudgetMs = 1000.0 / 60;

Counts dragSeen;
std::map<bool, std::map<std::string, double>> idleThreads;
std::map<std::string, double> dragThreads;  // CPU ms a step by thread name  // wake-ups a second by thread name, playing or not
double dragSteps = 0;

// What one drag measured.
struct Dragged {
    double seconds = 0, cpu = 0, mainCpu = 0, graphFrames = 0, saves = 0;
    double saveWait = 0;  // seconds saves waited for their answers
    double lateSteps = 0;     // steps sent more than half a frame after they were due
    double sharedMoves = 0;   // moves the graph took with no paint before the next one
    double moves = 0;
    Counts seen;
    std::map<std::string, double> threads;  // CPU seconds by thread name
};

// The graph's moves and paints, in order: a move followed by another with no paint
// between them was drawn in one frame with it.
class MovesAndPaints final : public QObject {
public:
    double moves = 0, shared = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove) {
            moves += 1;
            if (unpainted_) shared += 1;
            unpainted_ = true;
        } else if (event->type() == QEvent::Paint) {
            unpainted_ = false;
        }
        return false;
    }

private:
    bool unpainted_ = false;
};

// Holds a band of the open panel's graph and drags it one step a 60th of a second for the
// state's iterations; none (the state skipped) when the drag could not start.
std::optional<Dragged> dragBand(benchmark::State& state, OpenPanel& panel) {
    // A press on a band's point in the middle, held: the editing page opens around it.
    const auto spots = panel.graph().spots();
    const QPoint press = panel.inWindow(spots.bands[spots.bands.size() / 2].at);
    QTest::mousePress(&panel.window(), Qt::LeftButton, {}, press);
    runFor(1.0);
    if (!panel.graph().dragging()) {
        state.SkipWithError("the press did not start a drag");
        return std::nullopt;
    }
    Seen seen;
    qApp->installEventFilter(&seen);
    MovesAndPaints paced;
    panel.graph().installEventFilter(&paced);
    const auto threads0 = cpuByThread();
    const double cpu0 = cpuSeconds();
    const std::int64_t saves0 = MainWork::counts.saves;
    const std::int64_t waited0 = MainWork::counts.saveWaitNs;
    double late = 0;
    QElapsedTimer wall;
    wall.start();
    std::int64_t step = 0;
    for (auto _ : state) {
        if (static_cast<double>(wall.nsecsElapsed()) / 1e9 - static_cast<double>(step) * kStep > kStep / 2) late += 1;
        // Up and down ±40 px and a little sideways, a step every 1/60 s on the wall.
        const std::int64_t phase = step % 120;
        const int dy = static_cast<int>(phase < 60 ? phase - 30 : 90 - phase) * 4 / 3;
        const int dx = static_cast<int>(phase % 30) - 15;
        QTest::mouseMove(&panel.window(), press + QPoint(dx, dy));
        ++step;
        const double due = static_cast<double>(step) * kStep - static_cast<double>(wall.nsecsElapsed()) / 1e9;
        if (due > 0) runFor(due);
    }
    Dragged out;
    out.seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    out.cpu = cpuSeconds() - cpu0;
    out.saves = static_cast<double>(MainWork::counts.saves - saves0);
    out.saveWait = static_cast<double>(MainWork::counts.saveWaitNs - waited0) / 1e9;
    out.lateSteps = late;
    panel.graph().removeEventFilter(&paced);
    out.moves = paced.moves;
    out.sharedMoves = paced.shared;
    for (const auto& [name, used] : cpuByThread()) {
        const auto before = threads0.find(name);
        const double spent = used - (before == threads0.end() ? 0 : before->second);
        if (spent > 0) out.threads[name] = spent;
    }
    out.mainCpu = out.threads[mainThreadName()];
    qApp->removeEventFilter(&seen);
    out.graphFrames = static_cast<double>(seen.counts.paints["ResponseGraph"]);
    out.seen = seen.counts;
    QTest::mouseRelease(&panel.window(), Qt::LeftButton, {}, press);
    runFor(0.5);
    return out;
}

// korveld's own answer to a save on the panel's store, timed apart from the application
// (whose answer times include how long its main thread took to read each answer): 60
// POST /presets of the selected preset with `bands` bands, one in flight, at the drag's
// pace, from a plain client on a thread of its own while the main thread goes on taking
// its events. The median round trip in ms; 0 when a save failed.
double korveldAnswerMs(OpenPanel& panel, int presets, int bands) {
    korvel::json::Value preset = kt::many_preset(presets - 1, 1.0, false);
    while (static_cast<int>(preset["bands"].size()) < bands) preset["bands"].push_back(preset["bands"][0]);
    std::vector<double> answered;
    std::atomic<bool> done{false};
    std::thread probe([&] {
        kt::HttpConnection connection(panel.daemon->port());
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 60; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(16667) * i);
            preset["bands"][0]["gain"] = 1.5 + 0.01 * i;
            const auto sent = std::chrono::steady_clock::now();
            const auto reply = connection.exchange("POST", "/presets", {{"Content-Type", "application/json"}},
                                                   korvel::json::write(preset));
            if (!reply || reply->status != 200) {
                answered.clear();
                break;
            }
            answered.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        }
        done = true;
    });
    runUntil([&] { return done.load(); }, 60s);
    probe.join();
    runFor(0.5);  // the probe's events taken before the next case
    if (answered.empty()) return 0;
    std::sort(answered.begin(), answered.end());
    return answered[answered.size() / 2];
}

void panelDrag(benchmark::State& state) {
    OpenPanel panel(false);
    if (!panel.failure.empty() || !panel.withBands(8)) {
        state.SkipWithError(panel.failure.empty() ? "the bands did not come" : panel.failure.c_str());
        return;
    }
    const auto dragged = dragBand(state, panel);
    if (!dragged) return;
    const auto steps = static_cast<double>(state.iterations());
    for (const auto& [name, spent] : dragged->threads) dragThreads[name] = spent / steps * 1000;
    state.counters["cpu_ms"] = dragged->cpu / steps * 1000;
    state.counters["core_pct"] = dragged->cpu / dragged->seconds * 100;
    state.counters["graph_fps"] = dragged->graphFrames / dragged->seconds;
    state.counters["paints"] = static_cast<double>(dragged->seen.painted) / steps;
    dragSeen = dragged->seen;
    dragSteps = steps;
}

// The drag on a store of `presets` presets whose selected one has `bands` bands.
void storeDrag(benchmark::State& state, int presets, int bands) {
    OpenPanel panel(false, presets);
    if (!panel.failure.empty() || !panel.withBands(bands)) {
        state.SkipWithError(panel.failure.empty() ? "the bands did not come" : panel.failure.c_str());
        return;
    }
    if (static_cast<int>(panel.store->presets.presets().peek().size()) < presets) {
        state.SkipWithError("the store's presets were not listed");
        return;
    }
    const auto dragged = dragBand(state, panel);
    if (!dragged) return;
    state.counters["graph_fps"] = dragged->graphFrames / dragged->seconds;
    state.counters["main_pct"] = dragged->mainCpu / dragged->seconds * 100;
    state.counters["core_pct"] = dragged->cpu / dragged->seconds * 100;
    state.counters["saves_per_s"] = dragged->saves / dragged->seconds;
    // What else limits the figures: the saves' own round trips (one is in flight at a
    // time), and the steps that went out late or were drawn in another's frame.
    state.counters["save_ms"] = dragged->saves > 0 ? dragged->saveWait / dragged->saves * 1000 : 0;
    state.counters["in_flight_pct"] = dragged->saveWait / dragged->seconds * 100;
    state.counters["late_steps"] = dragged->lateSteps;
    state.counters["shared_moves"] = dragged->sharedMoves;
    state.counters["moves"] = dragged->moves;
    state.counters["korveld_ms"] = korveldAnswerMs(panel, presets, bands);
}

void graphAlone(benchmark::State& state) {
    // The panel's graph size and preset: a fresh panel's bands as the drag has them.
    OpenPanel panel(false);
    if (!panel.failure.empty() || !panel.withBands(8)) {
        state.SkipWithError("the panel did not come");
        return;
    }
    korvel::bench::GraphAlone alone(*panel.store->presets.draft().peek(), panel.graph().size(), panel.store->graphSource()->graphColours());
    std::int64_t frame = 0;
    const double cpu0 = cpuSeconds();
    for (auto _ : state) {
        alone.frame(++frame);
        benchmark::DoNotOptimize(alone.image.constBits());
    }
    state.counters["cpu_ms"] = (cpuSeconds() - cpu0) / static_cast<double>(state.iterations()) * 1000;
}

void idlePanel(benchmark::State& state, bool playing) {
    OpenPanel panel(playing);
    if (!panel.failure.empty()) {
        state.SkipWithError(panel.failure.c_str());
        return;
    }
    runFor(2.0);  // what the opening set moving comes to rest
    Seen seen;
    qApp->installEventFilter(&seen);
    const auto threads0 = wakeupsByThread();
    const long woke0 = wakeups();
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    for (auto _ : state) runFor(1.0);
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    state.counters["wakeups_per_s"] = static_cast<double>(wakeups() - woke0) / seconds;
    for (const auto& [name, count] : wakeupsByThread()) {
        const auto before = threads0.find(name);
        const long woke = count - (before == threads0.end() ? 0 : before->second);
        if (woke > 0) idleThreads[playing][name] = static_cast<double>(woke) / seconds;
    }
    state.counters["core_pct"] = (cpuSeconds() - cpu0) / seconds * 100;
    qApp->removeEventFilter(&seen);
    state.counters["timers_per_s"] = static_cast<double>(seen.counts.timers) / seconds;
    state.counters["sockets_per_s"] = static_cast<double>(seen.counts.sockets) / seconds;
    state.counters["paints_per_s"] = static_cast<double>(seen.counts.painted) / seconds;
}

// One drag step is a 60th of a second on the wall: 240 of them are four seconds of drag.
// The main thread's CPU time, in seconds.
double mainThreadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The window's paints, and the seconds its height moved.
class Glides final : public QObject {
public:
    explicit Glides(PanelWindow& window) : window_(window) { window_.installEventFilter(this); }
    ~Glides() override { window_.removeEventFilter(this); }
    long paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }

private:
    PanelWindow& window_;
};

void panelGlide(benchmark::State& state, bool composited) {
    std::optional<korvel::app::testing::WindowManager> openbox;
    std::optional<korvel::app::testing::Compositor> picom;
    if (composited) {
        openbox.emplace(std::getenv("DISPLAY"));
        picom.emplace(std::string(KORVEL_TEST_FIXTURES) + "/picom/picom.conf");
        if (!openbox->running() || !picom->running()) {
            state.SkipWithError("openbox or picom did not start (scripts/setup installs them)");
            return;
        }
    }
    OpenPanel panel(false);
    if (!panel.failure.empty()) {
        state.SkipWithError(panel.failure.c_str());
        return;
    }
    PanelWindow& window = panel.panel->panel();
    if (!runUntil([&] { return window.composition().translucent == composited; }, 10s)) {
        state.SkipWithError("the window's composition did not follow the compositing manager");
        return;
    }
    panel.panel->model.fromKeyboard = [] { return false; };
    runFor(1.0);
    const RestartNeeds::Engine engine{panel.store->replyGate().connection, std::nullopt};
    // A newer app-volume waits to be loaded, then none does.
    PluginInfo waiting, loaded;
    waiting.id = loaded.id = "app-volume";
    waiting.update = PluginUpdate{};
    waiting.update->version = "2.0";
    const std::vector<std::vector<PluginInfo>> changes{{waiting}, {loaded}};
    double seconds = 0, cpu = 0;
    long frames = 0;
    for (auto _ : state) {
        for (const auto& hosted : changes) {
            const int from = window.height();
            Glides glides(window);
            const double cpu0 = mainThreadSeconds();
            QElapsedTimer wall;
            wall.start();
            panel.store->restarts.follow(hosted, engine);
            // Until it has moved and come to rest at its new height.
            const bool rested = runUntil(
                [&] {
                    return window.height() != from && window.height() == window.targetHeight() + PanelWindow::kBottomRoom;
                },
                10s);
            seconds += static_cast<double>(wall.nsecsElapsed()) / 1e9;
            cpu += mainThreadSeconds() - cpu0;
            frames += glides.paints;
            if (!rested) {
                state.SkipWithError("the panel's height did not glide to the change");
                return;
            }
            runFor(0.3);
        }
    }
    state.counters["fps"] = static_cast<double>(frames) / seconds;
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations() * 2);
    state.counters["main_ms_per_frame"] = frames > 0 ? cpu * 1000 / static_cast<double>(frames) : 0;
    state.counters["main_pct"] = cpu / seconds * 100;
}

BENCHMARK(panelDrag)->Iterations(240)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(storeDrag, p3_b4, 3, 4)->Iterations(240)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(storeDrag, p1000_b4, 1000, 4)->Iterations(240)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(storeDrag, p10000_b4, 10000, 4)->Iterations(240)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(storeDrag, p3_b10, 3, 10)->Iterations(240)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(storeDrag, p1000_b10, 1000, 10)->Iterations(240)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(storeDrag, p10000_b10, 10000, 10)->Iterations(240)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(graphAlone)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(idlePanel, silent, false)->Iterations(10)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(idlePanel, playing, true)->Iterations(10)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(panelGlide, plain, false)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(panelGlide, picom, true)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    korvel::bench::Figures figures;
    return korvel::bench::runOnDisplay(argc, argv, figures, [&] {
        using korvel::bench::shown;
        const auto drag = figures.counter("panelDrag/iterations:240/process_time/real_time", "cpu_ms");
        std::printf("A drag on the panel's graph at 60 steps a second (all threads):\n");
        std::printf("  %s ms of CPU a step against the %.1f ms frame budget (%s of it); one frame of the graph alone: "
                    "%s ms (the step is %s of it)\n",
                    shown(drag).c_str(), kBudgetMs, shown(korvel::bench::ratio(drag, kBudgetMs), "%.2fx").c_str(),
                    shown(figures.counter("graphAlone/process_time", "cpu_ms")).c_str(),
                    shown(korvel::bench::ratio(drag, figures.counter("graphAlone/process_time", "cpu_ms")), "%.2fx").c_str());
        std::printf("  %s %% of a core (goal: under 50 %%), the graph drawn %s times a second (60 steps)\n",
                    shown(figures.counter("panelDrag/iterations:240/process_time/real_time", "core_pct"), "%.1f").c_str(),
                    shown(figures.counter("panelDrag/iterations:240/process_time/real_time", "graph_fps"), "%.1f").c_str());
        for (const auto& [thread, ms] : dragThreads) std::printf("    thread %-20s %6.2f ms a step\n", thread.c_str(), ms);
        if (dragSteps > 0) {
            std::printf("  painted per step (paint events, pixels):\n");
            for (const auto& [name, count] : dragSeen.paints)
                std::printf("    %-48s %6.2f  %8.0f\n", name.c_str(), static_cast<double>(count) / dragSteps,
                            dragSeen.area[name] / dragSteps);
        }
        std::printf("The same drag on a store filled before start (goals: 55 frames a second at least; the main "
                    "thread at most 1.5x and the saves at least 0.8x the three-preset store's where korveld answers as "
                    "fast; the saves' ratio is given as measured, and below it at korveld's answer time of three "
                    "presets):\n");
        for (const int bands : {4, 10}) {
            auto named = [&](int presets) {
                return "storeDrag/p" + std::to_string(presets) + "_b" + std::to_string(bands) +
                       "/iterations:240/process_time/real_time";
            };
            const std::string base = named(3);
            for (const int presets : {3, 1000, 10000}) {
                const std::string name = named(presets);
                std::printf("  %5d presets, %2d bands: %s frames a second; main thread %s %% of a core (%s); "
                            "%s saves a second (%s); the process %s %% of a core\n",
                            presets, bands, shown(figures.counter(name, "graph_fps"), "%.1f").c_str(),
                            shown(figures.counter(name, "main_pct"), "%.1f").c_str(),
                            shown(korvel::bench::ratio(figures.counter(name, "main_pct"), figures.counter(base, "main_pct")),
                                  "%.2fx")
                                .c_str(),
                            shown(figures.counter(name, "saves_per_s"), "%.1f").c_str(),
                            shown(korvel::bench::ratio(figures.counter(name, "saves_per_s"),
                                                       figures.counter(base, "saves_per_s")),
                                  "%.2fx")
                                .c_str(),
                            shown(figures.counter(name, "core_pct"), "%.1f").c_str());
                // What limits them: the saves' round trips and the steps' pacing.
                const auto limits = [&](const char* key, const char* format = "%.0f") {
                    return shown(figures.counter(name, key), format);
                };
                std::printf("         a save waits %s ms for its answer (one in flight %s %% of the drag); of %s "
                            "moves, %s went out over half a frame late and %s shared a frame with the next\n",
                            limits("save_ms", "%.1f").c_str(), limits("in_flight_pct").c_str(), limits("moves").c_str(),
                            limits("late_steps").c_str(), limits("shared_moves").c_str());
                // Where korveld answers as fast: the saves a second as a share of the most
                // korveld's own answer time allows with one save in flight (a save each
                // step, or back to back), and that share at the three-preset store's
                // answer time.
                const auto most = [&](const std::string& of) -> std::optional<double> {
                    const auto ms = figures.counter(of, "korveld_ms");
                    if (!ms || *ms <= 0) return std::nullopt;
                    return std::min(60.0, 1000.0 / *ms);
                };
                const auto share = [&](const std::string& of) {
                    return korvel::bench::ratio(figures.counter(of, "saves_per_s"), most(of));
                };
                const auto atBase = [&]() -> std::optional<double> {
                    if (!share(name) || !most(base)) return std::nullopt;
                    return *share(name) * *most(base);
                };
                std::printf("         korveld alone answers a save in %s ms (the three-preset store's %s ms), so at most "
                            "%s saves a second; the drag made %s of them; where korveld answers as fast: %s saves a "
                            "second (%s)\n",
                            limits("korveld_ms", "%.1f").c_str(), shown(figures.counter(base, "korveld_ms"), "%.1f").c_str(),
                            shown(most(name), "%.1f").c_str(), shown(share(name), "%.2f").c_str(),
                            shown(atBase(), "%.1f").c_str(),
                            shown(korvel::bench::ratio(share(name), share(base)), "%.2fx").c_str());
            }
        }
        for (const bool playing : {false, true}) {
            const std::string name =
                std::string("idlePanel/") + (playing ? "playing" : "silent") + "/iterations:10/process_time/real_time";
            std::printf("The open panel, nothing moving on it, %s:\n",
                        playing ? "a steady tone playing" : "nothing playing");
            std::printf("  %s wake-ups a second, %s %% of a core; its main thread: %s timers, %s socket activations, "
                        "%s paints a second\n",
                        shown(figures.counter(name, "wakeups_per_s"), "%.1f").c_str(),
                        shown(figures.counter(name, "core_pct"), "%.2f").c_str(),
                        shown(figures.counter(name, "timers_per_s"), "%.1f").c_str(),
                        shown(figures.counter(name, "sockets_per_s"), "%.1f").c_str(),
                        shown(figures.counter(name, "paints_per_s"), "%.1f").c_str());
            for (const auto& [thread, rate] : idleThreads[playing])
                std::printf("    thread %-20s %6.1f wake-ups a second\n", thread.c_str(), rate);
        }
        std::printf("The panel's height gliding to the restart banner and back (a display frame is 16.7 ms):\n");
        for (const bool composited : {false, true}) {
            const std::string name = std::string("panelGlide/") + (composited ? "picom" : "plain") + "/iterations:10/real_time";
            std::printf("  %s: %s frames a second while it glides (%s frames a glide), the main thread %s ms a frame "
                        "(%s %% of a core)\n",
                        composited ? "under picom, translucent" : "no compositing manager",
                        shown(figures.counter(name, "fps"), "%.1f").c_str(), shown(figures.counter(name, "frames"), "%.1f").c_str(),
                        shown(figures.counter(name, "main_ms_per_frame"), "%.2f").c_str(),
                        shown(figures.counter(name, "main_pct"), "%.1f").c_str());
        }
    });
}
