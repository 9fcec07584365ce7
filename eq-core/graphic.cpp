#include "eq-core/graphic.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>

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

namespace {

// What a solve at one rate and design always starts from: the entries it solves for,
// the phasors of their centres and how the level at each centre moves per dB of each
// band's gain (rows centres, columns bands).
struct Sensitivity {
    std::vector<std::size_t> active;
    std::vector<Biquad::Phasor> centres;
    std::vector<std::vector<double>> per_db;
};

Sensitivity sensitivity_at(bool matched, double fs) {
    Sensitivity out;
    for (std::size_t i = 0; i < kCentersHz.size(); ++i)
        if (kCentersHz[i] < 0.49 * fs) out.active.push_back(i);
    const std::size_t n = out.active.size();
    for (std::size_t r = 0; r < n; ++r)
        out.centres.push_back(Biquad::Phasor::at(2.0 * std::numbers::pi * kCentersHz[out.active[r]] / fs));
    out.per_db.assign(n, std::vector<double>(n));
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            out.per_db[r][c] = band_level(out.active[c], kProbeGainDb, matched, kCentersHz[out.active[r]], fs) / kProbeGainDb;
    return out;
}

// The sensitivity kept for the few rates outputs run at (worked out afresh past those
// kept, or for a rate that is no number): a store's graphic presets are solved at one
// rate, a thousand times over.
std::shared_ptr<const Sensitivity> sensitivity(bool matched, double fs) {
    constexpr std::size_t kRatesKept = 16;
    static std::mutex lock;
    static std::map<std::pair<bool, double>, std::shared_ptr<const Sensitivity>> kept;  // guarded by lock
    if (!std::isfinite(fs)) return std::make_shared<const Sensitivity>(sensitivity_at(matched, fs));
    {
        std::lock_guard guard(lock);
        if (auto found = kept.find({matched, fs}); found != kept.end()) return found->second;
    }
    auto made = std::make_shared<const Sensitivity>(sensitivity_at(matched, fs));
    std::lock_guard guard(lock);
    if (kept.size() < kRatesKept) kept.emplace(std::pair{matched, fs}, made);
    return made;
}

}  // namespace

Levels solve(const Levels& sliders, bool matched, double fs) {
    const std::shared_ptr<const Sensitivity> kept = sensitivity(matched, fs);
    const std::vector<std::size_t>& active = kept->active;
    const std::size_t n = active.size();

    Levels gains{};
    for (int pass = 0; pass < 3; ++pass) {
        // `sum_at` at each centre, each band designed once for the pass.
        std::array<Biquad, kCentersHz.size()> designs;
        for (std::size_t i = 0; i < kCentersHz.size(); ++i) designs[i] = Biquad::design(band(i, gains[i]), matched, fs);
        std::vector<double> res(n);
        for (std::size_t r = 0; r < n; ++r) {
            double sum = 0.0;
            for (const Biquad& d : designs) sum += d.level_db(kept->centres[r]);
            res[r] = sliders[active[r]] - sum;
        }

        // Gaussian elimination with partial pivoting on a fresh copy.
        auto m = kept->per_db;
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
