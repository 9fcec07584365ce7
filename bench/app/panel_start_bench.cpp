// The application's start with a large store, on an X server of its own (Xvfb; offscreen
// when there is none): korveld is started on a store of 3, 1,000 or 10,000 presets and is
// listening before the clock starts; then the application's delegate is made and launched
// as the program does, and the panel opened as soon as its icon is there (a user clicking
// it at once). Measured from the delegate's making:
// - the panel's first frame (the end of its first paint);
// - the list: the store holding every preset of korveld's store;
// - the first frame after the list (the panel showing the store's preset);
// - the longest the main thread was held in that time (the largest gap of a 1 ms timer).
// Each round starts every store once, in turn, twice: right after korveld listens (both
// started together, as at a login) and with korveld settled two seconds (the
// application started on a running daemon); the figures are medians over the rounds.
// After the table, each store beside the three-preset one (goal: the first frame with
// 10,000 presets not later than with three by more than 100 ms).
// Run by hand: build/bench/app/panel_start_bench.
#include <algorithm>
#include <cstdio>

#include <benchmark/benchmark.h>

#include "bench/app/open_panel.h"
#include "tests/app/delegate_over_korveld.h"

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

using namespace korvel::bench;

constexpr int kRounds = 5;
const std::vector<int> kStores{3, 1000, 10000};

// What one start measured, in ms from the delegate's making.
struct Started {
    double frame = 0, listed = 0, shown = 0, held = 0;
};

// Notes the end of each paint of the panel's window: a paint's end is the next turn of
// the event loop after it began.
class Frames final : public QObject {
public:
    explicit Frames(const QElapsedTimer& clock) : clock_(clock) {}
    QWidget* window = nullptr;
    std::vector<double> ends;  // ms
    double lastBegun = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !window) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != window) return false;
        const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
        if (now == lastBegun) return false;
        lastBegun = now;
        QTimer::singleShot(0, this, [this] { ends.push_back(static_cast<double>(clock_.nsecsElapsed()) / 1e6); });
        return false;
    }

private:
    const QElapsedTimer& clock_;
};

std::optional<Started> startOnce(int presets, bool settled, std::string& failure) {
    namespace kt = korvel::testing;
    kt::TempFolder dir;
    std::filesystem::create_directories(dir.path() / "data");
    std::ofstream(dir.path() / "world.json") << korvel::app::testing::panelWorld(false);
    std::ofstream(dir.path() / "data" / "zov.json") << korvel::json::write(kt::many_presets_store(presets, 1.0, false));
    auto daemon = kt::DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()},
                                           {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()},
                                            {"KORVEL_AUDIO", std::nullopt}});
    const auto port = daemon ? daemon->wait_listening() : std::nullopt;
    if (!port) {
        failure = "korveld did not listen";
        return std::nullopt;
    }
    if (settled) runFor(2.0);
    MainThread main;
    QElapsedTimer clock;
    Frames frames(clock);
    qApp->installEventFilter(&frames);
    // The main thread's longest hold: the largest gap between the ticks of a 1 ms timer.
    double held = 0, tick = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        held = std::max(held, now - tick);
        tick = now;
    });
    clock.start();
    ticks.start(1);
    auto delegate = std::make_unique<AppDelegate>(main, korvel::app::testing::setupOver(*port, dir.path()));
    delegate->makeItem = [] { return std::make_unique<korvel::app::testing::PlacedItem>(); };
    delegate->didFinishLaunching();
    Started out;
    bool asked = false;
    const std::size_t users = static_cast<std::size_t>(presets);
    auto listed = [&] {
        const PresetList& list = delegate->store().presets.presets().peek();
        return delegate->store().presets.hasDraft().peek() && list.size() >= users && !list.back().builtin;
    };
    const bool done = runUntil(
        [&] {
            if (!asked && delegate->panel) {
                asked = true;
                frames.window = &delegate->panel->panel();
                delegate->openPanelWhenPlaced();
            }
            const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            if (out.listed == 0 && listed()) out.listed = now;
            if (out.listed > 0 && out.shown == 0)
                for (double end : frames.ends)
                    if (end > out.listed) out.shown = end;
            return out.shown > 0;
        },
        30s);
    ticks.stop();
    qApp->removeEventFilter(&frames);
    if (!done || frames.ends.empty()) {
        failure = "the panel did not show the store's presets";
        return std::nullopt;
    }
    out.frame = frames.ends.front();
    out.held = held;
    korvel::app::testing::endOver(daemon, delegate);
    return out;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void start(benchmark::State& state) {
    std::string failure;
    // One start first: the fonts and everything else read once a process.
    if (!startOnce(3, false, failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    std::map<std::pair<bool, int>, std::vector<Started>> runs;
    for (auto _ : state)
        for (const bool settled : {false, true})
            for (const int presets : kStores) {
                auto started = startOnce(presets, settled, failure);
                if (!started) {
                    state.SkipWithError(failure.c_str());
                    return;
                }
                runs[{settled, presets}].push_back(*started);
            }
    for (const auto& [key, started] : runs) {
        auto of = [&](double Started::*field) {
            std::vector<double> values;
            for (const Started& s : started) values.push_back(s.*field);
            return median(values);
        };
        const std::string p = std::string(key.first ? "s" : "f") + std::to_string(key.second) + "_";
        state.counters[p + "frame_ms"] = of(&Started::frame);
        state.counters[p + "listed_ms"] = of(&Started::listed);
        state.counters[p + "shown_ms"] = of(&Started::shown);
        state.counters[p + "held_ms"] = of(&Started::held);
    }
}

BENCHMARK(start)->Iterations(kRounds)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    korvel::bench::Figures figures;
    return korvel::bench::runOnDisplay(argc, argv, figures, [&] {
        using korvel::bench::ratio;
        using korvel::bench::shown;
        const std::string name = "start/iterations:" + std::to_string(kRounds) + "/real_time";
        std::printf("The start, from the delegate's making, medians of %d (goal: the panel's first frame with 10,000 "
                    "presets not later than with three by more than 100 ms):\n",
                    kRounds);
        for (const bool settled : {false, true}) {
        auto figure = [&](int presets, const char* what) {
            return figures.counter(name, (settled ? "s" : "f") + std::to_string(presets) + "_" + what);
        };
        auto later = [&](int presets, const char* what) -> std::optional<double> {
            const auto a = figure(presets, what), b = figure(3, what);
            if (!a || !b) return std::nullopt;
            return *a - *b;
        };
        std::printf(settled ? " on a korveld settled two seconds:\n" : " right after korveld listens:\n");
        for (const int presets : kStores)
            std::printf("  %5d presets: first frame %s ms (%s ms later than three, %s); the list held %s ms (%s); "
                        "the first frame after it %s ms (%s ms later, %s); the main thread held at most %s ms\n",
                        presets, shown(figure(presets, "frame_ms"), "%.1f").c_str(), shown(later(presets, "frame_ms"), "%+.1f").c_str(),
                        shown(ratio(figure(presets, "frame_ms"), figure(3, "frame_ms")), "%.2fx").c_str(),
                        shown(figure(presets, "listed_ms"), "%.1f").c_str(),
                        shown(ratio(figure(presets, "listed_ms"), figure(3, "listed_ms")), "%.2fx").c_str(),
                        shown(figure(presets, "shown_ms"), "%.1f").c_str(), shown(later(presets, "shown_ms"), "%+.1f").c_str(),
                        shown(ratio(figure(presets, "shown_ms"), figure(3, "shown_ms")), "%.2fx").c_str(),
                        shown(figure(presets, "held_ms"), "%.1f").c_str());
        }
    });
}
