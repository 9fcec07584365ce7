#include "eq-core/peak_run_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eq-core/graphic.h"
#include "eq-core/peak_powers.h"
#include "eq-core/preset.h"
#include "tests/eq-core/cookbook_transfer.h"

namespace korvel::eq {
namespace {

// The 1001 audible frequencies' phasors at `fs`, in runs, as the peak search takes them
// (made here: the search keeps them for a few rates only).
ProbeRuns grid_at(double fs) {
    PhasorRows rows;
    for (int i = 0; i <= 1000; ++i)
        rows.push_back(Biquad::Phasor::at(2.0 * std::numbers::pi * (20.0 * std::pow(1000.0, i / 1000.0)) / fs));
    return ProbeRuns(std::move(rows));
}

// The phasor of an angle in long double, worked out apart from the search's own.
struct Angle {
    long double c1, c2, s1, s2;
    explicit Angle(long double w) : c1(std::cos(w)), c2(std::cos(2 * w)), s1(std::sin(w)), s2(std::sin(2 * w)) {}
};

// Each run of the audible grid at `fs` sampled densely: every probe's angle, exactly as
// 2 pi f / fs, and 48 angles whose cosines lie evenly over the span of the probes'
// cosines (a level at w depends on cos w alone; a run past Nyquist folds back over it).
std::vector<std::vector<Angle>> dense_runs(double fs, const ProbeRuns& runs) {
    std::vector<std::vector<Angle>> out(runs.runs());
    for (std::size_t r = 0; r < runs.runs(); ++r) {
        for (std::size_t i = runs.first(r); i < runs.end(r); ++i)
            out[r].emplace_back(2.0L * std::numbers::pi_v<long double> * (20.0L * std::pow(1000.0L, i / 1000.0L)) / fs);
        const long double lo = runs.lowest_c1[r], hi = runs.highest_c1[r];
        for (int k = 0; k < 48; ++k) out[r].emplace_back(std::acos(lo + (hi - lo) * k / 47.0L));
    }
    return out;
}

// The power ratio of `sections` in cascade at `a`, in long double.
long double power_at(const std::vector<Biquad>& sections, const Angle& a) {
    long double num = 1, den = 1;
    for (const Biquad& s : sections) {
        const long double re_n = s.b0 + s.b1 * a.c1 + s.b2 * a.c2, im_n = s.b1 * a.s1 + s.b2 * a.s2;
        const long double re_d = 1 + s.a1 * a.c1 + s.a2 * a.c2, im_d = s.a1 * a.s1 + s.a2 * a.s2;
        num *= re_n * re_n + im_n * im_n;
        den *= re_d * re_d + im_d * im_d;
    }
    return num / den;
}

// The gains of a preset of the ten graphic entries: solved from sliders as a user sets
// them, or drawn for each band straight (wider than any solve gives), or one band far
// up or down and the rest flat.
enum class Draw { SolvedSliders, StraightGains, OneBandFar };

graphic::Levels draw(Draw kind, double fs, std::mt19937& random) {
    graphic::Levels out{};
    std::uniform_real_distribution<double> slider(-12.0, 12.0), wide(-30.0, 30.0), far(18.0, 36.0);
    switch (kind) {
    case Draw::SolvedSliders:
        for (double& s : out) s = slider(random);
        return graphic::solve(out, false, fs);
    case Draw::StraightGains:
        for (double& g : out) g = wide(random);
        return out;
    case Draw::OneBandFar:
        out[random() % out.size()] = (random() % 2 == 0 ? 1.0 : -1.0) * far(random);
        return out;
    }
    return out;
}

// Over thousands of presets at every rate the graphic bounds: the bound of each run of
// the grid never lies below the cascade's power anywhere over the run (its probes and
// between them, in long double), nor below the power the screen itself works out at
// its probes; and it is a bound worth having: given at nearly every preset, and under
// twice the run's maximum at nearly every run. The same for the bounds of the ratios
// from v, against those `PeakPowers` works out and the sections' transfer functions.
TEST(PeakRunBounds, NeverBelowTheCascadesPowerOverARun) {
    std::mt19937 random(127);
    for (double fs : {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
        std::vector<CookbookTerms> terms;
        for (std::size_t i = 0; i < graphic::kCentersHz.size(); ++i)
            if (graphic::kCentersHz[i] < 0.49 * fs) terms.push_back(CookbookTerms::of(graphic::band(i, 0.0), fs));
        const ProbeRuns grid = grid_at(fs);
        const ProbeRuns* runs = &grid;
        const PeakRunBounds bounds(terms, grid);
        const PeakPowers powers(terms, grid.rows);
        const auto dense = dense_runs(fs, grid);
        // The ratios' reference at every dense angle, the runs one after another.
        std::vector<long double> cosines;
        std::vector<std::size_t> run_start;
        for (const auto& run : dense) {
            run_start.push_back(cosines.size());
            for (const Angle& a : run) cosines.push_back(a.c1);
        }
        const testing::TransferPowers transfer(terms, cosines);
        std::vector<long double> reference;
        for (Draw kind : {Draw::SolvedSliders, Draw::StraightGains, Draw::OneBandFar}) {
            int bounded = 0, runs_bounded = 0, runs_within_twice = 0, ratios_within_twice = 0;
            constexpr int kPresets = 300;
            for (int n = 0; n < kPresets; ++n) {
                const graphic::Levels gains = draw(kind, fs, random);
                std::vector<double> amplitudes;
                std::vector<Biquad> sections;
                for (std::size_t i = 0; i < terms.size(); ++i) {
                    amplitudes.push_back(CookbookTerms::amplitude(gains[i]));
                    sections.push_back(terms[i].peak(amplitudes.back()));
                }
                std::vector<double> bound, screened, squared, inverse, ratio_bound;
                for (double a : amplitudes) {
                    squared.push_back(a * a);
                    inverse.push_back(1.0 / (a * a));
                }
                std::vector<double> ratios(runs->rows.size());
                if (!bounds.bound(amplitudes, bound)) continue;
                ++bounded;
                // The transfer functions in quadruple precision are slow to work out: a
                // preset in twenty, and elsewhere the ratios at the probes.
                const bool dense_ratios = n % 20 == 0;
                if (dense_ratios) transfer.at(terms, squared, reference);
                ASSERT_TRUE(screen_power(sections, runs->rows, screened));
                ASSERT_TRUE(bounds.bound_ratios(squared, inverse, ratio_bound));
                ASSERT_TRUE(powers.at(squared, inverse, 0, ratios.size(), ratios.data()));
                for (std::size_t r = 0; r < runs->runs(); ++r) {
                    long double highest = 0, highest_ratio = 0;
                    for (std::size_t k = 0; k < dense[r].size(); ++k) {
                        highest = std::max(highest, power_at(sections, dense[r][k]));
                        if (dense_ratios) highest_ratio = std::max(highest_ratio, reference[run_start[r] + k]);
                    }
                    for (std::size_t i = runs->first(r); i < runs->end(r) && !dense_ratios; ++i)
                        highest_ratio = std::max(highest_ratio, static_cast<long double>(ratios[i]));
                    for (std::size_t i = runs->first(r); i < runs->end(r); ++i) {
                        ASSERT_GE(bound[r], screened[i]) << "fs " << fs << " preset " << n << " run " << r;
                        ASSERT_GE(ratio_bound[r], ratios[i]) << "fs " << fs << " preset " << n << " run " << r;
                    }
                    ASSERT_GE(static_cast<long double>(bound[r]), highest)
                        << "fs " << fs << " preset " << n << " run " << r;
                    ASSERT_GE(static_cast<long double>(ratio_bound[r]), highest_ratio)
                        << "fs " << fs << " preset " << n << " run " << r;
                    ++runs_bounded;
                    if (bound[r] < 2 * highest) ++runs_within_twice;
                    if (ratio_bound[r] < 2 * highest_ratio) ++ratios_within_twice;
                }
            }
            EXPECT_GE(bounded, kPresets * 9 / 10) << "fs " << fs << " draw " << static_cast<int>(kind);
            EXPECT_GE(runs_within_twice, runs_bounded * 9 / 10) << "fs " << fs << " draw " << static_cast<int>(kind);
            EXPECT_GE(ratios_within_twice, runs_bounded * 9 / 10) << "fs " << fs << " draw " << static_cast<int>(kind);
        }
    }
}

// The search that leaves runs out by these bounds finds the highest level of the
// realised bands' whole curve at the probe frequencies, to the bit, over thousands of
// presets at the rates where every entry plays.
TEST(PeakRunBounds, TheSearchStillFindsTheCurvesHighestLevelToTheBit) {
    std::mt19937 random(1271);
    std::uniform_real_distribution<double> slider(-24.0, 24.0);
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        for (int n = 0; n < 700; ++n) {
            graphic::Levels sliders{};
            for (double& s : sliders) s = n % 2 == 0 ? slider(random) : std::round(slider(random) * 10) / 10;
            const Preset realised{0.0, graphic::realize(sliders, false, fs)};
            double highest = -std::numeric_limits<double>::infinity();
            for (double level : realised.curve_db(0, realised.peak_frequencies(), false, fs))
                if (!std::isnan(level)) highest = std::max(highest, level);
            ASSERT_EQ(graphic::realized_peak_db(sliders, 0.0, false, fs), highest) << "fs " << fs << " set " << n;
        }
    }
}

// Amplitudes that are no positive number, or a count that is not the sections', give no
// bound (the search then bounds the runs from the coefficients).
TEST(PeakRunBounds, RefusesWhatItCannotBound) {
    const double fs = 48000.0;
    std::vector<CookbookTerms> terms;
    for (std::size_t i = 0; i < graphic::kCentersHz.size(); ++i)
        terms.push_back(CookbookTerms::of(graphic::band(i, 0.0), fs));
    const PeakRunBounds bounds(terms, grid_at(fs));
    std::vector<double> bound;
    const std::vector<double> flat(terms.size(), 1.0);
    ASSERT_TRUE(bounds.bound(flat, bound));
    for (double wrong : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e-300}) {
        std::vector<double> amplitudes = flat;
        amplitudes[3] = wrong;
        EXPECT_FALSE(bounds.bound(amplitudes, bound)) << wrong;
    }
    EXPECT_FALSE(bounds.bound(std::vector<double>(terms.size() - 1, 1.0), bound));
}

}  // namespace
}  // namespace korvel::eq
