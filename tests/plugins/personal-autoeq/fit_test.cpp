// The fit against references outside it: AutoEq's own published parametric fit of the
// HD 650 (its correction curve, its ten filters and the curve those filters make, all
// from one AutoEq result), and curves made of known bands.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "eq-core/apo.h"
#include "plugins/personal-autoeq/fit.h"
#include "tests/plugins/personal-autoeq/autoeq_file.h"

namespace korvel::testing {
namespace {
namespace fit_test {

namespace eq = korvel::eq;
using korvel_personal_autoeq::Curve;
using korvel_personal_autoeq::fit;
using korvel_personal_autoeq::level_db;

// Plain RMS of a - b over the points whose frequency is at most `up_to_hz`.
double rms(std::span<const double> hz, std::span<const double> a, std::span<const double> b, double up_to_hz = 1e9) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < hz.size(); ++i) {
        if (hz[i] > up_to_hz) continue;
        sum += (a[i] - b[i]) * (a[i] - b[i]);
        ++n;
    }
    return std::sqrt(sum / static_cast<double>(n));
}

std::vector<double> room_grid(std::size_t n) {
    std::vector<double> hz;
    for (std::size_t i = 0; i < n; ++i) hz.push_back(30.0 * std::pow(2.0, static_cast<double>(i) / 24.0));
    return hz;
}

eq::Band band(eq::BandType type, double hz, double gain, double q) {
    eq::Band b;
    b.type = type;
    b.frequency = hz;
    b.gain = gain;
    b.q = q;
    b.bandwidth = eq::q_to_bandwidth(q);
    return b;
}

struct Hd650 {
    std::vector<double> hz, equalization, parametric;
};

Hd650 hd650() {
    auto columns = csv_columns(kHd650 + ".csv", {"frequency", "equalization", "parametric_eq"});
    return Hd650{columns[0], columns[1], columns[2]};
}

TEST(AutoEqReference, ItsTenFiltersPlayedHereMakeTheCurveItPublished) {
    // AutoEq's file rounds each filter (1 Hz, 0.1 dB, Q to 0.01) and its curve to 0.01 dB;
    // its curve is that of the filters at 44.1 kHz.
    const Hd650 h = hd650();
    ASSERT_EQ(h.hz.size(), 695u);
    const eq::Preset filters = eq::apo::parse(read_text(kHd650 + " ParametricEQ.txt"), 2);
    ASSERT_EQ(filters.bands.size(), 10u);
    const std::vector<double> played = level_db(filters.bands, h.hz, 44100.0);
    for (std::size_t i = 0; i < h.hz.size(); ++i) EXPECT_NEAR(played[i], h.parametric[i], 0.1) << h.hz[i] << " Hz";
}

TEST(AutoEqReference, TenFittedBandsFollowTheHd650AtLeastAsCloselyAsAutoEqsOwn) {
    const Hd650 h = hd650();
    const auto fitted = fit(Curve{h.hz, h.equalization}, 10);
    ASSERT_LE(fitted.bands.size(), 10u);
    const std::vector<double> ours = level_db(fitted.bands, h.hz);
    const double autoeq_all = rms(h.hz, h.parametric, h.equalization);
    const double ours_all = rms(h.hz, ours, h.equalization);
    const double autoeq_10k = rms(h.hz, h.parametric, h.equalization, 10000.0);
    const double ours_10k = rms(h.hz, ours, h.equalization, 10000.0);
    std::cout << "HD 650, RMS of correction minus fit, 20 Hz-20 kHz: AutoEq " << autoeq_all << " dB, ours " << ours_all
              << " dB; 20 Hz-10 kHz: AutoEq " << autoeq_10k << " dB, ours " << ours_10k << " dB\n";
    for (const eq::Band& b : fitted.bands)
        std::cout << "  type " << int(eq::code(b.type)) << " " << b.frequency << " Hz " << b.gain << " dB Q " << *b.q << "\n";
    EXPECT_LE(ours_all, autoeq_all);
    EXPECT_LE(ours_10k, autoeq_10k);
}

TEST(Fit, RecoversACurveMadeOfFewerBandsThanItMayUse) {
    const std::vector<double> hz = room_grid(202);
    const std::vector<eq::Band> made{band(eq::BandType::LowShelf, 80.0, 5.0, 0.7), band(eq::BandType::Peak, 160.0, -7.0, 3.0),
                                     band(eq::BandType::Peak, 900.0, 2.5, 1.2), band(eq::BandType::Peak, 3500.0, -4.0, 4.5)};
    const std::vector<double> curve = level_db(made, hz);
    const auto fitted = fit(Curve{hz, curve}, 10);
    EXPECT_LT(rms(hz, level_db(fitted.bands, hz), curve), 0.05);
}

TEST(Fit, AFlatCurveNeedsNoBand) {
    const std::vector<double> hz = room_grid(202);
    EXPECT_TRUE(fit(Curve{hz, std::vector<double>(hz.size(), 0.0)}, 10).bands.empty());
}

}  // namespace fit_test
}  // namespace
}  // namespace korvel::testing
