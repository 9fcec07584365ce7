// The graph's motions as plain values: the ease, the band glide between two versions of a
// preset (frozen, retargeted mid-way and after it ended), and where the live spectrum's
// bins stand on the graph's axes.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "app/ui/graph/graph_tween.h"
#include "app/ui/graph/live_spectrum.h"

namespace korvel::app::ui {
namespace {
namespace graph_tween_test {

Band bell(double hz, double db, std::optional<double> q, double octaves = 1, std::int64_t type = 0) {
    Band b;
    b.type = type;
    b.frequency = hz;
    b.gain = db;
    b.q = q;
    b.bandwidth = octaves;
    return b;
}

// The time at which the ease-out cubic reaches `k`: p = 1 − (1 − k)^(1/3) of 0.2 s.
double when(double k) { return 0.2 * (1 - std::cbrt(1 - k)); }

TEST(Ease, OutCubicOverAFifthOfASecond) {
    struct Case {
        double t, k;
    } cases[] = {{-0.1, 0}, {0, 0}, {0.1, 0.875}, {0.2, 1}, {0.5, 1}, {when(0.5), 0.5}};
    for (const Case& c : cases) EXPECT_NEAR(Ease::out(0, c.t), c.k, 1e-12) << c.t;
    EXPECT_TRUE(Ease::running(0, 0.199));
    EXPECT_FALSE(Ease::running(0, 0.2));
    EXPECT_EQ(Ease::blend({0, 10}, {10, 20}, 0.25), (std::vector<double>{2.5, 12.5}));
    EXPECT_EQ(Ease::blend({0}, {10, 20}, 0.25), (std::vector<double>{10, 20}));  // unequal: the new one
}

TEST(GraphTween, MatchingBandsGlideOthersJump) {
    const GraphTween tween{{bell(100, 0, std::nullopt, 1), bell(1000, 2, 1), bell(5000, 3, 1)},
                           {bell(400, 6, 2, 2), bell(1000, -4, 1, 1, 9), bell(5000, 3, 1), bell(9000, 1, 1)},
                           10,
                           false};
    const auto half = tween.value(10 + when(0.5));
    ASSERT_EQ(half.size(), 4u);
    // 100 → 400 Hz halfway on the log axis is 200 Hz; gain and width halfway on straight lines.
    EXPECT_NEAR(half[0].frequency, 200, 1e-9);
    EXPECT_NEAR(half[0].gain, 3, 1e-9);
    EXPECT_NEAR(half[0].bandwidth, 1.5, 1e-9);
    // A band without Q starts from the Q its octave width stands for: √2 for one octave.
    EXPECT_NEAR(*tween.value(10)[0].q, std::numbers::sqrt2, 1e-12);
    EXPECT_NEAR(*half[0].q, (std::numbers::sqrt2 + 2) / 2, 1e-9);
    // Another shape (a low shelf now) and an added band show their new values at once.
    EXPECT_EQ(half[1], tween.to[1]);
    EXPECT_EQ(half[3], tween.to[3]);
    EXPECT_EQ(tween.value(10.2), tween.to);
    EXPECT_EQ(tween.value(9)[0].frequency, 100);  // not started: where it starts

    // Frozen under a drag: it stays; let go, it glides on from there.
    const GraphTween held = tween.holding(10 + when(0.5));
    EXPECT_TRUE(held.held);
    EXPECT_EQ(held.value(50), half);
    EXPECT_EQ(held.holding(60), held);
    const GraphTween released = held.released(20);
    EXPECT_EQ(released.value(20), half);
    EXPECT_EQ(released.value(20.2), tween.to);
}

TEST(GraphTween, RetargetingContinuesFromWhereTheBandsAre) {
    const std::vector<Band> a{bell(100, 0, 1)}, b{bell(400, 8, 1)}, c{bell(1000, -4, 1)};
    const GraphTween first = GraphTween::retarget(std::nullopt, a, b, 0);
    EXPECT_EQ(first, (GraphTween{a, b, 0, false}));
    struct Case {
        const char* what;
        GraphTween current;
        double at;
        std::vector<Band> from;
    } cases[] = {
        {"mid-way: from where the bands are", first, 0.1, first.value(0.1)},
        {"ended, not yet cleared: from the version given", first, 0.25, b},
        {"frozen: from the frozen bands", first.holding(0.05), 0.3, first.value(0.05)},
    };
    for (const Case& k : cases) {
        const GraphTween next = GraphTween::retarget(k.current, b, c, k.at);
        EXPECT_EQ(next.from, k.from) << k.what;
        EXPECT_EQ(next.to, c) << k.what;
        EXPECT_EQ(next.start, k.at) << k.what;
        EXPECT_FALSE(next.held) << k.what;
    }
    // Mid-way at 0.1 s: 100 Hz → 400 Hz at k = 0.875 is 100·4^0.875 Hz.
    EXPECT_NEAR(first.value(0.1)[0].frequency, 100 * std::pow(4, 0.875), 1e-9);
}

TEST(LiveSpectrum, BinsSpreadEvenlyOverTheLogAxisFromTopAtZeroDbToBottomAt78Below) {
    const std::vector<double> bins{3, 0, -39, -100};
    const QSizeF size(300, 156);
    const auto points = LiveSpectrum::points(bins, size);
    ASSERT_EQ(points.size(), 4u);
    const double wantY[] = {0, 0, 78, 156};
    for (std::size_t i = 0; i < 4; ++i) {
        // Bin i of 4 stands for 20·1000^((i + 0.5) / 4) Hz; 20 Hz is the left edge, 20 kHz the right.
        const double hz = 20 * std::pow(1000.0, (static_cast<double>(i) + 0.5) / 4);
        EXPECT_NEAR(points[i].x(), std::log10(hz / 20) / std::log10(1000.0) * 300, 1e-9) << i;
        EXPECT_NEAR(points[i].y(), wantY[i], 1e-9) << i;
    }
    EXPECT_TRUE(LiveSpectrum::points({}, size).empty());
}

}  // namespace graph_tween_test
}  // namespace
}  // namespace korvel::app::ui
