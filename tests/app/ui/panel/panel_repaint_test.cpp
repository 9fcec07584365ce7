// What the open panel redraws, on an X server against the real korveld: a band dragged on
// the graph repaints only the part of the graph its curve, the totals and its point moved
// through (and the readouts that follow the band), never the rest of the panel; and the
// panel at rest asks for no frame, no paint and next to no timer.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <typeinfo>

#include <QMetaEnum>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/editor/band_cell.h"
#include "app/ui/graph/response_graph.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/panel/editor_pinned.h"
#include "app/ui/panel/graph_status.h"
#include "app/ui/panel/level_safety_row.h"
#include "app/ui/panel/preset_bar.h"
#include "tests/app/ui/panel/panel_world.h"
#include "eq-core/preset.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "tests/zov/korveld/many_presets.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/sources/panel_source.h"

namespace korvel::app {
namespace {
namespace panel_repaint_test {

// The paints (where each widget painted, in the window's coordinates), the timers and the
// socket activations the main thread is handed while it watches.
// A window the X server exposes (another test's window leaving it) is drawn whole within
// the exposure's handling: those paints are the server's asking, counted apart.
// What the main thread was handed just before the first paint it counts (each event's
// kind and receiver, timers aside) is kept, to say what set the paints off.
struct Watch final : QObject {
    std::vector<std::pair<const QWidget*, QRegion>> paints;
    int timers = 0, sockets = 0, exposed = 0;
    explicit Watch() { qApp->installEventFilter(this); }
    ~Watch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            exposing_ = true;
            return false;
        }
        if (event->type() != QEvent::Paint) exposing_ = false;
        if (event->type() == QEvent::Paint && exposing_) {
            ++exposed;
            return false;
        }
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (paints.empty()) before_.assign(recent_.begin(), recent_.end());
            paints.emplace_back(widget, static_cast<QPaintEvent*>(event)->region().translated(
                                            widget->mapTo(widget->window(), QPoint(0, 0))));
        }
        if (event->type() == QEvent::Timer) ++timers;
        if (event->type() == QEvent::SockAct) ++sockets;
        if (event->type() != QEvent::Paint && event->type() != QEvent::Timer && paints.empty()) {
            const char* kind = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
            std::string to = watched->isWidgetType() ? typeid(*watched).name() : watched->metaObject()->className();
            if (event->type() == QEvent::Resize) {
                const auto* resize = static_cast<QResizeEvent*>(event);
                to += QString(" %1x%2 from %3x%4").arg(resize->size().width()).arg(resize->size().height())
                          .arg(resize->oldSize().width()).arg(resize->oldSize().height()).toStdString();
            }
            recent_.push_back(std::string(kind ? kind : std::to_string(event->type()).c_str()) + " to " + to);
            if (recent_.size() > 16) recent_.pop_front();
        }
        return false;
    }
    // Each widget kind painted, how often and the box of all it painted, then what the
    // main thread was handed before the first paint.
    std::string said() const {
        std::map<std::string, std::pair<int, QRegion>> painted;
        for (const auto& [widget, region] : paints) {
            auto& [count, where] = painted[typeid(*widget).name()];
            ++count;
            where += region;
        }
        std::string text;
        for (const auto& [name, seen] : painted) {
            const QRect box = seen.second.boundingRect();
            text += QString(" %1 (%2 at %3,%4 %5x%6)").arg(QString::fromStdString(name)).arg(seen.first)
                        .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height()).toStdString();
        }
        text += "; after the events (kind to receiver):";
        for (const std::string& event : before_) text += " " + event + ",";
        return text;
    }

private:
    bool exposing_ = false;
    std::deque<std::string> recent_;
    std::vector<std::string> before_;
};

struct PanelRepaint : testing::PanelOnKorveld {
    EditorPinned& pinned() { return face().pinned(); }
    ui::ResponseGraph& graph() { return pinned().graph(); }
    QRegion inWindow(const QWidget& widget) {
        return QRegion(QRect(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size()));
    }
    // The panel open with one band, saved, while the tone's spectrum shows; where its
    // point is drawn.
    QPoint oneBand(double hz, double db) {
        open();
        settleAll();
        store->editing.addBand(hz, db);
        EXPECT_TRUE(until([&] {
            settleAll();
            return store->presets.draft().peek() && store->presets.draft().peek()->bands.size() == 1 && !store->presets.saving().peek() &&
                   graph().spots().bands.size() == 1 && !store->levels.spectrum().bins().peek().empty();
        }));
        return graph().spots().bands.empty() ? QPoint() : graph().spots().bands.front().at.toPoint();
    }
    // Each paint of the graph: the part painted and the first band's gain it draws.
    struct GraphPaints final : QObject {
        ui::ResponseGraph& graph;
        std::vector<std::pair<QRegion, double>> paints;
        explicit GraphPaints(ui::ResponseGraph& g) : graph(g) { graph.installEventFilter(this); }
        ~GraphPaints() override { graph.removeEventFilter(this); }
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                paints.emplace_back(static_cast<QPaintEvent*>(event)->region(), graph.shown()->bands[0].gain);
            return false;
        }
    };
    // Runs the store until the live spectrum differs from `last`: the store's clock, on
    // which korveld's frames are paced, moves at most `storeMs`, and since korveld sends
    // them in real time the socket gets up to `turns` waits of 1 ms of wall time.
    bool spectrumMovedFrom(const std::vector<double>& last, int storeMs, int turns) {
        auto moved = [&] {
            main.runUntilIdle();
            return store->levels.spectrum().bins().peek() != last;
        };
        for (int ms = 0; ms < turns && !moved(); ++ms) {
            if (ms < storeMs) main.advance(std::chrono::milliseconds(1));
            if (QTest::qWaitFor(moved, 1)) break;
        }
        return moved();
    }
    // Lets korveld answer the step's save.
    void answered() {
        ASSERT_TRUE(main.runUntil(
            [&] {
                QCoreApplication::processEvents();
                return !store->presets.saving().peek();
            },
            std::chrono::seconds(60)))
            << "the step's save was not answered";
    }
    double gainPlayed() { return get("/presets/selected")["bands"][0]["gain"].get<double>(); }
    // How many pixels of `part` differ between two drawings of the window.
    static int differing(const QImage& a, const QImage& b, const QRegion& part) {
        int differ = 0;
        for (const QRect& r : part)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) differ += a.pixel(x, y) != b.pixel(x, y);
        return differ;
    }
    // korveld started on `world`, its player playing.
    void startOn(const std::string& world) {
        std::ofstream(dir.path() / "world.json") << world;
        daemon = korvel::testing::DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()}, audio());
        ASSERT_TRUE(daemon);
        worldPlayer = "com.example.player";
    }
    // The preset pop-up opened from the bar: its list, or none when it did not show.
    QWidget* presetListOpened() {
        if (!pinned().bar().presetButton().toggle()) return nullptr;
        if (!until([&] {
                settleAll();
                return host().listView() && host().listView()->isVisible();
            }))
            return nullptr;
        return host().listView();
    }
};

// A narrow bell at 100 Hz dragged up and down: each step repaints part of the graph, left
// of 5 kHz where the bell changes nothing, and nothing outside the graph but the readouts
// that follow the dragged band (its cells and the line under the graph); the step's save
// answered with korveld's own preamp repaints nothing of the graph.
TEST_F(PanelRepaint, ADragStepRepaintsOnlyWhatTheBandMovedOnTheGraph) {
    open();
    settleAll();
    store->editing.addBand(100, 2);
    ASSERT_TRUE(until([&] {
        settleAll();
        return store->presets.draft().peek() && store->presets.draft().peek()->bands.size() == 1 && !store->presets.saving().peek();
    }));
    // With the preamp korveld's to choose, each save's answer brings the preamp it chose.
    store->edit(false, [](Preset& p) {
        p.bands[0].q = 6;
        p.bands[0].bandwidth = eq::bounded_bandwidth(6);
        p.autoPreamp = true;
    });
    ASSERT_TRUE(until([&] {
        settleAll();
        return !store->presets.saving().peek() && graph().spots().bands.size() == 1;
    }));
    const QPoint point = graph().spots().bands.front().at.toPoint();
    QTest::mousePress(&graph(), Qt::LeftButton, {}, point);
    settleAll();
    ASSERT_EQ(face().page(), "tweak");
    ASSERT_TRUE(graph().dragging());
    // The first move starts the drag's frames; the steps after it are watched.
    QTest::mouseMove(&graph(), point + QPoint(0, -6));
    settleAll();
    const QRegion graphArea = inWindow(graph());
    QRegion readouts = inWindow(pinned().status());
    for (const ui::BandCell* cell : face().findChildren<ui::BandCell*>()) readouts += inWindow(*cell);
    const double fiveKHz = graph().scale().x(5000) + graph().mapTo(graph().window(), QPoint(0, 0)).x();
    std::set<double> gains;
    int preampsAnswered = 0;
    for (int step = 1; step <= 6; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        Watch watch;
        QTest::mouseMove(&graph(), point + QPoint(0, step % 2 ? -14 : -6));
        clock.advance(1.0 / 60);
        main.runUntilIdle();
        QCoreApplication::processEvents();
        QRegion graphPainted;
        for (const auto& [widget, region] : watch.paints) {
            if (widget == &graph()) graphPainted += region;
            const QRegion outside = region - graphArea - readouts;
            EXPECT_TRUE(outside.isEmpty()) << typeid(*widget).name() << " painted outside the graph at "
                                           << outside.boundingRect().x() << "," << outside.boundingRect().y() << " "
                                           << outside.boundingRect().width() << "x" << outside.boundingRect().height();
        }
        ASSERT_FALSE(graphPainted.isEmpty()) << "the moved band was not drawn";
        EXPECT_LT(graphPainted.boundingRect().right(), fiveKHz) << "the graph was painted where nothing changed";
        double area = 0;
        for (const QRect& r : graphPainted) area += static_cast<double>(r.width()) * r.height();
        EXPECT_LT(area, graph().width() * graph().height() / 2.0) << "most of the graph was painted";
        gains.insert(store->presets.draft().peek()->bands[0].gain);
        // The step's save answered with the preamp korveld chose: the graph draws no preamp
        // and is not painted for it. The answer is waited for on the wall clock alone: the
        // store's clock stays where the step left it, since a second of it passing would
        // bring what a drag held still brings, which is no answer's doing.
        const double preamp = store->presets.draft().peek()->global;
        Watch answer;
        ASSERT_TRUE(main.runUntil([&] { return !store->presets.saving().peek(); }, std::chrono::seconds(60)))
            << "the step's save was not answered";
        QCoreApplication::processEvents();
        if (store->presets.draft().peek()->global == preamp) continue;
        ++preampsAnswered;
        for (const auto& [widget, region] : answer.paints)
            EXPECT_NE(widget, &graph()) << "the graph was painted for the preamp korveld chose";
    }
    EXPECT_GE(gains.size(), 2u) << "the drag did not move the band";
    EXPECT_GE(preampsAnswered, 1) << "no save's answer brought another preamp";
    QTest::mouseRelease(&graph(), Qt::LeftButton, {}, point);
    settleAll();
}

// The parts a drag's steps repaint, drawn over the window as it was, hold the pixels the
// whole window drawn afresh has there: the graph and the panel's face under it draw a
// part as they draw it whole, in either appearance.
TEST_F(PanelRepaint, ThePartsADragRepaintsDrawWhatTheWholeWindowDraws) {
    open();
    settleAll();
    store->editing.addBand(100, 2);
    store->editing.addBand(2000, -3);
    ASSERT_TRUE(until([&] {
        settleAll();
        return graph().spots().bands.size() == 2 && !store->presets.saving().peek();
    }));
    const QPoint point = graph().spots().bands.front().at.toPoint();
    QTest::mousePress(&graph(), Qt::LeftButton, {}, point);
    QTest::mouseMove(&graph(), point + QPoint(0, -6));
    settleAll();
    ASSERT_TRUE(graph().dragging());
    QWidget& window = *face().window();
    auto drawn = [&](QImage image, const QRegion& part) {
        if (!part.isEmpty()) {
            // As the window's store does: the part is cleared, then painted.
            QPainter clear(&image);
            clear.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect& r : part) clear.fillRect(r, Qt::transparent);
        }
        // The part's box starts at the offset given.
        window.render(&image, part.boundingRect().topLeft(), part.isEmpty() ? QRegion(window.rect()) : part);
        return image;
    };
    QImage blank(window.size(), QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    int partly = 0;  // steps that repainted a part of the window only
    for (const ui::Appearance appearance : {ui::Appearance::light, ui::Appearance::dark}) {
        SCOPED_TRACE(appearance == ui::Appearance::light ? "light" : "dark");
        ui::Appearances::force(&panel->panel(), appearance);
        settleAll();
        QImage shown = drawn(blank, {});
        for (int step = 1; step <= 4; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            Watch watch;
            QTest::mouseMove(&graph(), point + QPoint(step % 2 ? 3 : -2, step % 2 ? -16 : -4));
            clock.advance(1.0 / 60);
            main.runUntilIdle();
            QCoreApplication::processEvents();
            QRegion part;
            for (const auto& [widget, region] : watch.paints) part += region;
            ASSERT_FALSE(part.isEmpty()) << "the step repainted nothing";
            if (part.boundingRect().width() * part.boundingRect().height() < window.width() * window.height() / 4)
                ++partly;
            shown = drawn(shown, part);
            EXPECT_EQ(differing(shown, drawn(blank, {}), part), 0)
                << "pixels of a repainted part differ from the window drawn whole";
        }
    }
    EXPECT_GE(partly, 4) << "the steps repainted most of the window";
    QTest::mouseRelease(&graph(), Qt::LeftButton, {}, point);
    settleAll();
}

// A band dragged so high that the graph's range glides up under it, two steps a frame:
// while the range glides, each frame paints the graph once, and what comes between two
// frames (the step's save answered, a new frame of the live spectrum of the tone that
// plays) is painted with the next frame, not on its own. Each paint and korveld's draft
// hold the frame's last step, never the one before it (far below).
TEST_F(PanelRepaint, WhileTheRangeGlidesEachFrameIsPaintedOnceWithItsLastStep) {
    const QPoint point = oneBand(1000, 6);
    ASSERT_FALSE(HasFailure());
    const double top = graph().scale().top;
    QTest::mousePress(&graph(), Qt::LeftButton, {}, point);
    settleAll();
    ASSERT_TRUE(graph().dragging());
    GraphPaints painted(graph());
    double before = 6;
    std::vector<double> spectrum = store->levels.spectrum().bins().peek();
    int gliding = 0, moved = 0;
    for (int frame = 1; frame <= 8; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const double topBefore = graph().scale().top;
        painted.paints.clear();
        QTest::mouseMove(&graph(), point + QPoint(0, 60));
        QTest::mouseMove(&graph(), point + QPoint(0, -30 - 3 * frame));
        clock.advance(1.0 / 60);
        main.runUntilIdle();
        QCoreApplication::processEvents();
        const double gain = store->presets.draft().peek()->bands[0].gain;
        EXPECT_GT(gain, before) << "the frame did not apply its last step";
        ASSERT_EQ(painted.paints.size(), 1u) << "the frame was not painted once";
        EXPECT_EQ(painted.paints[0].second, gain) << "the frame drew another step than its last";
        if (graph().scale().top > topBefore) ++gliding;
        // Between this frame and the next: the step's save answered, the spectrum moved
        // (its frames come at their pace on the store's clock, up to two display frames).
        painted.paints.clear();
        answered();
        if (HasFatalFailure()) return;
        // The store's clock moves at most 50 ms, as two display frames do.
        if (spectrumMovedFrom(spectrum, 50, 200)) ++moved;
        QCoreApplication::processEvents();
        EXPECT_EQ(painted.paints.size(), 0u) << "the graph was painted between two frames of the glide";
        EXPECT_EQ(gainPlayed(), gain) << "korveld plays another step than the frame's last";
        spectrum = store->levels.spectrum().bins().peek();
        before = gain;
    }
    EXPECT_GE(gliding, 3) << "the range did not glide under the drag";
    EXPECT_GE(moved, 1) << "the spectrum did not move between frames";
    EXPECT_GT(graph().scale().top, top);
    QTest::mouseRelease(&graph(), Qt::LeftButton, {}, point);
    settleAll();
}

// A band dragged a step at a time while the tone plays: a new frame of the live spectrum
// that comes while a step waits for its frame is not painted on its own but with the
// step, the whole graph in one paint, which shows the step and the newest spectrum; what
// korveld plays is the step.
TEST_F(PanelRepaint, ASpectrumFrameBeforeAStepsFrameIsPaintedWithTheStep) {
    const QPoint point = oneBand(1000, 2);
    ASSERT_FALSE(HasFailure());
    QTest::mousePress(&graph(), Qt::LeftButton, {}, point);
    QTest::mouseMove(&graph(), point + QPoint(0, -6));
    settleAll();
    ASSERT_TRUE(graph().dragging());
    GraphPaints painted(graph());
    main.runUntilIdle();
    QCoreApplication::processEvents();
    std::vector<double> spectrum = store->levels.spectrum().bins().peek();
    int moved = 0;
    for (int step = 1; step <= 8; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const double before = store->presets.draft().peek()->bands[0].gain;
        painted.paints.clear();
        QTest::mouseMove(&graph(), point + QPoint(0, step % 2 ? -14 : -6));
        // While the step waits for its frame, the spectrum's next frame comes (from korveld,
        // at its pace on the store's clock).
        const bool newSpectrum = spectrumMovedFrom(spectrum, 100, 100);
        moved += newSpectrum;
        QCoreApplication::processEvents();
        EXPECT_EQ(painted.paints.size(), 0u) << "the graph was painted before the step's frame";
        clock.advance(1.0 / 60);
        main.runUntilIdle();
        QCoreApplication::processEvents();
        const double gain = store->presets.draft().peek()->bands[0].gain;
        EXPECT_NE(gain, before) << "the frame did not apply the step";
        ASSERT_EQ(painted.paints.size(), 1u) << "the step's frame was not painted once";
        EXPECT_EQ(painted.paints[0].second, gain) << "the frame drew another step";
        if (newSpectrum) {
            EXPECT_EQ(painted.paints[0].first, QRegion(graph().rect())) << "the new spectrum was not drawn whole";
        }
        answered();
        if (HasFatalFailure()) return;
        EXPECT_EQ(gainPlayed(), gain) << "korveld plays another step";
        // What came meanwhile, with no step waiting, is painted before the next step.
        main.runUntilIdle();
        QCoreApplication::processEvents();
        spectrum = store->levels.spectrum().bins().peek();
    }
    EXPECT_GE(moved, 2) << "the spectrum did not move while steps waited";
    QTest::mouseRelease(&graph(), Qt::LeftButton, {}, point);
    settleAll();
}

// The world's player plays noise: a spectrum that moves frame after frame, as music's does.
struct PanelUnderNoise : PanelRepaint {
    void startDaemon() override {
        std::string world = testing::panelWorld(true);
        const std::string tone = R"("sine": 1000)";
        world.replace(world.find(tone), tone.size(), R"("noise": true)");
        startOn(world);
    }
};

// The preset pop-up open over the graph while the noise's spectrum moves: each frame of
// the spectrum repaints the graph and the list's shadow, and nothing of the list, its
// rows or its scroller (an open list once cost as much as the spectrum it hid).
TEST_F(PanelUnderNoise, AnOpenPresetListIsNotRepaintedByTheSpectrumsFrames) {
    open();
    ASSERT_TRUE(until([&] {
        settleAll();
        return !store->presets.saving().peek() && !store->levels.spectrum().bins().peek().empty();
    }));
    ui::PopUpListButton& button = pinned().bar().presetButton();
    QWidget* opened = presetListOpened();
    ASSERT_TRUE(opened);
    QWidget& list = *opened;
    ASSERT_TRUE(inWindow(list).intersects(inWindow(graph()))) << "the list does not lie over the graph";
    Watch watch;
    std::vector<double> spectrum = store->levels.spectrum().bins().peek();
    int moved = 0;
    for (int turn = 0; turn < 40 && moved < 8; ++turn) {
        if (spectrumMovedFrom(spectrum, 50, 200)) ++moved;
        QCoreApplication::processEvents();
        spectrum = store->levels.spectrum().bins().peek();
    }
    ASSERT_GE(moved, 8) << "the spectrum did not move";
    std::vector<std::string> listPainted;
    int graphPainted = 0;
    for (const auto& [widget, region] : watch.paints) {
        if (widget == &list || list.isAncestorOf(widget)) listPainted.push_back(typeid(*widget).name());
        if (widget == &graph()) ++graphPainted;
    }
    EXPECT_GE(graphPainted, 4) << "the graph did not draw the spectrum's frames";
    EXPECT_TRUE(listPainted.empty()) << listPainted.size() << " paints of the list, the first of "
                                     << listPainted.front();
    EXPECT_TRUE(button.open());
}

// A store of a few hundred presets, written before korveld starts: the preset pop-up's
// list is as tall as the panel lets it be.
struct PanelWithManyPresets : PanelRepaint {
    void startDaemon() override {
        std::filesystem::create_directories(dir.path() / "data");
        std::ofstream(dir.path() / "data" / "zov.json") << json::write(korvel::testing::many_presets_store(300, 1.0, false));
        startOn(testing::panelWorld(true));
    }
};

// Keys typed into the open preset pop-up, each drawn at once. The list is drawn over what
// lies beneath it, drawn once when it opened: a key that moves the highlight redraws the
// list's rows and nothing of the window under the list, and one that jumps to the list's
// end (its rows made anew, the window under them asked to draw again) leaves all of the
// window that the list covers undrawn; neither draws the panel's shadow, face and edge
// line or what lies beneath the list again, and what each key repaints shows what the
// window drawn whole shows. The other appearance draws both once more, and no more for
// its keys.
TEST_F(PanelWithManyPresets, KeysTypedIntoThePresetListRedrawItsRowsAndNothingUnderIt) {
    open();
    ASSERT_TRUE(until([&] {
        settleAll();
        return !store->presets.saving().peek();
    }));
    QWidget* opened = presetListOpened();
    ASSERT_TRUE(opened);
    auto& list = static_cast<ui::PopUpListView&>(*opened);
    PanelWindow& window = panel->panel();
    QImage blank(window.size(), QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    auto whole = [&] {
        QImage image = blank;
        window.render(&image, QPoint(), QRegion(window.rect()));
        return image;
    };
    struct Key {
        const char* name;
        int key;
        bool jumps;  // to an end of the list, its rows made anew
    };
    // Down at the top of the list moves the highlight without moving the rows.
    const std::vector<Key> keys{{"P", Qt::Key_P, false},      {"r", Qt::Key_R, false},       {"e", Qt::Key_E, false},
                                {"End", Qt::Key_End, true},   {"Home", Qt::Key_Home, true}, {"Down", Qt::Key_Down, false}};
    for (const ui::Appearance appearance : {ui::Appearance::dark, ui::Appearance::light}) {
        SCOPED_TRACE(appearance == ui::Appearance::light ? "light" : "dark");
        const int drawnBefore = window.backdropsDrawn(), beneathBefore = list.backdropsDrawn();
        ui::Appearances::force(&window, appearance);
        settleAll();
        window.repaint();
        EXPECT_EQ(window.backdropsDrawn(), drawnBefore + 1) << "a new appearance did not draw the face once anew";
        EXPECT_EQ(list.backdropsDrawn(), beneathBefore + 1) << "a new appearance did not draw what lies beneath the list anew";
        const int drawn = window.backdropsDrawn(), beneath = list.backdropsDrawn();
        for (const Key& key : keys) {
            SCOPED_TRACE(std::string("key ") + key.name);
            const int left = list.beneathLeft();
            const int scrolled = list.scrollOffset();
            Watch watch;
            QTest::keyClick(&list, static_cast<Qt::Key>(key.key));
            list.repaint();
            const bool moved = list.scrollOffset() != scrolled;
            if (key.jumps) {
                EXPECT_TRUE(moved) << "the key did not move the list";
            }
            QRegion part;
            std::vector<std::string> under;
            for (const auto& [widget, region] : watch.paints) {
                part += region;
                if (widget != &list && !list.isAncestorOf(widget)) under.push_back(typeid(*widget).name());
            }
            ASSERT_FALSE(part.isEmpty()) << "the key repainted nothing";
            // Asked or not, nothing under the list is drawn; a key that leaves the rows where
            // they were asks nothing under it.
            EXPECT_EQ(list.beneathLeft() - left, static_cast<int>(under.size()))
                << "of the window under the list, some was drawn:" << watch.said();
            if (key.key == Qt::Key_Down) {
                EXPECT_FALSE(moved) << "Down at the top of the list moved it";
            }
            if (moved) {
                EXPECT_GT(under.size(), 0u) << "the list moved, yet asked nothing under it to draw";
            } else {
                EXPECT_TRUE(under.empty()) << "a redraw of rows asked the window under the list:" << watch.said();
            }
            // The part cleared and painted over the window as it was, as the window's store
            // does, against the window painted whole.
            QImage shown = whole();
            const QImage expected = shown;
            {
                QPainter clear(&shown);
                clear.setCompositionMode(QPainter::CompositionMode_Source);
                for (const QRect& r : part) clear.fillRect(r, Qt::transparent);
            }
            window.render(&shown, part.boundingRect().topLeft(), part);
            EXPECT_EQ(differing(shown, expected, part), 0) << "pixels of the key's part differ from the window drawn whole";
        }
        EXPECT_EQ(window.backdropsDrawn(), drawn) << "the keys drew the panel's shadow and face again";
        EXPECT_EQ(list.backdropsDrawn(), beneath) << "the keys drew what lies beneath the list again";
        settleAll();
    }
}

// The world's player is there but plays nothing: no level, no spectrum moves.
struct PanelAtRest : PanelRepaint {
    void startDaemon() override {
        std::ofstream(dir.path() / "world.json") << R"({
            "devices": [{"uid": "usb-dac", "name": "USB DAC", "transport": "usb", "rate": 48000,
                         "channels": 2, "volume": "main", "db": -12, "default": true}],
            "processes": [{"pid": 501, "bundle_id": "com.example.player", "path": "/Applications/Player.app/player"}],
            "bundles": [{"path": "/Applications/Player.app", "id": "com.example.player", "name": "Player", "agent": false}]})";
        daemon = korvel::testing::DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()}, audio());
        ASSERT_TRUE(daemon);
        worldPlayer = "com.example.player";
    }
};

// The panel open on its first page with nothing playing and nothing moved: over three
// seconds of frames it asks for none, paints nothing and sees at most a few timers and
// socket activations (the daemon's keep-alives).
TEST_F(PanelAtRest, TheOpenPanelAsksForNoFrameAndPaintsNothing) {
    open();
    // At rest: the player listed (as the fixture knows it), the silence's spectrum drawn
    // once, nothing saving, nothing moving.
    const HeldView<GraphView> graph = store->panelSource().graph;
    ASSERT_TRUE(until([&] {
        settleAll();
        return !clock.busy() && !store->presets.saving().peek() && !graph->spectrumBins().empty();
    }));
    settleAll();
    int framesWanted = 0;
    Watch watch;
    for (int frame = 0; frame < 180; ++frame) {
        if (clock.busy()) ++framesWanted;
        clock.advance(1.0 / 60);
        main.advance(std::chrono::milliseconds(1000) / 60);
        main.runUntilIdle();
        // Whatever korveld sends meanwhile is read; a paint ends the frames at once.
        const bool painted = QTest::qWaitFor(
            [&] {
                main.runUntilIdle();
                return !watch.paints.empty();
            },
            5);
        if (painted) break;
    }
    EXPECT_EQ(framesWanted, 0);
    EXPECT_TRUE(watch.paints.empty()) << "painted:" << watch.said();
    EXPECT_LE(watch.timers, 6);
    EXPECT_LE(watch.sockets, 6);
}

// Bands added one at a time, each saved and answered by korveld: the Auto and Limiter
// pills under the graph show what they showed, so neither the edits nor korveld's answers
// repaint them, though the row is told of each (the preamp beside them moves).
TEST_F(PanelAtRest, AnEditAndItsAnswerRepaintNeitherPillTheyLeaveAlone) {
    open();
    store->editing.addBand(300, 3);
    const HeldView<GraphView> graph = store->panelSource().graph;
    ASSERT_TRUE(until([&] {
        settleAll();
        return !clock.busy() && !store->presets.saving().peek() && !graph->spectrumBins().empty();
    }));
    const LevelSafetyRow& row = pinned().level();
    const std::set<const QWidget*> pills{&row.automatic(), &row.limiter()};
    const bool automatic = row.automatic().isOn(), limiting = row.limiter().isOn();
    int answered = 0;
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        Watch watch;
        store->editing.addBand(300 + 600 * step, 3);
        main.runUntilIdle();
        answered += store->presets.saving().peek().has_value();
        ASSERT_TRUE(until([&] {
            settleAll();
            return !clock.busy() && !store->presets.saving().peek();
        }));
        ASSERT_EQ(store->presets.draft().peek()->bands.size(), static_cast<std::size_t>(step + 1));
        ASSERT_EQ(row.automatic().isOn(), automatic);
        ASSERT_EQ(row.limiter().isOn(), limiting);
        const auto pillPaints = std::count_if(watch.paints.begin(), watch.paints.end(),
                                              [&](const auto& paint) { return pills.count(paint.first) > 0; });
        EXPECT_EQ(pillPaints, 0) << "a pill was repainted; painted:" << watch.said();
    }
    EXPECT_GE(answered, 1) << "no edit was saved while watched";
}

}  // namespace panel_repaint_test
}  // namespace
}  // namespace korvel::app
