// The tone handles' arithmetic against hand-worked values: where each handle stands and how
// crowded handles are pushed apart, what one drag of a handle writes (ranges, rounding,
// detents, fine mode, the Alt shapes) and what the keyboard's nudges do at the ends.
#include <cmath>

#include <gtest/gtest.h>

#include "app/ui/graph/tone_handles.h"

namespace korvel::app::ui {
namespace {
namespace tone_handles_test {

const GraphScale scale{QSizeF(600, 240), 12};  // 20 dB per 200 pt; 200 pt per decade

ToneSettings on() {
    ToneSettings t;
    t.enabled = true;
    return t;
}

TEST(ToneHandles, WhichAreShownAndWhereTheyStand) {
    auto knowsAll = [](ToneSettings::Field) { return true; };
    EXPECT_TRUE(ToneHandles::shown(std::nullopt, false, false, knowsAll).empty());
    EXPECT_TRUE(ToneHandles::shown(ToneSettings{}, false, false, knowsAll).empty());  // off
    EXPECT_TRUE(ToneHandles::shown(on(), true, false, knowsAll).empty());              // bypassed
    EXPECT_TRUE(ToneHandles::shown(on(), false, true, knowsAll).empty());              // Sweep Tune runs
    using H = ToneHandle;
    EXPECT_EQ(ToneHandles::shown(on(), false, false, knowsAll), (std::vector<H>{H::tilt, H::bass, H::mid, H::treble}));
    ToneSettings second = on();
    second.mid2Hz = 3000;
    EXPECT_EQ(ToneHandles::shown(second, false, false, knowsAll),
              (std::vector<H>{H::tilt, H::bass, H::mid, H::mid2, H::treble}));
    EXPECT_EQ(ToneHandles::part(H::mid, second), "Low mids");
    EXPECT_EQ(ToneHandles::part(H::mid, on()), "Mids");
    // An older plugin without the tilt.
    auto noTilt = [](ToneSettings::Field f) { return f != &ToneSettings::tilt; };
    EXPECT_EQ(ToneHandles::shown(on(), false, false, noTilt), (std::vector<H>{H::bass, H::mid, H::treble}));

    // 1 dB per octave at the default pivot: 1000 Hz, +8 dB.
    ToneSettings tilt = on();
    tilt.tilt = 1;
    const QPointF at = ToneHandles::natural(H::tilt, tilt, scale);
    EXPECT_NEAR(at.x(), 600 * std::log10(50.0) / 3, 1e-9);
    EXPECT_NEAR(at.y(), 240.0 * (12 - 8) / 24, 1e-9);
    tilt.tilt = 2;  // 16 dB: at the top edge
    EXPECT_NEAR(ToneHandles::natural(H::tilt, tilt, scale).y(), 0, 1e-9);
}

TEST(ToneHandles, CrowdedHandlesArePushedApartAndKeptInside) {
    using H = ToneHandle;
    ToneSettings t = on();
    t.bassHz = 100;
    t.trebleHz = 8000;
    // Far apart: where they are.
    auto spread = ToneHandles::drawn({H::bass, H::treble}, t, scale);
    EXPECT_EQ(spread[0].second, ToneHandles::natural(H::bass, t, scale));
    EXPECT_EQ(spread[1].second, ToneHandles::natural(H::treble, t, scale));
    // At the same height and 10 pt apart: exactly 18 pt apart, the left one staying.
    t.trebleHz = 100 * std::pow(10.0, 10.0 / 200);
    t.bassHz = 100;
    auto close = ToneHandles::drawn({H::bass, H::treble}, t, scale);
    EXPECT_NEAR(close[1].second.x() - close[0].second.x(), 18, 1e-9);
    EXPECT_NEAR(close[0].second.x(), 600 * std::log10(5.0) / 3, 1e-9);
    // Two at the right edge: the second pass brings the pushed one back and moves its
    // neighbour left.
    t.mid2Hz = 20000;
    t.trebleHz = 20000;
    auto edge = ToneHandles::drawn({H::mid2, H::treble}, t, scale);
    EXPECT_NEAR(std::max(edge[0].second.x(), edge[1].second.x()), 600, 1e-9);
    EXPECT_NEAR(std::abs(edge[0].second.x() - edge[1].second.x()), 18, 1e-9);
}

// One drag of a handle from its natural location, as the graph runs it at the end.
ToneSettings dragged(ToneHandle h, ToneSettings t, QPointF by, bool option = false, bool fine = false,
                     bool settle = true, ToneHandles::Knows knows = {}) {
    const ToneHandles::Start start{ToneHandles::natural(h, t, scale), t};
    ToneHandles::apply(h, t, start, by, option, fine, settle, scale, knows);
    return t;
}

TEST(ToneHandles, ADragWritesWithinRangesOnDetentsAndRounded) {
    using H = ToneHandle;
    const double perDb = 10;  // points per dB at this scale
    struct Case {
        const char* what;
        H handle;
        QPointF by;
        bool option;
        ToneSettings::Field field;
        double want;
    };
    const std::vector<Case> cases = {
        {"tilt up by 8 dB: 1 dB/oct", H::tilt, {0, -8 * perDb}, false, &ToneSettings::tilt, 1},
        {"bass up 6 dB", H::bass, {0, -6 * perDb}, false, &ToneSettings::bass, 6},
        {"bass far left", H::bass, {-600, 0}, false, &ToneSettings::bassHz, 20},
        {"bass far right", H::bass, {600, 0}, false, &ToneSettings::bassHz, 500},
        {"treble far left", H::treble, {-600, 0}, false, &ToneSettings::trebleHz, 1000},
        {"treble far right", H::treble, {600, 0}, false, &ToneSettings::trebleHz, 16000},
        {"mids far left", H::mid, {-600, 0}, false, &ToneSettings::midHz, 150},
        {"tilt pivot far right", H::tilt, {600, 0}, false, &ToneSettings::pivotHz, 5000},
        // 1000 Hz moved right by 40 pt: 1000 · 10^(40/200) = 1584.9 Hz, in 100 Hz steps.
        {"mids right 40 pt", H::mid, {40, 0}, false, &ToneSettings::midHz, 1600},
        // 100 Hz left by 23 pt: 100 · 10^(−23/200) = 76.74 Hz, in whole hertz.
        {"bass left 23 pt", H::bass, {-23, 0}, false, &ToneSettings::bassHz, 77},
        // Alt: a bell up by 4 dB widens by one octave; a shelf up by 6 dB doubles its Q.
        {"mids Alt up 4 dB", H::mid, {0, -4 * perDb}, true, &ToneSettings::midWidth, 2.5},
        {"bass Alt up 3 dB: Q times 1.41", H::bass, {0, -3 * perDb}, true, &ToneSettings::bassQ, 1},
    };
    for (const Case& c : cases) {
        const ToneSettings t = dragged(c.handle, on(), c.by, c.option);
        ASSERT_TRUE((t.*c.field).has_value()) << c.what;
        EXPECT_NEAR(*(t.*c.field), c.want, 1e-9) << c.what;
    }
    // Alt on a shelf moves no frequency and no gain.
    const ToneSettings alt = dragged(H::bass, on(), {50, -30}, true);
    EXPECT_FALSE(alt.bassHz.has_value());
    EXPECT_FALSE(alt.bass.has_value());
    // Without a shelf Q the slope steepens by the height instead, within 3…12.
    auto noQ = [](ToneSettings::Field f) { return f != &ToneSettings::bassQ && f != &ToneSettings::trebleQ; };
    EXPECT_EQ(dragged(H::bass, on(), {0, -4 * perDb}, true, false, true, noQ).bassSlope, 10);
    EXPECT_EQ(dragged(H::bass, on(), {0, -12 * perDb}, true, false, true, noQ).bassSlope, 12);
    EXPECT_FALSE(dragged(H::bass, on(), {0, -4 * perDb}, true, false, true, noQ).bassQ.has_value());
    // A field the plugin does not know is never written.
    auto noPivot = [](ToneSettings::Field f) { return f != &ToneSettings::pivotHz; };
    EXPECT_FALSE(dragged(H::tilt, on(), {80, 0}, false, false, true, noPivot).pivotHz.has_value());
}

TEST(ToneHandles, FineDragsMoveAQuarterWithoutDetentsAndLettingGoNearOneSettles) {
    using H = ToneHandle;
    // Fine: 8 dB up moves the bass 2 dB, not pulled to 3.
    EXPECT_EQ(dragged(H::bass, on(), {0, -80}, false, true).bass, 2);
    // 2.9 dB without fine: near the 3 dB detent's mark, letting go puts it on it.
    EXPECT_EQ(dragged(H::bass, on(), {0, -29}, false, false, true).bass, 3);
    // While dragging (no settle) a value well away from any detent stays as dragged.
    EXPECT_EQ(dragged(H::bass, on(), {0, -45}, false, false, false).bass, 4.5);
    // The detent tick: reported when a value lands on a detent it did not hold.
    ToneSettings t = on();
    const ToneHandles::Start start{ToneHandles::natural(H::tilt, t, scale), t};
    EXPECT_TRUE(ToneHandles::apply(H::tilt, t, start, {0, -80}, false, false, true, scale, {}));
    EXPECT_FALSE(ToneHandles::apply(H::tilt, t, start, {0, -80}, false, false, true, scale, {}));
}

TEST(ToneHandles, NudgesStepAndStopAtTheEnds) {
    using H = ToneHandle;
    struct Case {
        H handle;
        ToneSettings::Field field;
        double first, second;
    };
    for (const Case& c : {Case{H::bass, &ToneSettings::bass, 1, 2}, Case{H::mid, &ToneSettings::mid, 0.5, 1},
                          Case{H::tilt, &ToneSettings::tilt, 0.2, 0.4}, Case{H::treble, &ToneSettings::treble, 1, 2}}) {
        auto once = ToneHandles::nudged(c.handle, on(), true);
        ASSERT_TRUE(once);
        EXPECT_NEAR(*((*once).*c.field), c.first, 1e-9);
        auto twice = ToneHandles::nudged(c.handle, *once, true);
        ASSERT_TRUE(twice);
        EXPECT_NEAR(*((*twice).*c.field), c.second, 1e-9);
    }
    ToneSettings top = on();
    top.bass = 12;
    EXPECT_FALSE(ToneHandles::nudged(H::bass, top, true));
    EXPECT_EQ(ToneHandles::nudged(H::bass, top, false)->bass, 11);
}

}  // namespace tone_handles_test
}  // namespace
}  // namespace korvel::app::ui
