#include "plugins/personal-autoeq/fit.h"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <optional>

#include "plugins/personal-autoeq/band_model.h"

namespace korvel_personal_autoeq {

namespace eq = korvel::eq;

namespace {

// How much more a dB above the ceiling costs than a dB away from the curve.
constexpr double kOverPenalty = 1000.0;
// What each band's gain costs, per dB squared, against the mean squared difference:
// enough to keep bands from cancelling each other with large opposite gains, too
// little to matter for a fit that needs its gains.
constexpr double kGainCost = 2e-4;

struct Box {
    Params lo, hi;
};

// The bounds of every band of one fit.
struct Bounds {
    double lo_hz, hi_hz, lo_gain, hi_gain;

    Box of(Shape shape) const {
        const bool peak = shape == Shape::peak;
        return Box{Params{std::log(lo_hz), lo_gain, std::log(peak ? 0.25 : 0.4)},
                   Params{std::log(hi_hz), hi_gain, std::log(peak ? 6.0 : 1.0)}};
    }
    Params clamp(Shape shape, Params p) const {
        const Box box = of(shape);
        p.ln_hz = std::clamp(p.ln_hz, box.lo.ln_hz, box.hi.ln_hz);
        p.gain_db = std::clamp(p.gain_db, box.lo.gain_db, box.hi.gain_db);
        p.ln_q = std::clamp(p.ln_q, box.lo.ln_q, box.hi.ln_q);
        return p;
    }
};

// The bands that move, over a fixed sum of levels (`base`) that does not.
class Problem {
public:
    Problem(const Grid& grid, std::span<const double> target, std::span<const double> weight, double ceiling,
            std::vector<double> base, std::vector<ModelBand> bands)
        : grid_(grid), target_(target), weight_(weight), ceiling_(ceiling), base_(std::move(base)),
          bands_(std::move(bands)), level_(grid.size()), error_(grid.size()) {}

    // Mean squared difference (weighted), plus a steep penalty on any rise above the
    // ceiling; fills `grad` when it is given.
    double evaluate(const double* x, double* grad) {
        unpack(x);
        std::copy(base_.begin(), base_.end(), error_.begin());
        for (const ModelBand& band : bands_) {
            grid_.levels(section(band.shape, band.params), level_);
            for (std::size_t i = 0; i < error_.size(); ++i) error_[i] += level_[i];
        }
        double sum = 0.0;
        for (std::size_t i = 0; i < error_.size(); ++i) {
            const double over = std::max(0.0, error_[i] - ceiling_);
            error_[i] -= target_[i];
            sum += weight_[i] * (error_[i] * error_[i] + kOverPenalty * over * over);
            // d/dlevel of the point's terms, kept for the gradient.
            error_[i] = 2.0 * weight_[i] * (error_[i] + kOverPenalty * over);
        }
        for (const ModelBand& band : bands_) sum += kGainCost * band.params.gain_db * band.params.gain_db;
        if (grad != nullptr) {
            for (std::size_t b = 0; b < bands_.size(); ++b) {
                const auto g = grid_.gradient(bands_[b], error_);
                std::copy(g.begin(), g.end(), grad + b * Params::size);
                grad[b * Params::size + 1] += 2.0 * kGainCost * bands_[b].params.gain_db;
            }
        }
        return sum;
    }

    // Moves the bands to a local minimum within `bounds`; the mean squared difference.
    double optimise(const Bounds& bounds, int max_evaluations) {
        const unsigned n = static_cast<unsigned>(bands_.size() * Params::size);
        std::vector<double> x(n), lo(n), hi(n);
        for (std::size_t b = 0; b < bands_.size(); ++b) {
            const Box box = bounds.of(bands_[b].shape);
            bands_[b].params = bounds.clamp(bands_[b].shape, bands_[b].params);
            pack(bands_[b].params, x.data() + b * Params::size);
            pack(box.lo, lo.data() + b * Params::size);
            pack(box.hi, hi.data() + b * Params::size);
        }
        nlopt_opt opt = nlopt_create(NLOPT_LD_LBFGS, n);
        nlopt_set_lower_bounds(opt, lo.data());
        nlopt_set_upper_bounds(opt, hi.data());
        nlopt_set_min_objective(opt, &Problem::call, this);
        nlopt_set_ftol_rel(opt, 1e-10);
        nlopt_set_xtol_rel(opt, 1e-8);
        nlopt_set_maxeval(opt, max_evaluations);
        double best = evaluate(x.data(), nullptr);
        std::vector<double> start = x;
        double found = best;
        // Any outcome leaves x at the best point seen; a failure to start leaves it as it was.
        if (nlopt_optimize(opt, x.data(), &found) < 0 || !(found <= best)) x = start;
        nlopt_destroy(opt);
        return evaluate(x.data(), nullptr);
    }

    const std::vector<ModelBand>& bands() const { return bands_; }

private:
    static double call(unsigned, const double* x, double* grad, void* self) {
        return static_cast<Problem*>(self)->evaluate(x, grad);
    }
    static void pack(const Params& p, double* x) {
        x[0] = p.ln_hz;
        x[1] = p.gain_db;
        x[2] = p.ln_q;
    }
    void unpack(const double* x) {
        for (std::size_t b = 0; b < bands_.size(); ++b) {
            const double* p = x + b * Params::size;
            bands_[b].params = Params{p[0], p[1], p[2]};
        }
    }

    const Grid& grid_;
    std::span<const double> target_;
    std::span<const double> weight_;
    double ceiling_;
    std::vector<double> base_;
    std::vector<ModelBand> bands_;
    std::vector<double> level_, error_;
};

// Each point stands for the half octaves to its neighbours; the weights sum to 1.
std::vector<double> octave_weights(std::span<const double> hz) {
    const std::size_t n = hz.size();
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double below = i == 0 ? 0.0 : std::log2(hz[i] / hz[i - 1]);
        const double above = i + 1 == n ? 0.0 : std::log2(hz[i + 1] / hz[i]);
        w[i] = (below + above) / 2.0;
    }
    const double total = std::accumulate(w.begin(), w.end(), 0.0);
    for (double& x : w) x /= total;
    return w;
}

// Where a new peaking band would start: the `count` runs of the remaining difference
// that keep one sign and hold the most of it, each as a band at its largest point.
std::vector<ModelBand> peak_starts(std::span<const double> hz, std::span<const double> residual,
                                   std::span<const double> weight, std::size_t count) {
    struct Run {
        std::size_t first, last, top;
        double area;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < residual.size();) {
        const bool up = residual[i] >= 0.0;
        Run run{i, i, i, 0.0};
        while (i < residual.size() && (residual[i] >= 0.0) == up) {
            run.area += weight[i] * std::fabs(residual[i]);
            if (std::fabs(residual[i]) > std::fabs(residual[run.top])) run.top = i;
            run.last = i++;
        }
        runs.push_back(run);
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.area > b.area; });
    std::vector<ModelBand> out;
    for (std::size_t r = 0; r < runs.size() && r < count; ++r) {
        const Run& run = runs[r];
        const double octaves = std::log2(hz[run.last] / hz[run.first]);
        const double q = eq::bandwidth_to_q(std::clamp(octaves / 2.0, 0.25, 4.0));
        out.push_back(ModelBand{Shape::peak, Params{std::log(hz[run.top]), residual[run.top], std::log(q)}});
    }
    return out;
}

// The weighted mean of the remaining difference over [from_hz, to_hz].
double mean_between(std::span<const double> hz, std::span<const double> residual, std::span<const double> weight,
                    double from_hz, double to_hz) {
    double sum = 0.0, total = 0.0;
    for (std::size_t i = 0; i < hz.size(); ++i) {
        if (hz[i] < from_hz || hz[i] > to_hz) continue;
        sum += weight[i] * residual[i];
        total += weight[i];
    }
    return total > 0.0 ? sum / total : 0.0;
}

// The points a fit is judged on: the curve with a point between each two, halfway in
// log frequency and in level, so that the fit also sees what the bands do between the
// curve's own points. A curve of more than kFitPoints / 2 points is first read at that
// many points evenly spread in log frequency.
constexpr std::size_t kFitPoints = 1024;

Curve judged_on(const Curve& curve) {
    Curve given = curve;
    if (curve.hz.size() > kFitPoints / 2) {
        given = Curve{};
        const double lo = std::log(curve.hz.front()), hi = std::log(curve.hz.back());
        std::size_t at = 0;
        for (std::size_t k = 0; k < kFitPoints / 2; ++k) {
            const double f = std::exp(lo + (hi - lo) * static_cast<double>(k) / static_cast<double>(kFitPoints / 2 - 1));
            while (at + 2 < curve.hz.size() && curve.hz[at + 1] < f) ++at;
            const double t = std::clamp(std::log(f / curve.hz[at]) / std::log(curve.hz[at + 1] / curve.hz[at]), 0.0, 1.0);
            given.hz.push_back(f);
            given.db.push_back(curve.db[at] + t * (curve.db[at + 1] - curve.db[at]));
        }
        given.hz.front() = curve.hz.front();
        given.hz.back() = curve.hz.back();
    }
    Curve out;
    for (std::size_t i = 0; i < given.hz.size(); ++i) {
        out.hz.push_back(given.hz[i]);
        out.db.push_back(given.db[i]);
        if (i + 1 == given.hz.size()) break;
        out.hz.push_back(std::sqrt(given.hz[i] * given.hz[i + 1]));
        out.db.push_back((given.db[i] + given.db[i + 1]) / 2.0);
    }
    return out;
}

// The highest summed level of the bands from `from_hz` to `to_hz`, on 192 points an
// octave and at each band's own frequency.
double peak_db(const Grid& fine, std::span<const ModelBand> bands) {
    std::vector<double> sum(fine.size(), 0.0), level(fine.size());
    for (const ModelBand& band : bands) {
        fine.levels(section(band.shape, band.params), level);
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += level[i];
    }
    return sum.empty() ? 0.0 : *std::max_element(sum.begin(), sum.end());
}

Grid fine_grid(double from_hz, double to_hz, std::span<const ModelBand> bands) {
    std::vector<double> hz;
    for (double f = from_hz; f < to_hz; f *= std::exp2(1.0 / 192.0)) hz.push_back(f);
    hz.push_back(to_hz);
    for (const ModelBand& band : bands) hz.push_back(std::exp(band.params.ln_hz));
    return Grid(hz);
}

// Bands added one at a time, each after every band moved together; `ceiling` is the
// level the bands' sum is held under.
std::vector<ModelBand> grow(const Grid& grid, std::span<const double> hz, std::span<const double> target,
                            std::span<const double> weight, const Bounds& bounds, double ceiling, std::size_t count) {
    std::vector<ModelBand> bands;
    std::vector<double> model(hz.size(), 0.0), level(hz.size()), residual(hz.size());
    const std::vector<double> none(hz.size(), 0.0);
    double error = Problem(grid, target, weight, ceiling, none, {}).evaluate(nullptr, nullptr);
    const auto has = [&](Shape s) {
        return std::any_of(bands.begin(), bands.end(), [s](const ModelBand& b) { return b.shape == s; });
    };
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t i = 0; i < hz.size(); ++i) residual[i] = target[i] - model[i];
        std::vector<ModelBand> starts = peak_starts(hz, residual, weight, 2);
        if (!has(Shape::low_shelf)) {
            const double corner = std::min(bounds.lo_hz * 4.0, bounds.hi_hz);
            const double gain = mean_between(hz, residual, weight, hz.front(), bounds.lo_hz * 2.0);
            starts.push_back(ModelBand{Shape::low_shelf, Params{std::log(corner), gain, std::log(0.7)}});
        }
        if (!has(Shape::high_shelf)) {
            const double corner = std::max(bounds.hi_hz / 2.5, bounds.lo_hz);
            const double gain = mean_between(hz, residual, weight, bounds.hi_hz / 2.0, hz.back());
            starts.push_back(ModelBand{Shape::high_shelf, Params{std::log(corner), gain, std::log(0.7)}});
        }
        // The new band alone first, over the others held still; the best start wins.
        std::optional<ModelBand> best;
        double best_error = error;
        for (ModelBand start : starts) {
            start.params = bounds.clamp(start.shape, start.params);
            Problem alone(grid, target, weight, ceiling, model, {start});
            const double e = alone.optimise(bounds, 200);
            if (e < best_error) {
                best_error = e;
                best = alone.bands().front();
            }
        }
        // A band that takes away less than a thousandth of what is left is not worth one.
        if (!best || best_error > error * 0.999) break;
        bands.push_back(*best);
        Problem together(grid, target, weight, ceiling, none, bands);
        error = together.optimise(bounds, 100);
        bands = together.bands();
        std::fill(model.begin(), model.end(), 0.0);
        for (const ModelBand& band : bands) {
            grid.levels(section(band.shape, band.params), level);
            for (std::size_t i = 0; i < model.size(); ++i) model[i] += level[i];
        }
    }
    if (!bands.empty()) {
        Problem together(grid, target, weight, ceiling, none, bands);
        together.optimise(bounds, 3000);
        bands = together.bands();
    }
    return bands;
}

}  // namespace

Fitted fit(const Curve& curve, std::size_t count) {
    const Curve dense = judged_on(curve);
    const Grid grid(dense.hz);
    const std::vector<double> weight = octave_weights(dense.hz);
    const auto [lowest, highest] = std::minmax_element(curve.db.begin(), curve.db.end());
    const Bounds bounds{std::max(20.0, curve.hz.front()), std::min(20000.0, curve.hz.back()), std::min(-12.0, *lowest),
                        std::max(6.0, *highest)};

    // The bands' sum never rises above the curve's highest point: where the penalty
    // alone leaves it a little over (between points, say), the fit is made again under
    // a ceiling lowered by as much.
    std::vector<ModelBand> bands;
    double ceiling = *highest;
    for (int attempt = 0; attempt < 3 && bounds.lo_hz < bounds.hi_hz; ++attempt) {
        bands = grow(grid, dense.hz, dense.db, weight, bounds, ceiling, count);
        const double over = peak_db(fine_grid(curve.hz.front(), curve.hz.back(), bands), bands) - *highest;
        if (over <= 0.0) break;
        ceiling -= over + 0.01;
    }

    Fitted out;
    for (const ModelBand& band : bands) out.bands.push_back(to_band(band));
    std::sort(out.bands.begin(), out.bands.end(),
              [](const eq::Band& a, const eq::Band& b) { return a.frequency < b.frequency; });
    const std::vector<double> fitted = level_db(out.bands, curve.hz);
    const std::vector<double> given = octave_weights(curve.hz);
    double sum = 0.0;
    for (std::size_t i = 0; i < curve.hz.size(); ++i) sum += given[i] * (fitted[i] - curve.db[i]) * (fitted[i] - curve.db[i]);
    out.rms_db = std::sqrt(sum);
    return out;
}

std::vector<double> level_db(std::span<const eq::Band> bands, std::span<const double> hz, double rate_hz) {
    std::vector<double> out(hz.size(), 0.0);
    for (const eq::Band& band : bands) {
        if (band.bypass) continue;
        const eq::Biquad b = eq::Biquad::design(band, false, rate_hz);
        for (std::size_t i = 0; i < hz.size(); ++i)
            out[i] += b.level_db(2.0 * std::numbers::pi * hz[i] / rate_hz);
    }
    return out;
}

}  // namespace korvel_personal_autoeq
