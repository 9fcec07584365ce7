// Sweep Tune's drafted bells on the real graph, as a user meets them: korveld runs a Sweep
// Tune session on its simulated speakers with the bundled "sweep-tune" plugin drafting a
// bell; while the session runs the graph shows the bell in place of every point, and a
// bell dragged with the mouse is moved on korveld to where it was let go, read on the
// graph's axes (20 Hz to 20 kHz logarithmically across the width, the range's top to its
// negative down the height), within ±12 dB and 20 Hz to 20 kHz; on an output whose rate
// puts korveld's limit below 20 kHz the bell stops at that limit instead of being refused.
#include <cmath>

#include <QAccessible>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "app/store/domains/sweep_tune_session.h"
#include "app/ui/graph/response_graph.h"
#include "base/json.h"
#include "tests/app/start_sweep_tune.h"
#include "tests/app/ui/editor/editor_fixture.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/state_merge.h"

namespace korvel::app::ui {
namespace {
namespace sweep_bells_test {

struct SweepBellsOnKorveld : testing::EditorOnKorveld {
    std::unique_ptr<testing::Face> window;
    ResponseGraph* graph = nullptr;
    double rate = 48000;  // the simulated speakers' sample rate

    void startDaemon() override {
        korvel::json::Value world{
            {"devices", korvel::json::Value::array({{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", rate}}})}};
        korvel::testing::write_file(dir.path() / "world.json", korvel::json::write(world));
        korvel::json::Value band{{"type", 0}, {"bypass", false}, {"frequency", 100.0}, {"gain", 3.0}, {"bandwidth", 1.0}, {"q", 1.41}};
        korvel::json::Value preset{{"id", "mine"}, {"name", "Mine"}, {"kind", "parametric"}, {"auto_preamp", false},
                                   {"global", 0.0}, {"bands", korvel::json::Value::array({band})}};
        korvel::json::Value stored{
            {"enabled", true},
            {"selected", "mine"},
            {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
            {"plugins", {{"limiter", {{"enabled", false}}},
                         {"zov.outputs", {{"speakers", {{"name", "Speakers"}, {"kind", "speakers"}, {"correction", nullptr}}}}}}},
            {"presets", korvel::json::Value::array({preset})}};
        std::filesystem::create_directories(dir.path() / "data");
        korvel::testing::write_file(dir.path() / "data" / "zov.json", korvel::json::write(stored));
        daemon = korvel::testing::DaemonProcess::start(
            {"--port", "0", "--data", (dir.path() / "data").string(), "--plugins", KORVEL_BUNDLED_DIR},
            {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
        client.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
    }
    void TearDown() override {
        window.reset();
        if (keeping.valid()) {
            keeping.cancel();
            main.runUntil([&] { return keeping.done(); });
        }
        EditorOnKorveld::TearDown();
    }
    Job keeping;  // the session's heartbeat, as the Sweep Tune window keeps it
    // The store's session as its windows see it.
    SweepTuneView& tune() { return store->measurements.sweepTune(); }

    // A session on the speakers, from a flat start, with one peak drafted from 800 Hz to
    // 1.25 kHz, loudest at 1 kHz.
    void draftABell() {
        ASSERT_TRUE(until([&] {
            const auto& out = store->sound.output().peek();
            return out && out->uid == "speakers" && store->presets.draft().peek() && store->stateMerge.stateRevision >= 0;
        }));
        ASSERT_TRUE(korvel::app::testing::startSweepTune(*store, main));
        SweepTuneView& session = store->measurements.sweepTune();
        keeping = spawn(main, session.keepingAlive());
        const auto added = korvel::app::testing::run(
            main, session.draft(SweepTuneCommand::add(SweepTuneKind::peak, SweepTuneMarks{800, 1000, 1250}),
                                SweepTuneView::Control::draft));
        ASSERT_TRUE(added.isApplied()) << added.errorText();
        ASSERT_EQ(session.state()->draft->bells.size(), 1u);
    }
    // The bells korveld drafts now.
    std::vector<SweepTuneBell> daemonBells() {
        const auto state = call<SweepTuneState>("GET", "/sweep-tune").reply;
        return state.draft ? state.draft->bells : std::vector<SweepTuneBell>{};
    }
    // The graph's axes, from their definition: where a frequency and a level stand.
    double xOf(double hz) const { return std::log10(hz / 20) / 3 * graph->width(); }
    double yOf(double db) const {
        const double top = graph->scale().top;
        return (top - db) / (2 * top) * graph->height();
    }
    // Presses on the bell, moves the pointer to `to` in ten steps and lets go there.
    void drag(QPointF from, QPointF to) {
        QTest::mousePress(graph, Qt::LeftButton, Qt::NoModifier, from.toPoint());
        for (int i = 1; i <= 10; ++i) {
            const QPointF at = from + (to - from) * i / 10;
            QMouseEvent move(QEvent::MouseMove, at, graph->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(graph, &move);
        }
        QTest::mouseRelease(graph, Qt::LeftButton, Qt::NoModifier, to.toPoint());
        settle();
    }
};

TEST_F(SweepBellsOnKorveld, TheDraftedBellStandsInThePointsPlaceAndIsDraggedOnKorveld) {
    draftABell();
    if (HasFatalFailure()) return;
    graph = showGraph(window);
    const SweepTuneBell drafted = tune().state()->draft->bells.front();

    // The bell where its frequency and gain are, and no band point although the preset has
    // a band; to accessibility it is named by its frequency.
    EXPECT_TRUE(graph->spots().bands.empty());
    const auto bells = graph->sweepBells();
    ASSERT_EQ(bells.size(), 1u);
    const QPointF at = bells.front().second;
    EXPECT_NEAR(at.x(), xOf(drafted.frequency), 0.5);
    EXPECT_NEAR(at.y(), yOf(drafted.gain), 0.5);
    EXPECT_TRUE(graph->sweepBellsMove());
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(graph);
    ASSERT_TRUE(element);
    ASSERT_EQ(element->childCount(), 1);
    EXPECT_EQ(element->child(0)->text(QAccessible::Name).toStdString(),
              "Sweep Tune bell, " + QLocale().toString(static_cast<qlonglong>(std::llround(drafted.frequency))).toStdString() +
                  " hertz");

    // Where the pointer lets go, and beyond the graph's edges: clamped to 20 kHz and ±12 dB.
    struct Case {
        const char* what;
        double hz, db;            // where the pointer goes, on the graph's axes
        double wantHz, wantDb;    // what korveld then drafts
    };
    const Case cases[] = {
        {"to 2 kHz and +6 dB", 2000, 6, 2000, 6},
        {"beyond the right edge and over the top", 40000, 20, 20000, 12},
        {"to 300 Hz and under the bottom", 300, -20, 300, -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPointF from = graph->sweepBells().front().second;
        const QPointF to(xOf(c.hz), yOf(c.db));
        drag(from, to);
        // One pixel of rounding in the press and the release: 1.2 % in frequency, 0.1 dB.
        ASSERT_TRUE(until([&] {
            const auto now = daemonBells();
            return now.size() == 1 && std::abs(now.front().frequency / c.wantHz - 1) < 0.025 &&
                   std::abs(now.front().gain - c.wantDb) < 0.2;
        }));
        const auto listed = daemonBells();
        ASSERT_EQ(listed.size(), 1u);
        const SweepTuneBell moved = listed.front();
        EXPECT_EQ(moved.id, drafted.id);
        EXPECT_EQ(moved.q, drafted.q) << "the Q is kept";
        EXPECT_LE(std::abs(moved.gain), 12.0);
        EXPECT_LE(moved.frequency, 20000.0);
        // The graph follows the session: the bell stands where korveld has it.
        ASSERT_TRUE(until([&] {
            settle();
            const auto shown = graph->sweepBells();
            return shown.size() == 1 && std::abs(shown.front().second.x() - xOf(moved.frequency)) < 0.5;
        }));
    }

    // A press that moves less than a point sends nothing (a request sent would have
    // taken the session's next sequence number).
    const std::int64_t sequence = tune().counters().sequence;
    const QPointF still = graph->sweepBells().front().second;
    drag(still, still);
    EXPECT_EQ(tune().counters().sequence, sequence);
}

// Speakers at 44.1 kHz: korveld drafts bells up to 0.45 of the rate, 19,845 Hz, and says
// so in its session document. A bell dragged past the graph's right edge stops there while
// it moves and is drafted there, where a bell asked for at 20 kHz is refused.
struct SweepBellsAt44k : SweepBellsOnKorveld {
    SweepBellsAt44k() { rate = 44100; }
};

TEST_F(SweepBellsAt44k, ADraggedBellStopsAtTheHighestFrequencyTheOutputTakes) {
    draftABell();
    if (HasFatalFailure()) return;
    const double top = 0.45 * 44100;
    SweepTuneView& session = store->measurements.sweepTune();
    ASSERT_TRUE(session.state()->maxHz);
    EXPECT_DOUBLE_EQ(*session.state()->maxHz, top);
    const SweepTuneBell drafted = session.state()->draft->bells.front();
    {
        // What the graph guards against: korveld refuses the bell at 20 kHz on this output.
        const auto refused = korvel::app::testing::run(
            main, session.draft(SweepTuneCommand::edit(drafted.id, drafted.gain, 20000, std::nullopt),
                                SweepTuneView::Control::draft));
        EXPECT_FALSE(refused.isApplied());
        EXPECT_NE(refused.errorText().find("19845"), std::string::npos) << refused.errorText();
    }
    graph = showGraph(window);

    const QPointF from = graph->sweepBells().front().second;
    const QPointF beyond(graph->width() + 40, yOf(6));
    QTest::mousePress(graph, Qt::LeftButton, Qt::NoModifier, from.toPoint());
    for (int i = 1; i <= 10; ++i) {
        const QPointF at = from + (beyond - from) * i / 10;
        QMouseEvent move(QEvent::MouseMove, at, graph->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(graph, &move);
        EXPECT_LE(graph->sweepBells().front().second.x(), xOf(top) + 0.5) << "step " << i;
    }
    EXPECT_NEAR(graph->sweepBells().front().second.x(), xOf(top), 0.5) << "held at the limit";
    QTest::mouseRelease(graph, Qt::LeftButton, Qt::NoModifier, beyond.toPoint());
    settle();
    ASSERT_TRUE(until([&] {
        const auto now = daemonBells();
        return now.size() == 1 && std::abs(now.front().frequency - top) < 1 && std::abs(now.front().gain - 6) < 0.2;
    })) << (daemonBells().empty() ? 0.0 : daemonBells().front().frequency);
    // The graph shows it there, not back where it was.
    ASSERT_TRUE(until([&] {
        settle();
        const auto shown = graph->sweepBells();
        return shown.size() == 1 && std::abs(shown.front().second.x() - xOf(top)) < 0.5;
    }));
}

}  // namespace sweep_bells_test
}  // namespace
}  // namespace korvel::app::ui
