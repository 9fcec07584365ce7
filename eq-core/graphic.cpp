#include "eq-core/graphic.h"

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <utility>

#include "eq-core/biquad.h"
#include "eq-core/cookbook_terms.h"
#include "eq-core/headroom.h"
#include "eq-core/peak_powers.h"
#include "eq-core/peak_run_bounds.h"
#include "eq-core/power_screen.h"
#include "eq-core/preset.h"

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
// the phasors of their centres, and the elimination of how the level at each centre
// moves per dB of each band's gain (rows centres, columns bands). The elimination's
// pivots and weights depend on that matrix alone, so they are worked out once and
// every solve applies them to its own right-hand side in the same order.
struct Sensitivity {
    std::array<CookbookTerms, kCentersHz.size()> terms;  // of every entry's centre and width
    std::vector<std::size_t> active;
    std::vector<Biquad::Phasor> centres;
    PhasorRows centre_rows;  // the same phasors, as the peak search takes them
    std::vector<std::size_t> pivots;          // the row swapped into place at each column
    std::vector<std::vector<double>> weights;  // [col][row]: what row takes of col's
    std::vector<std::vector<double>> upper;    // the eliminated matrix
    std::vector<double> flat_sums;              // `sum_at` each centre with every gain 0
    // The elimination applied to each unit right-hand side: [col][row], the change of
    // row's gain per dB missed at col's centre, for the quick solve.
    std::array<std::array<double, kCentersHz.size()>, kCentersHz.size()> inverse{};
    // The cookbook's sections over the audible grid's runs, and their power at the
    // centres and at the grid's probes, when every entry plays.
    std::optional<PeakRunBounds> run_bounds;
    std::optional<PeakPowers> centre_powers, grid_powers;
};

// `sum_at` at each centre with the bands of `gains`, each band designed once: the
// cookbook's from the kept terms (as `Biquad::design` makes it), the matched afresh.
std::array<double, kCentersHz.size()> sums_at_centres(const Levels& gains, const Sensitivity& kept, bool matched,
                                                      double fs) {
    std::array<Biquad, kCentersHz.size()> designs;
    for (std::size_t i = 0; i < kCentersHz.size(); ++i) {
        if (matched)
            designs[i] = Biquad::design(band(i, gains[i]), matched, fs);
        else if (kCentersHz[i] >= 0.49 * fs)
            designs[i] = Biquad::identity();
        else
            designs[i] = kept.terms[i].peak(CookbookTerms::amplitude(gains[i]));
    }
    const std::vector<Biquad::Phasor>& centres = kept.centres;
    std::array<double, kCentersHz.size()> sums{};
    for (std::size_t r = 0; r < centres.size(); ++r) {
        double sum = 0.0;
        for (const Biquad& d : designs) sum += d.level_db(centres[r]);
        sums[r] = sum;
    }
    return sums;
}

// Gaussian elimination with partial pivoting of `m`, its steps kept.
void eliminate(std::vector<std::vector<double>> m, Sensitivity& out) {
    const std::size_t n = m.size();
    out.pivots.assign(n, 0);
    out.weights.assign(n, std::vector<double>(n, 0.0));
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col; row < n; ++row)
            if (std::fabs(m[row][col]) >= std::fabs(m[pivot][col])) pivot = row;  // last of equals
        std::swap(m[col], m[pivot]);
        out.pivots[col] = pivot;
        for (std::size_t row = col + 1; row < n; ++row) {
            const double w = m[row][col] / m[col][col];
            for (std::size_t k = col; k < n; ++k) m[row][k] -= w * m[col][k];
            out.weights[col][row] = w;
        }
    }
    out.upper = std::move(m);
}

// The kept elimination on the right-hand side `res` (one per active entry), then back
// substitution: the solution of the sensitivity's system.
std::array<double, kCentersHz.size()> eliminated(const Sensitivity& kept, std::array<double, kCentersHz.size()> res) {
    const std::size_t n = kept.active.size();
    for (std::size_t col = 0; col < n; ++col) {
        std::swap(res[col], res[kept.pivots[col]]);
        const std::vector<double>& w = kept.weights[col];
        for (std::size_t row = col + 1; row < n; ++row) res[row] -= w[row] * res[col];
    }
    const std::vector<std::vector<double>>& m = kept.upper;
    std::array<double, kCentersHz.size()> x{};
    for (std::size_t i = n; i-- > 0;) {
        double sum = res[i];
        for (std::size_t k = i + 1; k < n; ++k) sum -= m[i][k] * x[k];
        x[i] = sum / m[i][i];
    }
    return x;
}

Sensitivity sensitivity_at(bool matched, double fs) {
    Sensitivity out;
    for (std::size_t i = 0; i < kCentersHz.size(); ++i) {
        out.terms[i] = CookbookTerms::of(band(i, 0.0), fs);
        if (kCentersHz[i] < 0.49 * fs) out.active.push_back(i);
    }
    const std::size_t n = out.active.size();
    for (std::size_t r = 0; r < n; ++r)
        out.centres.push_back(Biquad::Phasor::at(2.0 * std::numbers::pi * kCentersHz[out.active[r]] / fs));
    for (const Biquad::Phasor& p : out.centres) out.centre_rows.push_back(p);
    std::vector<std::vector<double>> per_db(n, std::vector<double>(n));
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            per_db[r][c] = band_level(out.active[c], kProbeGainDb, matched, kCentersHz[out.active[r]], fs) / kProbeGainDb;
    eliminate(std::move(per_db), out);
    const auto flat = sums_at_centres(Levels{}, out, matched, fs);
    out.flat_sums.assign(flat.begin(), flat.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t col = 0; col < n; ++col) {
        std::array<double, kCentersHz.size()> unit{};
        unit[col] = 1.0;
        out.inverse[col] = eliminated(out, unit);
    }
    if (const ProbeRuns* grid = audible_runs(fs); grid != nullptr && !matched && n == kCentersHz.size()) {
        out.run_bounds.emplace(out.terms, *grid);
        out.centre_powers.emplace(out.terms, out.centre_rows);
        out.grid_powers.emplace(out.terms, grid->rows);
    }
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

namespace {

// The three Newton passes from every gain at 0, with `sums_at(gains)` giving the level
// of the bands at each centre (none where it cannot, and the solve then gives none).
template <class Sums>
std::optional<Levels> solve_with(const Sensitivity& kept, const Levels& sliders, Sums&& sums_at) {
    const std::vector<std::size_t>& active = kept.active;
    const std::size_t n = active.size();

    Levels gains{};
    for (int pass = 0; pass < 3; ++pass) {
        // The first pass starts from every gain at 0, whose sums are kept.
        std::array<double, kCentersHz.size()> res{};
        if (pass == 0) {
            std::copy(kept.flat_sums.begin(), kept.flat_sums.end(), res.begin());
        } else {
            const std::optional<std::array<double, kCentersHz.size()>> sums = sums_at(gains);
            if (!sums) return std::nullopt;
            res = *sums;
        }
        for (std::size_t r = 0; r < n; ++r) res[r] = sliders[active[r]] - res[r];

        const std::array<double, kCentersHz.size()> x = eliminated(kept, res);
        for (std::size_t r = 0; r < n; ++r) gains[active[r]] += x[r];
    }
    return gains;
}

Levels solve_from(const Sensitivity& kept, const Levels& sliders, bool matched, double fs) {
    return *solve_with(kept, sliders, [&](const Levels& gains) {
        return std::optional(sums_at_centres(gains, kept, matched, fs));
    });
}

// The squared amplitudes of the cookbook's sections (A^2, within a few units in the
// last place) and their reciprocals.
struct Squared {
    std::array<double, kCentersHz.size()> up{}, down{};
};

Squared squared_of_gains(const Levels& gains) noexcept {
    Squared out;
    for (std::size_t i = 0; i < kCentersHz.size(); ++i) {
        out.up[i] = std::exp(gains[i] * (std::numbers::ln10 / 20.0));
        out.down[i] = 1.0 / out.up[i];
    }
    return out;
}

// A power ratio in dB, within a few units in the last place of `10 log10`.
double quick_db(double power) noexcept { return std::log(power) * (10.0 / std::numbers::ln10); }

// `sums_at_centres` for the cookbook's sections with every entry playing, with one
// logarithm per centre in place of one per band: the power ratios the levels take are
// multiplied over the bands first, each from its kept v at the centre. Not the sum's
// bits (its roundings fall elsewhere), but within a few units in the last place of the
// level; none where the products leave the range that holds them.
std::optional<std::array<double, kCentersHz.size()>> quick_sums_at_centres(const Levels& gains,
                                                                           const Sensitivity& kept) {
    const Squared sq = squared_of_gains(gains);
    std::array<double, kCentersHz.size()> sums{};
    if (!kept.centre_powers->at(sq.up, sq.down, 0, sums.size(), sums.data())) return std::nullopt;
    for (double& sum : sums) sum = quick_db(sum);
    return sums;
}

// The three Newton passes of `solve_with` with every entry playing, the quick sums,
// and the kept inverse in place of the elimination: not the solve's bits, but within
// what `kQuickPeakSlackDb` allows for.
std::optional<Levels> quick_solve(const Sensitivity& kept, const Levels& sliders) {
    Levels gains{};
    std::array<double, kCentersHz.size()> sums{};
    std::copy(kept.flat_sums.begin(), kept.flat_sums.end(), sums.begin());
    for (int pass = 0; pass < 3; ++pass) {
        if (pass > 0) {
            const std::optional<std::array<double, kCentersHz.size()>> at = quick_sums_at_centres(gains, kept);
            if (!at) return std::nullopt;
            sums = *at;
        }
        std::array<double, kCentersHz.size()> step{};
        for (std::size_t col = 0; col < kCentersHz.size(); ++col) {
            const double missed = sliders[col] - sums[col];
            for (std::size_t row = 0; row < kCentersHz.size(); ++row) step[row] += kept.inverse[col][row] * missed;
        }
        for (std::size_t i = 0; i < kCentersHz.size(); ++i) gains[i] += step[i];
    }
    return gains;
}

}  // namespace

Levels solve(const Levels& sliders, bool matched, double fs) {
    return solve_from(*sensitivity(matched, fs), sliders, matched, fs);
}

std::vector<Band> realize(const Levels& sliders, bool matched, double fs) {
    const Levels gains = solve(sliders, matched, fs);
    std::vector<Band> bands;
    bands.reserve(kCentersHz.size());
    for (std::size_t i = 0; i < kCentersHz.size(); ++i) bands.push_back(band(i, gains[i]));
    return bands;
}

double realized_peak_db(const Levels& sliders, double global, bool matched, double fs) {
    const std::shared_ptr<const Sensitivity> kept = sensitivity(matched, fs);
    // Every entry below 0.49 fs and the cookbook's sections: each band is its kept
    // terms at its solved gain, as `Biquad::design` makes it, and the phasors of its
    // centre are those the solve keeps. Any other way designs the bands afresh.
    if (matched || kept->active.size() != kCentersHz.size()) {
        Preset preset{global, realize(sliders, matched, fs)};
        return preset.peak_db(1, matched, fs);
    }
    const Levels gains = solve_from(*kept, sliders, matched, fs);
    std::array<double, kCentersHz.size()> amplitudes{};
    std::vector<Biquad> sections(kCentersHz.size());
    for (std::size_t i = 0; i < kCentersHz.size(); ++i) {
        amplitudes[i] = CookbookTerms::amplitude(gains[i]);
        sections[i] = kept->terms[i].peak(amplitudes[i]);
    }
    // Kept per thread: a store's start searches a thousand presets in a row.
    thread_local std::vector<double> run_bound;
    const bool bounded = kept->run_bounds && kept->run_bounds->bound(amplitudes, run_bound);
    const double highest = bounded ? highest_level_bounded(sections, kept->centre_rows, global, fs, run_bound)
                                   : highest_level(sections, kept->centre_rows, global, fs);
    return highest - global;
}

std::optional<double> quick_peak_db(const Levels& sliders, bool matched, double fs) {
    // Past 192 kHz the bands crowd the lowest frequencies, where the solve grows its
    // roundings into the peak thousands of times over.
    constexpr double kQuickHighestRateHz = 192000.0;
    if (matched || !(fs <= kQuickHighestRateHz)) return std::nullopt;
    const std::shared_ptr<const Sensitivity> kept = sensitivity(matched, fs);
    const ProbeRuns* grid = audible_runs(fs);
    if (kept->active.size() != kCentersHz.size() || !kept->run_bounds || grid == nullptr) return std::nullopt;
    const std::optional<Levels> gains = quick_solve(*kept, sliders);
    if (!gains) return std::nullopt;
    // Kept per thread, as the solve's.
    thread_local std::vector<double> run_bound, grid_power;
    const Squared sq = squared_of_gains(*gains);
    // The power at the bands' centres, then at the runs of the grid that may come near
    // it, as `screen_runs_near_top` leaves runs out; its highest in dB.
    std::array<double, kCentersHz.size()> band_power{};
    if (!kept->centre_powers->at(sq.up, sq.down, 0, band_power.size(), band_power.data())) return std::nullopt;
    double top = 0.0;
    for (double p : band_power) top = std::max(top, p);
    if (!kept->run_bounds->bound_ratios(sq.up, sq.down, run_bound)) return std::nullopt;
    grid_power.resize(grid->rows.size());
    // The run bounded highest first: it most often holds the top, which then leaves out
    // more of the others. A NaN bound fails the comparison and its run is worked out.
    const auto bounds = run_bound.begin();
    const auto highest = static_cast<std::size_t>(
        std::max_element(bounds, bounds + static_cast<std::ptrdiff_t>(grid->runs())) - bounds);
    for (std::size_t at = 0; at <= grid->runs(); ++at) {
        const std::size_t run = at == 0 ? highest : at - 1;
        if ((at > 0 && run == highest) || run_bound[run] < top * (1.0 - kRunMargin)) continue;
        const std::size_t first = grid->first(run), end = grid->end(run);
        if (!kept->grid_powers->at(sq.up, sq.down, first, end, grid_power.data() + first)) return std::nullopt;
        for (std::size_t i = first; i < end; ++i) top = std::max(top, grid_power[i]);
    }
    const double peak = 10.0 * std::log10(top);
    if (!std::isfinite(peak)) return std::nullopt;
    return peak;
}

double realized_preamp_db(const Levels& sliders, double global, bool matched, double fs) {
    // A global far out of a preset's range would round its peak's sum coarser.
    constexpr double kQuickGlobalDb = 1000.0;
    if (std::fabs(global) <= kQuickGlobalDb) {
        if (const std::optional<double> peak = quick_peak_db(sliders, matched, fs)) {
            // The preamp never rises with the peak: one step for both ends is the step
            // for every peak between them.
            const double low = headroom::automatic_preamp_db(*peak + kQuickPeakSlackDb);
            const double high = headroom::automatic_preamp_db(*peak - kQuickPeakSlackDb);
            if (low == high) return low;
        }
    }
    return headroom::automatic_preamp_db(realized_peak_db(sliders, global, matched, fs));
}

}  // namespace korvel::eq::graphic
