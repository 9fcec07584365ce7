// The clipping latch and the level meter on a manual clock.

#include <chrono>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/clipping/latch.h"
#include "zov/level/meter.h"

namespace zov {
namespace {
namespace clipping_level_test {

using namespace std::chrono_literals;
namespace json = korvel::json;
using Instant = std::chrono::steady_clock::time_point;
// An hour past the clock's zero point, so that ages taken off it below, up to 6.1 s, still give
// times after that point.
const Instant t0{std::chrono::hours(1)};

json::Value report(bool active, std::uint64_t count) {
    return json::Value{{"active", active}, {"clipped", count}, {"hold_ms", 500}};
}

TEST(ClippingLatch, LatchesForHalfASecondAndSpacesActiveReports) {
    // One call of Latch::look, at an offset from t0. The count is a running total, so a clip is a
    // rise between two looks and not a value above zero.
    struct Look {
        std::chrono::milliseconds at;
        std::uint64_t count;
        bool live;
        std::optional<bool> reports;  // none: no report
        bool counted_anew = false;    // the engine was rebuilt since the last look
    };
    struct Case {
        const char* name;
        std::vector<Look> looks;
    };
    // The looks of a case build on each other, as the latch carries the last count, the last rise
    // and what it last reported. In the case where live goes off, the count rises at 300 ms and
    // stands still at 400 ms, yet the active report comes at 400 ms: a rise held back by the
    // spacing is kept, not lost.
    const Case cases[] = {
        {"the first look is a baseline", {{0ms, 1000, true, std::nullopt}, {100ms, 1000, true, std::nullopt}}},
        {"0, 0, 3: active", {{0ms, 0, true, std::nullopt}, {100ms, 0, true, std::nullopt}, {200ms, 3, true, true}}},
        {"rising for 2 s: an active report at once and each second after, inactive 500 ms after the last rise",
         [] {
             std::vector<Look> looks{{0ms, 0, true, std::nullopt}};
             // The count goes up by one every 100 ms from 100 ms to 2000 ms. The reports fall at i
             // = 1 (100 ms) and i = 11 (1100 ms), one second apart; the next would be due at 2100
             // ms, when the count has stopped rising.
             for (int i = 1; i <= 20; ++i)
                 looks.push_back({std::chrono::milliseconds(100 * i), std::uint64_t(i), true,
                                  i == 1 || i == 11 ? std::optional<bool>(true) : std::nullopt});
             // These looks, at 2100 to 2400 ms, lie within 500 ms of the last rise at 2000 ms, so
             // the latch stays active and says nothing.
             for (int i = 21; i <= 24; ++i) looks.push_back({std::chrono::milliseconds(100 * i), 20, true, std::nullopt});
             looks.push_back({2500ms, 20, true, false});
             return looks;
         }()},
        {"live off while active reports at once; the next rise waits for the spacing",
         {{0ms, 0, true, std::nullopt},
          {100ms, 1, true, true},
          {200ms, 1, false, false},
          {300ms, 2, true, std::nullopt},
          {400ms, 2, true, true}}},
        {"live off while inactive says nothing", {{0ms, 0, true, std::nullopt}, {100ms, 0, false, std::nullopt}}},
        {"a falling count is no clip", {{0ms, 50, true, std::nullopt}, {100ms, 3, true, std::nullopt}}},
        {"a rebuilt engine's count rising from zero to below the last is a clip",
         {{0ms, 50, true, std::nullopt}, {100ms, 3, true, true, true}, {200ms, 3, true, std::nullopt},
          {600ms, 3, true, false}}},
        {"counted anew from zero to zero is none", {{0ms, 50, true, std::nullopt}, {100ms, 0, true, std::nullopt, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new latch for each case, so that its first look sets the baseline and reports nothing.
        clipping::Latch latch;
        for (const Look& look : c.looks) {
            const auto got = latch.look(t0 + look.at, look.count, look.live, look.counted_anew);
            // This tests whether a report is expected at all. An expected inactive report holds
            // false and still takes this branch.
            if (look.reports) {
                ASSERT_TRUE(got) << "at " << look.at.count() << " ms";
                EXPECT_EQ(*got, report(*look.reports, look.count)) << "at " << look.at.count() << " ms";
            } else {
                // The message is evaluated only when the expectation fails, which is when got
                // holds a value, so the dereference never meets an empty optional.
                EXPECT_FALSE(got) << "at " << look.at.count() << " ms: " << json::write(*got);
            }
        }
        // The report a client reads between looks says what the last report said, with
        // the count it is given.
        bool said = false;
        for (const Look& look : c.looks)
            if (look.reports) said = *look.reports;
        EXPECT_EQ(latch.json(7), report(said, 7));
    }
}

TEST(ClippingLatch, ReportBytes) {
    // What GET /state and the "clipping" events carry before the region is added.
    clipping::Latch latch;
    EXPECT_EQ(json::write(latch.json(0)), R"({"active":false,"clipped":0,"hold_ms":500})");
    // Set directly, without a look: json() takes the state from this member and the count from its
    // argument.
    latch.active = true;
    EXPECT_EQ(json::write(latch.json(std::numeric_limits<std::uint64_t>::max())),
              R"({"active":true,"clipped":18446744073709551615,"hold_ms":500})");
}

TEST(LevelMeter, HoldsOneSecondThenFallsAtTwentyDbASecond) {
    struct Case {
        const char* name;
        double peak_db;
        double hold_db;
        std::chrono::milliseconds hold_age;
        std::optional<std::chrono::milliseconds> limited_age;
        json::Value expected;
    };
    // The hold shown is hold_db less 20 dB for each second of age past the first: -20 at 1500 ms
    // gives -20 - 10 = -30. At 2000 ms a hold of -6 would be -26, which is below the peak of -12,
    // so -12 is shown. The limiting flag ends at exactly 300 ms.
    const Case cases[] = {
        {"silence, hold decayed by 10 dB", -130, -20, 1500ms, std::nullopt,
         {{"holdDb", -30.0}, {"limiting", false}, {"peakDb", nullptr}, {"reductionDb", 0.0}}},
        {"inside the hold", -40, -6, 800ms, std::nullopt,
         {{"holdDb", -6.0}, {"limiting", false}, {"peakDb", -40.0}, {"reductionDb", 0.0}}},
        {"a hold that fell below the peak shows the peak", -12, -6, 2000ms, std::nullopt,
         {{"holdDb", -12.0}, {"limiting", false}, {"peakDb", -12.0}, {"reductionDb", 0.0}}},
        {"limited 299 ms ago", -1, -1, 0ms, 299ms,
         {{"holdDb", -1.0}, {"limiting", true}, {"peakDb", -1.0}, {"reductionDb", 0.0}}},
        {"limited 300 ms ago", -1, -1, 0ms, 300ms,
         {{"holdDb", -1.0}, {"limiting", false}, {"peakDb", -1.0}, {"reductionDb", 0.0}}},
        {"rounded half away from zero", -3.25, -3.25, 0ms, std::nullopt,
         {{"holdDb", -3.3}, {"limiting", false}, {"peakDb", -3.3}, {"reductionDb", 0.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        level::Meter meter;
        // The members are set directly instead of through take(), which gives each case an exact
        // peak, hold and age.
        meter.reading = true;
        meter.peak_db = c.peak_db;
        meter.hold_db = c.hold_db;
        meter.hold_at = t0 - c.hold_age;
        if (c.limited_age) meter.limited_at = t0 - *c.limited_age;
        const auto got = meter.json(t0);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.expected);
    }
}

// A meter that stands reads the same from then on, until its next look; one that does
// not stand reads otherwise later.
TEST(LevelMeter, StandsOnceTheHoldNoLongerFallsInSightAndLimitingIsOff) {
    // The level of a peak of zero amplitude in dB, so the hold has no peak to come to rest on and
    // falls until it is below the floor.
    const double silence = -std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        bool reading;
        double peak_db;
        double hold_db;
        std::chrono::milliseconds hold_age;
        std::optional<std::chrono::milliseconds> limited_age;
        bool stands;
    };
    // With a hold of -20, an age of 3100 ms gives -20 - 42 = -62, past the peak of -60, so the
    // reading has come to rest; 2000 ms gives -40, still on its way. With silence, 6100 ms gives
    // -122, which already counts as below the floor. A meter without a reading stands because it
    // shows nothing at any time.
    const Case cases[] = {
        {"no reading", false, silence, -20, 0ms, std::nullopt, true},
        {"silence inside the hold", true, silence, -20, 800ms, std::nullopt, false},
        {"silence, the hold falling", true, silence, -20, 1500ms, std::nullopt, false},
        {"silence, the hold fallen below the floor", true, silence, -20, 6100ms, std::nullopt, true},
        {"a quiet peak, the hold falling towards it", true, -60, -20, 2000ms, std::nullopt, false},
        {"a quiet peak, the hold fallen to it", true, -60, -20, 3100ms, std::nullopt, true},
        {"the peak is the hold", true, -12, -12, 0ms, std::nullopt, true},
        {"a peak below the floor, the hold above it", true, -130, -119, 1000ms, std::nullopt, false},
        {"limited 299 ms ago", true, -1, -1, 0ms, 299ms, false},
        {"limited 300 ms ago", true, -1, -1, 0ms, 300ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        level::Meter meter;
        meter.reading = c.reading;
        meter.peak_db = c.peak_db;
        meter.hold_db = c.hold_db;
        meter.hold_at = t0 - c.hold_age;
        if (c.limited_age) meter.limited_at = t0 - *c.limited_age;
        EXPECT_EQ(meter.stands(t0), c.stands);
        bool same_later = true;
        // The answer of stands() is checked against what json() shows later. The short steps catch
        // a hold already falling and a limiting flag about to end; a hold with 200 ms left needs
        // the 1000 ms step to show its fall.
        for (std::chrono::milliseconds later : {10ms, 100ms, 1000ms, 10000ms, 3600000ms}) same_later = same_later && meter.json(t0 + later) == meter.json(t0);
        EXPECT_EQ(same_later, c.stands);
    }
}

TEST(LevelMeter, LooksKeepThePeakTheHoldAndTheLimitersReduction) {
    level::Meter meter;
    EXPECT_FALSE(meter.json(t0)) << "no reading yet";
    // A -20 dBFS peak (0.1 linear), the limiter at half gain: 6.0 dB of reduction.
    meter.take(t0, std::pair<float, bool>{0.1f, false}, 0.5f);
    auto got = meter.json(t0);
    ASSERT_TRUE(got);
    // 20 * log10(0.1) = -20.
    EXPECT_EQ((*got)["peakDb"], -20.0);
    // 20 * log10(0.5) is -6.02, shown as a positive reduction rounded to one decimal.
    EXPECT_EQ((*got)["reductionDb"], 6.0);
    // A quieter peak 0.5 s later leaves the hold; a limited flag shows.
    meter.take(t0 + 500ms, std::pair<float, bool>{0.01f, true}, std::nullopt);
    got = meter.json(t0 + 500ms);
    EXPECT_EQ((*got)["peakDb"], -40.0);
    // The hold is 500 ms old, inside its first second, so it has not begun to fall.
    EXPECT_EQ((*got)["holdDb"], -20.0);
    EXPECT_EQ((*got)["limiting"], true);
    // A non-finite peak counts as full scale.
    meter.take(t0 + 600ms, std::pair<float, bool>{std::numeric_limits<float>::infinity(), false}, 2.0f);
    got = meter.json(t0 + 600ms);
    EXPECT_EQ((*got)["peakDb"], 0.0);
    // Full scale is above the held -20, so it also becomes the new hold.
    EXPECT_EQ((*got)["holdDb"], 0.0);
    // A gain of 2.0 would come out as -6.0 dB of reduction; a gain above one shows none.
    EXPECT_EQ((*got)["reductionDb"], 0.0);
    // No engine reading: nothing to show.
    meter.take(t0 + 700ms, std::nullopt, std::nullopt);
    EXPECT_FALSE(meter.json(t0 + 700ms));
}

}  // namespace clipping_level_test
}  // namespace
}  // namespace zov
