#include "eq-core/peak_powers.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "eq-core/graphic.h"
#include "tests/eq-core/cookbook_transfer.h"

namespace korvel::eq {
namespace {
namespace peak_powers_test {

// The 1001 audible frequencies and the ten graphic centres at `fs`, as phasors.
PhasorRows probes_at(double fs) {
    PhasorRows rows;
    for (int i = 0; i <= 1000; ++i)
        rows.push_back(Biquad::Phasor::at(2.0 * std::numbers::pi * (20.0 * std::pow(1000.0, i / 1000.0)) / fs));
    for (double centre : graphic::kCentersHz) rows.push_back(Biquad::Phasor::at(2.0 * std::numbers::pi * centre / fs));
    return rows;
}

std::vector<CookbookTerms> graphic_terms(double fs) {
    std::vector<CookbookTerms> terms;
    for (std::size_t i = 0; i < graphic::kCentersHz.size(); ++i)
        terms.push_back(CookbookTerms::of(graphic::band(i, 0.0), fs));
    return terms;
}

// The squared amplitudes of a preset of the ten graphic entries: solved from sliders as
// a user sets them, drawn for each band straight (wider than any solve gives), or one
// band far up or down and the rest flat.
enum class Draw { SolvedSliders, StraightGains, OneBandFar };

std::vector<double> draw(Draw kind, double fs, std::mt19937& random) {
    std::uniform_real_distribution<double> slider(-24.0, 24.0), wide(-40.0, 40.0), far(24.0, 60.0);
    graphic::Levels gains{};
    switch (kind) {
    case Draw::SolvedSliders:
        for (double& s : gains) s = slider(random);
        gains = graphic::solve(gains, false, fs);
        break;
    case Draw::StraightGains:
        for (double& g : gains) g = wide(random);
        break;
    case Draw::OneBandFar: gains[random() % gains.size()] = (random() % 2 == 0 ? 1.0 : -1.0) * far(random); break;
    }
    std::vector<double> squared;
    for (double g : gains) squared.push_back(std::pow(10.0, g / 20.0));
    return squared;
}

// At every probe of the audible grid and the centres, over a range that starts and ends
// anywhere, each ratio is the transfer function's (in quadruple precision) within 2e-14
// of it, at every rate up to 192 kHz: far closer than the quick peak's slack needs.
TEST(PeakPowers, EachRatioIsTheSectionsTransferFunction) {
    std::mt19937 random(1270);
    for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
        const std::vector<CookbookTerms> terms = graphic_terms(fs);
        const PhasorRows probes = probes_at(fs);
        const PeakPowers powers(terms, probes);
        ASSERT_TRUE(powers.usable());
        for (Draw kind : {Draw::SolvedSliders, Draw::StraightGains, Draw::OneBandFar}) {
            for (int n = 0; n < 60; ++n) {
                const std::vector<double> squared = draw(kind, fs, random);
                std::vector<double> inverse;
                for (double s : squared) inverse.push_back(1.0 / s);
                const std::size_t from = n % 3 == 0 ? 0 : random() % probes.size();
                const std::size_t to = from + random() % (probes.size() - from + 1);
                std::vector<double> power(to - from);
                ASSERT_TRUE(powers.at(squared, inverse, from, to, power.data())) << fs << " " << n;
                for (std::size_t p = from; p < to; ++p) {
                    const long double want = testing::transfer_power(terms, squared, probes.c1[p]);
                    ASSERT_NEAR(power[p - from] / want, 1.0L, 2e-14)
                        << "fs " << fs << " draw " << static_cast<int>(kind) << " preset " << n << " probe " << p;
                }
            }
        }
    }
}

// A squared amplitude that is no positive number, or one so far out that the products
// leave the range of doubles, gives no ratios, wherever the range of probes lies.
TEST(PeakPowers, RefusesWhatLeavesTheRange) {
    const double fs = 48000.0;
    const std::vector<CookbookTerms> terms = graphic_terms(fs);
    const PhasorRows probes = probes_at(fs);
    const PeakPowers powers(terms, probes);
    const std::vector<double> flat(terms.size(), 1.0);
    std::vector<double> power(probes.size());
    ASSERT_TRUE(powers.at(flat, flat, 0, probes.size(), power.data()));
    EXPECT_EQ(power[500], 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double wrong : {nan, inf, -1.0, 0.0, 1e300}) {
        for (std::size_t band : {std::size_t{0}, terms.size() - 1}) {
            for (std::size_t from : {std::size_t{0}, std::size_t{17}, probes.size() - 3}) {
                std::vector<double> squared = flat, inverse = flat;
                squared[band] = wrong;
                inverse[band] = 1.0 / wrong;
                EXPECT_FALSE(powers.at(squared, inverse, from, probes.size(), power.data()))
                    << wrong << " band " << band << " from " << from;
            }
        }
    }
    // Past the probes, or a count that is not the sections'.
    EXPECT_FALSE(powers.at(flat, flat, 0, probes.size() + 1, power.data()));
    const std::vector<double> short_of(terms.size() - 1, 1.0);
    EXPECT_FALSE(powers.at(short_of, short_of, 0, 4, power.data()));
}

}  // namespace peak_powers_test
}  // namespace
}  // namespace korvel::eq
