// The output's level line under the volume slider ages on its own: fed by the store's level
// readouts on virtual time, a level older than half a second is no longer drawn and the
// limiting readout beside it goes, without a new sample and without a periodic timer.
#include <cstdlib>

#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/level_readouts.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/level_line.h"
#include "app/ui/panel/volume_row.h"

namespace korvel::app {
namespace {
namespace level_line_test {

using namespace std::chrono_literals;

// The panel's level view over real readouts; no spectrum is watched here.
struct ReadoutLevels final : LevelsView {
    LevelReadouts& readouts;
    explicit ReadoutLevels(LevelReadouts& fed) : readouts(fed) {}
    std::optional<OutputLevel> level() override { return readouts.level().get(); }
    double heldReduction() override { return readouts.level().get(), readouts.heldReduction(); }
    std::chrono::steady_clock::time_point levelAt() override { return readouts.level().get(), readouts.levelAt(); }
    std::chrono::steady_clock::time_point reductionFallsAt() override {
        return readouts.level().get(), readouts.reductionFallsAt();
    }
    std::vector<double> spectrumBins() override { return {}; }
    bool spectrumShown() override { return false; }
    std::shared_ptr<void> watchSpectrum() override { return nullptr; }
    void setSpectrumShown(bool) override {}
};

struct AgingLevel : ::testing::Test {
    VirtualExecutor main;
    LevelReadouts readouts{[this] { return main.now(); }};
    ReadoutLevels levels{readouts};

    PanelSource source() {
        PanelSource s;
        s.enabled = [] { return true; };
        s.sound.levels = HeldView<LevelsView>(levels, nullptr);
        return s;
    }
    void settle() {
        main.runUntilIdle();
        QCoreApplication::processEvents();
    }
    // The line as drawn, one pixel per point.
    static QImage drawn(LevelLine& line) { return line.grab().toImage().convertToFormat(QImage::Format_ARGB32); }
};

TEST_F(AgingLevel, AStaleLevelLeavesOnlyTheTrackAndTheLimitingReadoutGoes) {
    LevelLine line(source(), main);
    ui::Appearances::force(&line, ui::Appearance::light);
    line.resize(200, static_cast<int>(LevelLine::tickHeight));
    line.show();
    VolumeRow row(source(), main);
    // -15 dB fills three quarters of the line; the hold at -6 dB sits at 90 %.
    readouts.liveLevel(OutputLevel{-15.0, -6.0, true, 3.5});
    settle();

    struct Moment {
        std::chrono::milliseconds after;  // since the sample
        bool fresh;
    };
    const Moment moments[] = {{0ms, true}, {400ms, true}, {500ms, true}, {501ms, false}, {2000ms, false}};
    auto elapsed = 0ms;
    for (const Moment& m : moments) {
        main.advance(m.after - elapsed);
        elapsed = m.after;
        settle();
        const QImage image = drawn(line);
        const int mid = image.height() / 2;
        // The fill is the light accent (#C23A12 at 72 %) and the limiting tick the caution
        // colour (#A86200); stale, only the faint grey track (#15171E at 7.5 %) is left.
        const QColor fill = image.pixelColor(100, mid);
        const QColor tick = image.pixelColor(180, 1);
        const QColor clear = image.pixelColor(100, 0);  // above the track
        auto warmth = [](const QColor& c) { return c.red() - c.blue(); };
        if (m.fresh) {
            EXPECT_GT(warmth(fill), 80) << m.after.count();
            EXPECT_GT(warmth(tick), 80) << m.after.count();
            EXPECT_EQ(line.toolTip(), "Limiter is turning peaks down. Lower the preamp.");
            EXPECT_EQ(row.limiting(), "-3.5 dB") << m.after.count();
        } else {
            EXPECT_LT(std::abs(warmth(fill)), 20) << m.after.count();
            EXPECT_LT(std::abs(warmth(tick)), 20) << m.after.count();
            EXPECT_LT(fill.lightness(), clear.lightness()) << m.after.count();  // the track stays
            EXPECT_EQ(line.toolTip(), "");
            EXPECT_EQ(row.limiting(), "") << m.after.count();
        }
    }
    // Stale, it waits for the next sample: nothing wakes it any more.
    EXPECT_EQ(main.timers(), 0u);
    readouts.liveLevel(OutputLevel{-15.0, -6.0, false, std::nullopt});
    settle();
    EXPECT_TRUE(line.fresh().has_value());
    const QColor fill = drawn(line).pixelColor(100, static_cast<int>(LevelLine::tickHeight) / 2);
    EXPECT_GT(fill.red() - fill.blue(), 80);
}

TEST_F(AgingLevel, SamplesThatKeepComingKeepTheLineFresh) {
    LevelLine line(source(), main);
    line.resize(200, static_cast<int>(LevelLine::tickHeight));
    line.show();
    // The same sample every 0.2 s republishes nothing, yet the line stays drawn.
    for (int i = 0; i < 10; ++i) {
        readouts.liveLevel(OutputLevel{-20.0, -10.0, false, std::nullopt});
        main.advance(200ms);
        settle();
        EXPECT_TRUE(line.fresh().has_value()) << i;
    }
    main.advance(400ms);
    settle();
    EXPECT_FALSE(line.fresh().has_value());
}

// A level that leaves the track bare (silence, as korveld's first look at a quiet output
// gives) draws what a stale one does: when it goes stale, nothing is painted. A level that
// fills or ticks the line is painted again as it goes.
TEST_F(AgingLevel, GoingStaleRepaintsTheLineOnlyWhenItsPictureChanges) {
    struct Case {
        const char* what;
        OutputLevel level;
        bool repainted;
    };
    const Case cases[] = {
        {"silence", OutputLevel{std::nullopt, std::nullopt, false, std::nullopt}, false},
        {"a peak under the scale", OutputLevel{-75.0, std::nullopt, false, std::nullopt}, false},
        {"a reduction without a hold", OutputLevel{std::nullopt, std::nullopt, true, 2.0}, false},
        {"a peak on the scale", OutputLevel{-15.0, std::nullopt, false, std::nullopt}, true},
        {"a hold under the scale", OutputLevel{std::nullopt, -75.0, false, std::nullopt}, true},
    };
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint;
            return false;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LevelLine line(source(), main);
        ui::Appearances::force(&line, ui::Appearance::light);
        line.resize(200, static_cast<int>(LevelLine::tickHeight));
        Paints paints;
        line.installEventFilter(&paints);
        line.show();
        readouts.liveLevel(c.level);
        // On the screen and painted with the fresh level: a later update is painted as
        // soon as the events are read.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&line));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            settle();
            return paints.count > 0;
        }));
        ASSERT_TRUE(line.fresh().has_value());
        const QImage fresh = drawn(line);
        paints.count = 0;
        main.advance(LevelLine::freshFor + 1ms);
        settle();
        ASSERT_FALSE(line.fresh().has_value());
        // A repaint is waited for; none is looked for once the events are read.
        const bool repainted = c.repainted ? QTest::qWaitFor([&] {
            settle();
            return paints.count > 0;
        }) : paints.count > 0;
        line.removeEventFilter(&paints);
        EXPECT_EQ(repainted, c.repainted) << paints.count << " paints";
        EXPECT_EQ(drawn(line) != fresh, c.repainted) << "what the line shows";
        main.advance(1s);
        settle();
    }
}

}  // namespace level_line_test
}  // namespace
}  // namespace korvel::app
