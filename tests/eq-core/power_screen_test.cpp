#include "eq-core/power_screen.h"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "eq-core/cookbook_terms.h"
#include "eq-core/graphic.h"

namespace korvel::eq {
namespace {

constexpr double kRateHz = 48000.0;

// The ten graphic entries' sections at `gains_db`.
std::vector<Biquad> graphic_sections(const graphic::Levels& gains_db) {
    std::vector<Biquad> out;
    for (std::size_t i = 0; i < graphic::kCentersHz.size(); ++i)
        out.push_back(CookbookTerms::of(graphic::band(i, 0.0), kRateHz).peak(CookbookTerms::amplitude(gains_db[i])));
    return out;
}

PhasorRows rows_of(const std::vector<double>& angles) {
    PhasorRows rows;
    for (double w : angles) rows.push_back(Biquad::Phasor::at(w));
    return rows;
}

// The power ratio of `sections` in cascade at angle `w`, in long double from the
// transfer function's own terms.
long double power_at(const std::vector<Biquad>& sections, long double w) {
    long double num = 1, den = 1;
    for (const Biquad& s : sections) {
        const long double re_n = s.b0 + s.b1 * std::cos(w) + s.b2 * std::cos(2 * w);
        const long double im_n = s.b1 * std::sin(w) + s.b2 * std::sin(2 * w);
        const long double re_d = 1 + s.a1 * std::cos(w) + s.a2 * std::cos(2 * w);
        const long double im_d = s.a1 * std::sin(w) + s.a2 * std::sin(2 * w);
        num *= re_n * re_n + im_n * im_n;
        den *= re_d * re_d + im_d * im_d;
    }
    return num / den;
}

// However many probes a screen takes (whole blocks, a part of one, or both), each
// probe's power is the cascade's (within the rounding of its phasor and products),
// and the same bits wherever in the probes it lies.
TEST(PowerScreen, EachProbesPowerWhateverHowManyAreScreened) {
    std::mt19937 random(1127);
    std::uniform_real_distribution<double> gain(-12.0, 12.0), angle(0.001, 3.1);
    constexpr std::size_t kMost = 41;
    for (int preset = 0; preset < 20; ++preset) {
        graphic::Levels gains{};
        for (double& g : gains) g = gain(random);
        const std::vector<Biquad> sections = graphic_sections(gains);
        std::vector<double> angles(kMost);
        for (double& w : angles) w = angle(random);
        std::vector<double> all;
        ASSERT_TRUE(screen_power(sections, rows_of(angles), all));
        for (std::size_t count = 1; count <= kMost; ++count) {
            // The last `count` probes: each now lies at another place in its block.
            const std::vector<double> last(angles.end() - static_cast<std::ptrdiff_t>(count), angles.end());
            std::vector<double> power;
            ASSERT_TRUE(screen_power(sections, rows_of(last), power));
            ASSERT_EQ(power.size(), count);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t at = kMost - count + i;
                ASSERT_EQ(power[i], all[at]) << "preset " << preset << " of " << count << ", probe " << i;
                const long double exact = power_at(sections, angles[at]);
                EXPECT_NEAR(power[i] / exact, 1.0L, 1e-10L) << "preset " << preset << " probe " << i;
            }
        }
    }
}

// A probe where the products sink out of the range that orders the probes fails the
// screen wherever it lies among the others: in a whole block or in the few past the
// last one.
TEST(PowerScreen, ASinkingProbeFailsTheScreenWhereverItLies) {
    const CookbookTerms terms = CookbookTerms::of(graphic::band(5, 0.0), kRateHz);
    const std::vector<Biquad> deep(10, terms.peak(CookbookTerms::amplitude(-120.0)));
    const double centre = 2.0 * std::numbers::pi * graphic::kCentersHz[5] / kRateHz;
    std::vector<double> scratch;
    ASSERT_FALSE(screen_power(deep, rows_of({centre}), scratch));
    const std::vector<double> away(18, 3.0);
    ASSERT_TRUE(screen_power(deep, rows_of(away), scratch));
    for (std::size_t place : {0u, 5u, 15u, 16u, 17u}) {
        std::vector<double> angles = away;
        angles[place] = centre;
        EXPECT_FALSE(screen_power(deep, rows_of(angles), scratch)) << "at " << place;
    }
}

}  // namespace
}  // namespace korvel::eq
