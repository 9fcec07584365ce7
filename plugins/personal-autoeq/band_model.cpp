/*
 * Maps a band's three free parameters to a biquad and evaluates that biquad's level, and the
 * level's slope, over a fixed set of frequencies. The grid computes its sines and cosines once, so
 * repeated evaluations during a fit cost only arithmetic and one logarithm per point. Levels and
 * gradients both go through the same section design, so they describe the same curve.
 */
#include "plugins/personal-autoeq/band_model.h"

#include <cmath>
#include <numbers>

namespace korvel_personal_autoeq {

namespace eq = korvel::eq;

namespace {

// 10 / ln 10: d(10 log10 x) = kDb * dx / x.
constexpr double kDb = 4.3429448190325175;
// Step of the central differences in every parameter (ln Hz, dB, ln Q).
constexpr double kStep = 1e-6;

std::array<double, 5> coefficients(const eq::Biquad& b) { return {b.b0, b.b1, b.b2, b.a1, b.a2}; }

double& coordinate(Params& p, std::size_t k) { return k == 0 ? p.ln_hz : k == 1 ? p.gain_db : p.ln_q; }

}  // namespace

eq::Band to_band(const ModelBand& band) {
    eq::Band out;
    out.type = band.shape == Shape::peak        ? eq::BandType::Peak
               : band.shape == Shape::low_shelf ? eq::BandType::LowShelf
                                                : eq::BandType::HighShelf;
    out.frequency = std::exp(band.params.ln_hz);
    out.gain = band.params.gain_db;
    const double q = std::exp(band.params.ln_q);
    out.q = q;
    out.bandwidth = eq::q_to_bandwidth(q);
    return out;
}

eq::Biquad section(Shape shape, const Params& params) {
    return eq::Biquad::design(to_band(ModelBand{shape, params}), false, kRateHz);
}

Grid::Grid(std::span<const double> hz) : hz_(hz.begin(), hz.end()) {
    for (double f : hz_) {
        // At 12000 Hz, w is pi/2, so c1 = 0, s1 = 1, c2 = -1 and s2 = 0, up to rounding.
        const double w = 2.0 * std::numbers::pi * f / kRateHz;
        c1_.push_back(std::cos(w));
        s1_.push_back(std::sin(w));
        c2_.push_back(std::cos(2.0 * w));
        s2_.push_back(std::sin(2.0 * w));
    }
}

void Grid::levels(const eq::Biquad& b, std::span<double> out) const {
    for (std::size_t i = 0; i < hz_.size(); ++i) {
        const double nr = b.b0 + b.b1 * c1_[i] + b.b2 * c2_[i];
        const double ni = b.b1 * s1_[i] + b.b2 * s2_[i];
        const double dr = 1.0 + b.a1 * c1_[i] + b.a2 * c2_[i];
        const double di = b.a1 * s1_[i] + b.a2 * s2_[i];
        // A power ratio of 4 gives 4.343 * ln 4, about 6.02 dB. The imaginary parts are only
        // squared, so their sign can be left out here, unlike in gradient().
        out[i] = kDb * std::log((nr * nr + ni * ni) / (dr * dr + di * di));
    }
}

std::array<double, Params::size> Grid::gradient(const ModelBand& band, std::span<const double> weight) const {
    // With N = b0 + b1 z + b2 z^2 and D = 1 + a1 z + a2 z^2 at z = e^-jw, the level is
    // kDb (ln|N|^2 - ln|D|^2) and d|N|^2/db_m = 2 Re(conj(N) z^m).
    const eq::Biquad b = section(band.shape, band.params);
    // Summing over the grid first leaves five numbers, so the design runs seven times per call
    // however many frequencies there are.
    std::array<double, 5> by_coefficient{};
    for (std::size_t i = 0; i < hz_.size(); ++i) {
        const double nr = b.b0 + b.b1 * c1_[i] + b.b2 * c2_[i];
        const double ni = -(b.b1 * s1_[i] + b.b2 * s2_[i]);
        const double dr = 1.0 + b.a1 * c1_[i] + b.a2 * c2_[i];
        const double di = -(b.a1 * s1_[i] + b.a2 * s2_[i]);
        const double n = 2.0 * kDb * weight[i] / (nr * nr + ni * ni);
        const double d = -2.0 * kDb * weight[i] / (dr * dr + di * di);
        by_coefficient[0] += n * nr;
        by_coefficient[1] += n * (nr * c1_[i] - ni * s1_[i]);
        by_coefficient[2] += n * (nr * c2_[i] - ni * s2_[i]);
        by_coefficient[3] += d * (dr * c1_[i] - di * s1_[i]);
        by_coefficient[4] += d * (dr * c2_[i] - di * s2_[i]);
    }
    std::array<double, Params::size> out{};
    for (std::size_t k = 0; k < Params::size; ++k) {
        Params up = band.params;
        Params down = band.params;
        coordinate(up, k) += kStep;
        coordinate(down, k) -= kStep;
        const auto hi = coefficients(section(band.shape, up));
        const auto lo = coefficients(section(band.shape, down));
        // For a gain of 6 dB the designs are taken at 6.000001 and 5.999999, and their difference
        // is divided by 0.000002.
        for (std::size_t c = 0; c < 5; ++c) out[k] += by_coefficient[c] * (hi[c] - lo[c]) / (2.0 * kStep);
    }
    return out;
}

}  // namespace korvel_personal_autoeq
