#include "eq-core/graphic.h"

#include <cmath>
#include <numbers>

#include "eq-core/biquad.h"

namespace korvel::eq::graphic {
namespace {

// Level change per dB of gain is taken at this gain.
constexpr double kProbeGainDb = 12.0;

double band_level(std::size_t index, double gain_db, bool matched, double f, double fs) {
    return Biquad::design(band(index, gain_db), matched, fs).level_db(2.0 * std::numbers::pi * f / fs);
}

}  // namespace

Band band(std::size_t index, double gain_db) {
    return Band{BandType::Peak, false, kCentersHz[index], gain_db, kBandwidthOctaves, std::nullopt, std::nullopt};
}

double sum_at(const Levels& gains, bool matched, double f, double fs) {
    double sum = 0.0;
    for (std::size_t i = 0; i < kCentersHz.size(); ++i) sum += band_level(i, gains[i], matched, f, fs);
    return sum;
}

Levels solve(const Levels& sliders, bool matched, double fs) {
    std::vector<std::size_t> active;
    for (std::size_t i = 0; i < kCentersHz.size(); ++i)
        if (kCentersHz[i] < 0.49 * fs) active.push_back(i);
    const std::size_t n = active.size();

    // Sensitivity: rows are evaluation frequencies, columns bands.
    std::vector<std::vector<double>> sensitivity(n, std::vector<double>(n));
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            sensitivity[r][c] =
                band_level(active[c], kProbeGainDb, matched, kCentersHz[active[r]], fs) / kProbeGainDb;

    Levels gains{};
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<double> res(n);
        for (std::size_t r = 0; r < n; ++r)
            res[r] = sliders[active[r]] - sum_at(gains, matched, kCentersHz[active[r]], fs);

        // Gaussian elimination with partial pivoting on a fresh copy.
        auto m = sensitivity;
        for (std::size_t col = 0; col < n; ++col) {
            std::size_t pivot = col;
            for (std::size_t row = col; row < n; ++row)
                if (std::fabs(m[row][col]) >= std::fabs(m[pivot][col])) pivot = row;  // last of equals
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

std::vector<Band> realize(const Levels& sliders, bool matched, double fs) {
    const Levels gains = solve(sliders, matched, fs);
    std::vector<Band> bands;
    bands.reserve(kCentersHz.size());
    for (std::size_t i = 0; i < kCentersHz.size(); ++i) bands.push_back(band(i, gains[i]));
    return bands;
}

}  // namespace korvel::eq::graphic
