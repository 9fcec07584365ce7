/*
 * Finds how far a preset's filters followed by stages with measured gain curves can raise a
 * signal, and turns a peak into a preamp cut. Stage curves are first merged onto one grid; the
 * filters' response is sampled at candidate frequencies, refined by golden-section search around
 * its local maxima and added in dB to the merged curve. Between bins the peak search takes the
 * larger neighbour, so it errs upward, while the loudness and mid-response paths interpolate
 * linearly. Nothing mutable is kept between calls; the one static is a constant frequency table.
 */
#include "eq-core/headroom.h"

#include <algorithm>
#include <compare>
#include <limits>
#include <utility>

#include "base/max_number.h"
#include "base/saturate.h"
#include "eq-core/biquad.h"

namespace korvel::eq::headroom {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The index of the bin at or below `p` (bins from f / step), clamped to the curve;
// negative and NaN give 0.
std::size_t bin_below(double p, std::size_t len) noexcept {
    // Needs len of at least 1, since len - 1 would wrap at 0; both readers return early on an
    // empty curve.
    return std::min(korvel::saturate<std::size_t>(std::floor(p)), len - 1);
}

// The bin rule: on a bin its value, between two bins the larger neighbour. An empty
// curve reads as unity gain.
double read_bin(std::span<const double> v, double step, double freq_hz) noexcept {
    if (v.empty()) return 1.0;
    const double p = freq_hz / step;
    const std::size_t i = bin_below(p, v.size());
    const std::size_t j = std::min(i + 1, v.size() - 1);
    const double t = std::clamp(p - static_cast<double>(i), 0.0, 1.0);
    // At p = 2.3 this gives the larger of bins 2 and 3. Past the end i and j are both the last
    // bin, so its value holds on upwards.
    return t > 0.0 ? max_number(v[i], v[j]) : v[i];
}

// Linear interpolation between bins; an empty curve reads as `empty`.
double read_linear(std::span<const double> v, double step, double freq_hz, double empty) noexcept {
    if (v.empty()) return empty;
    const double p = freq_hz / step;
    const std::size_t i = bin_below(p, v.size());
    const std::size_t j = std::min(i + 1, v.size() - 1);
    double t = p - static_cast<double>(i);
    // The negated test also catches NaN, so a NaN frequency reads bin 0 instead of spreading into
    // the result.
    if (!(t > 0.0)) t = 0.0;
    if (t > 1.0) t = 1.0;
    return v[i] + (v[j] - v[i]) * t;
}

// Orders NaN and signed zeros too. Plain < is no valid ordering for std::sort once a NaN is in the
// list.
bool total_less(double a, double b) noexcept { return std::strong_order(a, b) < 0; }

// The product of the stages' curves on the grid of the finest one.
struct Joint {
    std::vector<double> curve;  // linear magnitudes; empty means no stage level
    double step = 0.0;

    double level_db(double freq_hz) const noexcept {
        return curve.empty() ? 0.0 : 20.0 * std::log10(read_bin(curve, step, freq_hz));
    }

    // The stage level over a bracket: the largest bin between the two frequencies.
    double bracket_db(double lo_hz, double hi_hz) const noexcept {
        if (curve.empty()) return 0.0;
        const std::size_t last = curve.size() - 1;
        // Rounding outward takes in the bins on both sides of a narrow bracket: with a 10 Hz step,
        // 12 to 18 Hz covers bins 1 and 2. This keeps the result no lower than what read_bin gives
        // inside the bracket.
        const std::size_t from = std::min(korvel::saturate<std::size_t>(std::floor(lo_hz / step)), last);
        const std::size_t to = std::min(korvel::saturate<std::size_t>(std::ceil(hi_hz / step)), last);
        double largest = 0.0;
        for (std::size_t k = from; k <= to; ++k) largest = max_number(largest, curve[k]);
        return 20.0 * std::log10(largest);
    }
};

// The smallest step sets the grid, and the other stages are read at its bins by the bin rule. With
// steps of 10 and 25 Hz, joint bin 1 (10 Hz) lies at 0.4 on the coarser curve and takes the larger
// of that curve's bins 0 and 1.
Joint joint_curve(std::span<const Gain> gains, bool typical) {
    Joint joint;
    if (gains.empty()) return joint;
    const Gain* base = &gains[0];
    for (const Gain& g : gains) {
        if (total_less(g.step, base->step)) base = &g;
    }
    joint.step = base->step;
    joint.curve.assign(base->peak.size(), 1.0);
    for (std::size_t k = 0; k < joint.curve.size(); ++k) {
        const double f = static_cast<double>(k) * joint.step;
        double product = 1.0;
        for (const Gain& g : gains) product *= read_bin(typical ? g.typical : g.peak, g.step, f);
        joint.curve[k] = product;
    }
    // Smoothing comes after the product, so it averages the power of the whole chain of stages,
    // not of each stage apart.
    if (typical) joint.curve = smoothed_gain(joint.curve, joint.step);
    return joint;
}

// One channel's filters: the preset's global plus its sections, in dB.
struct ChannelResponse {
    double global;
    std::vector<Biquad> sections;
    double fs;

    double operator()(double freq_hz) const noexcept { return global + response_db(sections, freq_hz, fs); }
};

// One bracket to refine: lo and hi are the neighbouring candidates, and key is the sampled filter
// level plus the highest stage level between them.
struct LocalMax {
    std::size_t index;
    double key;
    double lo, hi;
};

constexpr std::size_t kMaxRefined = 512;
constexpr double kDownStep = 0.9928057204912689;  // 2^(-1/96)
constexpr double kUpStep = 1.007246412223704;     // 2^(1/96)

}  // namespace

double Gain::at(double freq_hz) const noexcept { return read_bin(peak, step, freq_hz); }

std::vector<double> Gain::mid_db(std::span<const double> freqs_hz) const {
    std::vector<double> levels(mid_power.size());
    // The floor of 1e-20 is -200 dB. It keeps a zero power finite, as interpolating between two
    // bins of -inf would give NaN.
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = 10.0 * std::log10(std::max(mid_power[i], 1e-20));
    std::vector<double> out;
    out.reserve(freqs_hz.size());
    for (double f : freqs_hz) out.push_back(read_linear(levels, step, f, 0.0));
    return out;
}

// Needs at least one candidate frequency, as candidates[0] and size() - 1 are used unchecked.
// Channels are searched in turn, and a later one replaces the result only when strictly higher, so
// ties keep the lower channel.
ChainPeak chain_peak(const Preset& preset, std::span<const Gain> gains, bool typical, std::size_t channels,
                     double fs, bool matched) {
    const Joint joint = joint_curve(gains, typical);

    std::vector<double> candidates = preset.safety_frequencies(matched, fs);
    if (!joint.curve.empty()) {
        // Stage bins become candidates from 10 Hz to below half the rate; with a 4 Hz step the
        // first is bin 3, at 12 Hz.
        for (std::size_t k = korvel::saturate<std::size_t>(std::ceil(10.0 / joint.step));
             k < joint.curve.size() && static_cast<double>(k) * joint.step < fs / 2.0; ++k) {
            candidates.push_back(static_cast<double>(k) * joint.step);
        }
    }
    std::sort(candidates.begin(), candidates.end(), total_less);
    // A repeated frequency would end a bracket on the peak itself and cut off the side beyond it.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    const std::size_t last = candidates.size() - 1;

    std::vector<double> stage(candidates.size());
    for (std::size_t k = 0; k < candidates.size(); ++k) stage[k] = joint.level_db(candidates[k]);

    ChainPeak result;
    result.at = result.low = result.high = candidates[0];
    std::vector<double> level(candidates.size());
    std::vector<LocalMax> maxima;
    for (std::size_t ch = 0; ch < channels; ++ch) {
        const ChannelResponse response{preset.global, preset.designs_for(ch, matched, fs), fs};
        for (std::size_t k = 0; k < candidates.size(); ++k) level[k] = response(candidates[k]);

        double best = -kInf;
        double best_at = candidates[0];
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            if (level[k] + stage[k] > best) best = level[k] + stage[k], best_at = candidates[k];
        }

        maxima.clear();
        for (std::size_t k = 0; k <= last; ++k) {
            // Strict on the left and not on the right, so a plateau counts once, at its lower end:
            // of levels 1, 3, 3, 2 only the first 3 qualifies. Both ends of the list can qualify
            // too.
            if ((k == 0 || level[k] > level[k - 1]) && (k == last || level[k] >= level[k + 1])) {
                const double lo = candidates[k == 0 ? 0 : k - 1];
                const double hi = candidates[std::min(k + 1, last)];
                maxima.push_back({k, level[k] + joint.bracket_db(lo, hi), lo, hi});
            }
        }
        // Highest key first, so the cap drops the least promising brackets; the stable sort keeps
        // equal keys in frequency order.
        std::stable_sort(maxima.begin(), maxima.end(),
                         [](const LocalMax& a, const LocalMax& b) { return a.key > b.key; });
        if (maxima.size() > kMaxRefined) result.complete = false;
        const std::size_t refined = std::min(maxima.size(), kMaxRefined);
        for (std::size_t m = 0; m < refined; ++m) {
            const auto [value, at] = golden_max(response, maxima[m].lo, maxima[m].hi);
            // The two maxima may lie at different frequencies. Filters reaching 6 dB and a stage
            // reaching 2 dB elsewhere in the bracket count as 8 dB, so the total can exceed the
            // level at `at` itself.
            const double total = value + joint.bracket_db(maxima[m].lo, maxima[m].hi);
            if (total > best) best = total, best_at = at;
        }

        if (best > result.db) {
            result.db = best;
            result.at = best_at;
            // Returns the last frequency that was within 3 dB of best, or the starting one if the
            // first step already fails. Steps are 1/96 octave and stay from 10 Hz to below half
            // the rate.
            const auto walk = [&](double f, double factor) {
                for (;;) {
                    const double b = factor * f;
                    // Written so that a NaN frequency stops the walk too.
                    if (!(b >= 10.0 && b < fs / 2.0)) break;
                    if (response(b) + joint.level_db(b) < best - 3.0) break;
                    f = b;
                }
                return f;
            };
            result.low = walk(best_at, kDownStep);
            result.high = walk(best_at, kUpStep);
        }
    }
    return result;
}

double chain_peak_db(const Preset& preset, std::span<const Gain> gains, bool typical, std::size_t channels,
                     double fs, bool matched) {
    return chain_peak(preset, gains, typical, channels, fs, matched).db;
}

std::vector<double> bands_curve(const Preset& preset, std::span<const double> freqs, std::size_t channels,
                                bool matched, double fs) {
    std::vector<double> out(freqs.size(), -kInf);
    for (std::size_t ch = 0; ch < channels; ++ch) {
        const std::vector<double> curve = preset.curve_db(ch, freqs, matched, fs);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = max_number(out[i], curve[i]);
    }
    return out;
}

std::vector<double> smoothed_gain(std::span<const double> v, double step) {
    const std::size_t n = v.size();
    std::vector<double> sums(n + 1, 0.0);
    // sums[i] holds the squares of the bins before i, so a window of any width costs one
    // subtraction.
    for (std::size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + v[i] * v[i];
    std::vector<double> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double f = static_cast<double>(k) * step;
        // A semitone (2^(1/12) - 1) or half an ERB, 24.7 (4.37 f / 1000 + 1), if wider.
        const double half = std::max(f * 0.05946309435929531, 12.35 * (1.0 + 0.00437 * f));
        // At 1000 Hz with a 10 Hz step, half is 66.3 Hz (the semitone gives 59.5), so bins 93 to
        // 107 are averaged, 15 in all. The clamps shorten the window at the ends of the grid but
        // leave at least one bin.
        const std::size_t hi = std::min(korvel::saturate<std::size_t>(std::ceil((f + half) / step)), n - 1);
        const std::size_t lo = std::min(korvel::saturate<std::size_t>(std::floor((f - half) / step)), hi);
        out[k] = std::sqrt((sums[hi + 1] - sums[lo]) / static_cast<double>(hi + 1 - lo));
    }
    return out;
}

double chain_loudness_db(const Preset& preset, std::span<const Gain> gains, std::size_t channels, bool matched,
                         double fs) {
    if (channels == 0) return -kInf;
    constexpr std::size_t kPoints = 300;
    static const std::vector<double> freqs = [] {
        std::vector<double> out(kPoints);
        for (std::size_t k = 0; k < kPoints; ++k) out[k] = 20.0 * std::pow(1000.0, static_cast<double>(k) / 299.0);
        return out;
    }();

    std::vector<double> stage(kPoints, 0.0);
    if (!gains.empty()) {
        for (std::size_t k = 0; k < kPoints; ++k) {
            double mid = 1.0, side = 1.0;
            for (const Gain& g : gains) {
                mid *= read_linear(g.mid_power, g.step, freqs[k], 1.0);
                side *= read_linear(g.side_power, g.step, freqs[k], 1.0);
            }
            // Equals 0.75 mid + 0.25 side, the weighting of the typical curve; unity gains give 0
            // dB.
            stage[k] = 10.0 * std::log10((0.5 * side + 1.5 * mid) * 0.5);
        }
    }

    double power = 0.0;
    for (std::size_t ch = 0; ch < channels; ++ch) {
        const std::vector<double> curve = preset.curve_db(ch, freqs, matched, fs);
        // Powers are averaged, not decibels: levels of 6 and 0 dB average to about 4 dB, not 3.
        for (std::size_t k = 0; k < kPoints; ++k) power += std::pow(10.0, (curve[k] + stage[k]) / 10.0);
    }
    return 10.0 * std::log10(power / static_cast<double>(kPoints * channels));
}

double automatic_preamp_db(double peak_db) noexcept {
    // fmin: a NaN peak counts as no boost.
    const double cut = std::fmin(-peak_db, 0.0);
    // A peak of 3.14 dB gives floor(-31.4) / 10 = -3.2. The small addend keeps a peak of 3.0 that
    // rounding left a hair higher at -3.0 instead of -3.1. The result never rises as the peak
    // grows, which realized_preamp_db relies on when it compares both ends of its slack.
    return std::max(std::floor(cut * 10.0 + 0.000001) / 10.0, -24.0);
}

double automatic_preamp_db(const Preset& preset, bool matched, double fs) {
    return automatic_preamp_db(preset.peak_db(2, matched, fs));
}

}  // namespace korvel::eq::headroom
