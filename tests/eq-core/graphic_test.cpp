#include "eq-core/graphic.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "eq-core/biquad.h"
#include "eq-core/headroom.h"
#include "eq-core/preset.h"

namespace korvel::eq {
namespace {
namespace graphic_test {

// Response of the ten bands by complex evaluation of each section, independent of the
// solver's own level sum.
double response_db(const graphic::Levels& gains, bool matched, double f, double fs) {
    std::complex<double> total = 1.0;
    const auto z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
    for (std::size_t i = 0; i < 10; ++i) {
        Biquad c = Biquad::design(graphic::band(i, gains[i]), matched, fs);
        total *= (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    }
    return 20.0 * std::log10(std::abs(total));
}

TEST(Graphic, AllTenAtSixDecibels) {
    graphic::Levels sliders;
    sliders.fill(6.0);
    auto gains = graphic::solve(sliders, false, 48000);
    const double expected[] = {4.66, 2.90, 3.13, 3.16, 3.15, 3.15, 3.09, 2.85, 1.53, 5.57};
    for (std::size_t i = 0; i < 10; ++i) EXPECT_NEAR(gains[i], expected[i], 0.01) << i;
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(response_db(gains, false, graphic::kCentersHz[i], 48000), 6.0, 0.001) << i;
}

TEST(Graphic, OneSliderUpAndTheRestFlat) {
    graphic::Levels sliders{};
    sliders[0] = 12.0;
    auto gains = graphic::solve(sliders, false, 48000);
    const double expected[] = {13.79, -5.25, 0.47, -0.11, 0.01, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < 10; ++i) EXPECT_NEAR(gains[i], expected[i], 0.01) << i;
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(graphic::sum_at(gains, false, graphic::kCentersHz[i], 48000), sliders[i], 0.001) << i;
        EXPECT_NEAR(response_db(gains, false, graphic::kCentersHz[i], 48000), sliders[i], 0.001) << i;
    }
}

TEST(Graphic, FlatSlidersGiveFlatGains) {
    auto gains = graphic::solve(graphic::Levels{}, true, 44100);
    for (double g : gains) EXPECT_EQ(g, 0.0);
}

TEST(Graphic, EntriesAboveTheLimitAreLeftOut) {
    graphic::Levels sliders;
    sliders.fill(-5.0);
    sliders[9] = 20.0;
    auto gains = graphic::solve(sliders, false, 32000);
    EXPECT_EQ(gains[9], 0.0);
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(response_db(gains, false, graphic::kCentersHz[i], 32000), -5.0, 0.01) << i;
}

TEST(Graphic, ExtremeAlternationIsReturnedUnmet) {
    graphic::Levels sliders;
    for (std::size_t i = 0; i < 10; ++i) sliders[i] = i % 2 == 0 ? 24.0 : -24.0;
    auto gains = graphic::solve(sliders, false, 48000);
    double largest = 0, miss = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        largest = std::max(largest, std::fabs(gains[i]));
        miss = std::max(miss, std::fabs(graphic::sum_at(gains, false, graphic::kCentersHz[i], 48000) - sliders[i]));
    }
    EXPECT_GT(largest, 40.0);
    EXPECT_GT(miss, 0.5);
    EXPECT_LT(miss, 4.0);
}

TEST(Graphic, RealizeGivesTenPlainPeakBands) {
    graphic::Levels sliders{};
    sliders[3] = 4.0;
    auto bands = graphic::realize(sliders, true, 48000);
    auto gains = graphic::solve(sliders, true, 48000);
    ASSERT_EQ(bands.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(bands[i].type, BandType::Peak);
        EXPECT_EQ(bands[i].frequency, graphic::kCentersHz[i]);
        EXPECT_EQ(bands[i].bandwidth, 1.5);
        EXPECT_EQ(bands[i].gain, gains[i]);
        EXPECT_FALSE(bands[i].q || bands[i].channels);
    }
    EXPECT_NE(graphic::solve(sliders, false, 48000), gains);  // the design changes the solution
}

// The three Newton passes as the textbook gives them: every band designed at every
// centre through `sum_at`, and the sensitivity eliminated afresh on each pass.
graphic::Levels textbook_solve(const graphic::Levels& sliders, bool matched, double fs) {
    std::vector<std::size_t> active;
    for (std::size_t i = 0; i < 10; ++i)
        if (graphic::kCentersHz[i] < 0.49 * fs) active.push_back(i);
    const std::size_t n = active.size();
    auto level = [&](std::size_t band, double gain, double f) {
        return Biquad::design(graphic::band(band, gain), matched, fs).level_db(2.0 * std::numbers::pi * f / fs);
    };
    graphic::Levels gains{};
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<std::vector<double>> m(n, std::vector<double>(n));
        std::vector<double> res(n);
        for (std::size_t r = 0; r < n; ++r) {
            const double f = graphic::kCentersHz[active[r]];
            res[r] = sliders[active[r]] - graphic::sum_at(gains, matched, f, fs);
            for (std::size_t c = 0; c < n; ++c) m[r][c] = level(active[c], 12.0, f) / 12.0;
        }
        for (std::size_t col = 0; col < n; ++col) {
            std::size_t pivot = col;
            for (std::size_t row = col; row < n; ++row)
                if (std::fabs(m[row][col]) >= std::fabs(m[pivot][col])) pivot = row;
            std::swap(m[col], m[pivot]);
            std::swap(res[col], res[pivot]);
            for (std::size_t row = col + 1; row < n; ++row) {
                const double w = m[row][col] / m[col][col];
                for (std::size_t k = col; k < n; ++k) m[row][k] -= w * m[col][k];
                res[row] -= w * res[col];
            }
        }
        std::vector<double> x(n);
        for (std::size_t i = n; i-- > 0;) {
            double sum = res[i];
            for (std::size_t k = i + 1; k < n; ++k) sum -= m[i][k] * x[k];
            x[i] = sum / m[i][i];
        }
        for (std::size_t r = 0; r < n; ++r) gains[active[r]] += x[r];
    }
    return gains;
}

// The solver keeps per rate and design what does not depend on the sliders; what it
// gives must still be the textbook passes' gains to the bit, at rates that leave
// entries out too.
TEST(Graphic, SolvesAreTheTextbookPassesToTheBit) {
    std::mt19937 random(127);
    std::uniform_real_distribution<double> slider(-24.0, 24.0);
    std::uniform_int_distribution<int> tenths(-240, 240);
    for (double fs : {22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        for (bool matched : {false, true}) {
            for (int n = 0; n < 60; ++n) {
                graphic::Levels sliders{};
                for (double& s : sliders) s = n % 2 == 0 ? slider(random) : tenths(random) / 10.0;
                const graphic::Levels want = textbook_solve(sliders, matched, fs);
                const graphic::Levels got = graphic::solve(sliders, matched, fs);
                for (std::size_t i = 0; i < 10; ++i)
                    ASSERT_EQ(got[i], want[i]) << "fs " << fs << " matched " << matched << " set " << n << " entry " << i;
            }
        }
    }
}

// The peak of realised sliders, worked out from what the solve keeps, must be the highest
// level of the realised bands' whole curve at the probe frequencies, to the bit: at
// rates where every entry plays and where some are left out, with either design, and
// with a global that the peak leaves out again.
TEST(Graphic, RealizedPeakIsTheCurvesHighestLevelToTheBit) {
    std::mt19937 random(1127);
    std::uniform_real_distribution<double> slider(-24.0, 24.0);
    std::uniform_int_distribution<int> tenths(-240, 240);
    for (double fs : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0}) {
        for (bool matched : {false, true}) {
            for (int n = 0; n < 80; ++n) {
                graphic::Levels sliders{};
                for (double& s : sliders) s = n % 2 == 0 ? slider(random) : tenths(random) / 10.0;
                if (n == 0) sliders = graphic::Levels{};
                const double global = n % 3 == 0 ? 0.0 : n % 3 == 1 ? -3.7 : 5.1;
                const Preset realised{global, graphic::realize(sliders, matched, fs)};
                double highest = -std::numeric_limits<double>::infinity();
                for (double level : realised.curve_db(0, realised.peak_frequencies(), matched, fs))
                    if (!std::isnan(level)) highest = std::max(highest, level);
                ASSERT_EQ(graphic::realized_peak_db(sliders, global, matched, fs), highest - global)
                    << "fs " << fs << " matched " << matched << " set " << n;
            }
        }
    }
}

// The quick peak, taken where the exact one would be needlessly dear, must lie within its
// slack of the exact peak for every kind of sliders a preset holds, and the preamp made
// from it must be the exact peak's preamp, also for sliders whose peak lies on a step of
// the preamp (one slider up by whole tenths, the rest flat) and at rates where the quick
// way is not taken.
TEST(Graphic, TheQuickPeakLiesWithinItsSlackAndGivesTheExactPeaksPreamp) {
    std::mt19937 random(20127);
    std::uniform_real_distribution<double> wide(-24.0, 24.0);
    std::uniform_int_distribution<int> tenths(-240, 240), narrow(-80, 80), entry(0, 9);
    enum class Set { Wide, Tenths, Narrow, OneUp, AllAlike, Alternating, Flat };
    const Set sets[] = {Set::Wide, Set::Tenths, Set::Narrow, Set::OneUp, Set::AllAlike, Set::Alternating, Set::Flat};
    double furthest = 0.0;
    int quick = 0, near_step = 0, unkept = 0;
    for (double fs : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0}) {
        for (const Set set : sets) {
            for (int n = 0; n < (set == Set::Flat ? 1 : 300); ++n) {
                graphic::Levels sliders{};
                switch (set) {
                case Set::Wide: for (double& s : sliders) s = wide(random); break;
                case Set::Tenths: for (double& s : sliders) s = tenths(random) / 10.0; break;
                case Set::Narrow: for (double& s : sliders) s = narrow(random) / 10.0; break;
                case Set::OneUp: sliders[static_cast<std::size_t>(entry(random))] = (n % 240 + 1) / 10.0; break;
                case Set::AllAlike: sliders.fill(tenths(random) / 10.0); break;
                case Set::Alternating:
                    for (std::size_t i = 0; i < 10; ++i) sliders[i] = (i % 2 == 0 ? 1 : -1) * (n % 240 + 1) / 10.0;
                    break;
                case Set::Flat: break;
                }
                const double global = n % 3 == 0 ? 0.0 : n % 3 == 1 ? -3.7 : 5.1;
                const double exact = graphic::realized_peak_db(sliders, global, false, fs);
                const double want = headroom::automatic_preamp_db(exact);
                ASSERT_EQ(graphic::realized_preamp_db(sliders, global, false, fs), want)
                    << "fs " << fs << " set " << static_cast<int>(set) << " n " << n << " peak " << exact;
                if (const std::optional<double> peak = graphic::quick_peak_db(sliders, false, fs)) {
                    ++quick;
                    furthest = std::max(furthest, std::fabs(*peak - exact));
                    ASSERT_LE(std::fabs(*peak - exact), graphic::kQuickPeakSlackDb / 100)
                        << "fs " << fs << " set " << static_cast<int>(set) << " n " << n;
                    if (headroom::automatic_preamp_db(*peak + graphic::kQuickPeakSlackDb) !=
                        headroom::automatic_preamp_db(*peak - graphic::kQuickPeakSlackDb))
                        ++near_step;
                } else if (fs != 22050.0 && fs != 384000.0) {
                    ++unkept;  // a process that asked for many rates before keeps no grid for this one
                }
            }
        }
    }
    // The exact way taken for a few, not for many: one slider up stands on a step.
    if (unkept == 0) {
        EXPECT_GT(near_step, 0);
    }
    EXPECT_LE(near_step, quick / 10);
    std::printf("quick peaks %d (%d at rates past those kept), furthest from the exact %.3g dB, near a step %d\n",
                quick, unkept, furthest, near_step);
}

// Sliders whose exact peak lies on either side of a step of the preamp, closer to it than
// any quick peak's error: each must be given the exact peak's preamp. A slider is moved
// by halves until two values a unit in the last place apart put the peak either side of
// the step where -6.0 turns into -6.1 (the peak of 6.0000001 dB), for each entry up.
TEST(Graphic, AtAStepOfThePreampEachSideIsGivenTheExactPeaksPreamp) {
    constexpr double kFs = 48000.0;
    constexpr double kStepDb = 6.0000001;
    int straddling = 0;
    for (std::size_t entry = 0; entry < 10; ++entry) {
        auto peak_at = [entry](double slider) {
            graphic::Levels sliders{};
            sliders[entry] = slider;
            return graphic::realized_peak_db(sliders, 0.0, false, kFs);
        };
        double below = 4.0, above = 8.0;
        ASSERT_LT(peak_at(below), kStepDb);
        ASSERT_GE(peak_at(above), kStepDb);
        for (int halving = 0; halving < 200 && std::nextafter(below, above) < above; ++halving) {
            const double middle = below + (above - below) / 2;
            if (middle <= below || middle >= above) break;
            (peak_at(middle) < kStepDb ? below : above) = middle;
        }
        for (const double slider : {below, above}) {
            graphic::Levels sliders{};
            sliders[entry] = slider;
            EXPECT_EQ(graphic::realized_preamp_db(sliders, 0.0, false, kFs),
                      headroom::automatic_preamp_db(graphic::realized_peak_db(sliders, 0.0, false, kFs)))
                << "entry " << entry << " slider " << slider;
        }
        if (headroom::automatic_preamp_db(peak_at(below)) != headroom::automatic_preamp_db(peak_at(above))) ++straddling;
    }
    EXPECT_EQ(straddling, 10);  // every pair stands either side of the step
}

}  // namespace graphic_test
}  // namespace
}  // namespace korvel::eq
