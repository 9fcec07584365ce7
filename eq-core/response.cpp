// The response side of a preset: which bands act on a channel and what the preset
// does to the level at given frequencies.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>

#include "eq-core/preset.h"

#include "eq-core/power_screen.h"

#include "base/saturate.h"

namespace korvel::eq {

bool Preset::acts_on(const Band& band, std::size_t channel) noexcept {
    if (band.bypass) return false;
    if (!band.channels) return true;
    return std::find(band.channels->begin(), band.channels->end(), channel) != band.channels->end();
}

std::vector<Preset::IndexedBand> Preset::bands_for(std::size_t channel) const {
    std::vector<IndexedBand> out;
    for (std::size_t i = 0; i < bands.size(); ++i)
        if (acts_on(bands[i], channel)) out.push_back(IndexedBand{i, &bands[i]});
    return out;
}

std::vector<Biquad> Preset::designs_for(std::size_t channel, bool matched, double fs) const {
    std::vector<Biquad> out;
    for (const Band& band : bands)
        if (acts_on(band, channel)) out.push_back(Biquad::design(band, matched, fs));
    return out;
}

std::vector<double> Preset::curve_db(std::size_t channel, std::span<const double> freqs, bool matched,
                                     double fs) const {
    const std::vector<Biquad> sections = designs_for(channel, matched, fs);
    std::vector<double> out;
    out.reserve(freqs.size());
    for (double f : freqs) out.push_back(global + response_db(sections, f, fs));
    return out;
}

namespace {

// 1001 frequencies from 20 Hz to 20 kHz, logarithmically spaced, worked out once.
const std::vector<double>& audible_grid() {
    static const std::vector<double> grid = [] {
        std::vector<double> out;
        for (int i = 0; i <= 1000; ++i) out.push_back(20.0 * std::pow(1000.0, i / 1000.0));
        return out;
    }();
    return grid;
}

// 20 x 2^(-i/160) for i = 1 to 160: the octave below 20 Hz, worked out once.
const std::vector<double>& subsonic_grid() {
    static const std::vector<double> grid = [] {
        std::vector<double> out;
        for (int i = 1; i <= 160; ++i) out.push_back(20.0 * std::pow(2.0, -i / 160.0));
        return out;
    }();
    return grid;
}

}  // namespace

std::vector<double> Preset::peak_frequencies() const {
    std::vector<double> out;
    out.reserve(1001 + bands.size());
    out = audible_grid();
    for (const Band& band : bands) out.push_back(std::clamp(band.frequency, 20.0, 20000.0));
    return out;
}

// As `response_db` works each phasor out; a store's presets are probed at one rate, a
// thousand times over.
const ProbeRuns* audible_runs(double fs) {
    constexpr std::size_t kRatesKept = 16;
    static std::mutex lock;
    static std::map<double, std::unique_ptr<const ProbeRuns>> kept;  // guarded by lock
    if (!std::isfinite(fs) || fs <= 0.0) return nullptr;
    std::lock_guard guard(lock);
    auto found = kept.find(fs);
    if (found != kept.end()) return found->second.get();
    if (kept.size() >= kRatesKept) return nullptr;
    PhasorRows phasors;
    for (double f : audible_grid()) phasors.push_back(Biquad::Phasor::at(2.0 * std::numbers::pi * f / fs));
    return kept.emplace(fs, std::make_unique<const ProbeRuns>(std::move(phasors))).first->second.get();
}

namespace {

double summed_db(const std::vector<Biquad>& sections, const Biquad::Phasor& p) noexcept {
    double sum = 0.0;
    for (const Biquad& s : sections) sum += s.level_db(p);
    return sum;
}

// The highest of `global` plus the level of `sections` in cascade at the audible grid
// and at `at_bands` (the phasors of the bands' frequencies clamped to it), NaNs left
// out; -inf when every one is NaN. The levels `curve_db` gives at `peak_frequencies`,
// to the bit. A logarithm per section and probe is most of a store's start, so the
// probes are screened by their power first and only those near the top are worked out
// in dB; runs of the grid that a bound keeps well below the top are not screened at
// all, and a screen that cannot order the probes works out every one. Each run bounded
// by `run_bound` when it is given.
double search_highest(const std::vector<Biquad>& sections, const PhasorRows& at_bands, double global, double fs,
                      const std::vector<double>* run_bound) {
    double peak = -std::numeric_limits<double>::infinity();
    auto take = [&peak, global](double response) {
        const double level = global + response;
        if (!std::isnan(level)) peak = std::max(peak, level);
    };
    const ProbeRuns* phasors = audible_runs(fs);
    if (phasors == nullptr) {
        for (double f : audible_grid()) take(response_db(sections, f, fs));
        for (std::size_t b = 0; b < at_bands.size(); ++b) take(summed_db(sections, at_bands[b]));
        return peak;
    }
    // Kept per thread: a store's start searches a thousand presets in a row.
    thread_local std::vector<double> grid_power, band_power;
    thread_local std::vector<std::size_t> runs;  // those of the grid worked out
    bool screened = screen_power(sections, at_bands, band_power);
    double near_top = 0.0;
    if (screened) {
        for (double p : band_power) near_top = std::max(near_top, p);
        screened = run_bound != nullptr
                       ? screen_runs_near_top(sections, *phasors, *run_bound, near_top, grid_power, runs)
                       : screen_power_near_top(sections, *phasors, near_top, grid_power, runs);
    }
    const PhasorRows& rows = phasors->rows;
    if (screened) {
        for (std::size_t r : runs)
            for (std::size_t i = phasors->first(r); i < phasors->end(r); ++i) near_top = std::max(near_top, grid_power[i]);
        near_top *= 1.0 - kScreenMargin;
        for (std::size_t r : runs)
            for (std::size_t i = phasors->first(r); i < phasors->end(r); ++i)
                if (grid_power[i] >= near_top) take(summed_db(sections, rows[i]));
    } else {
        for (std::size_t i = 0; i < rows.size(); ++i) take(summed_db(sections, rows[i]));
    }
    for (std::size_t b = 0; b < at_bands.size(); ++b)
        if (!screened || band_power[b] >= near_top) take(summed_db(sections, at_bands[b]));
    return peak;
}

}  // namespace

double highest_level(const std::vector<Biquad>& sections, const PhasorRows& at_bands, double global, double fs) {
    return search_highest(sections, at_bands, global, fs, nullptr);
}

double highest_level_bounded(const std::vector<Biquad>& sections, const PhasorRows& at_bands, double global,
                             double fs, const std::vector<double>& run_bound) {
    return search_highest(sections, at_bands, global, fs, &run_bound);
}

double Preset::peak_db(std::size_t channels, bool matched, double fs) const {
    double peak = -std::numeric_limits<double>::infinity();
    // Bands that all act on every channel give every channel the same curve, to the bit.
    const bool alike = std::none_of(bands.begin(), bands.end(), [](const Band& b) { return b.channels.has_value(); });
    if (alike) channels = std::min<std::size_t>(channels, 1);
    if (channels == 0) return peak - global;
    // The bands' own frequencies, as `response_db` works each phasor out.
    PhasorRows at_bands;
    for (const Band& band : bands)
        at_bands.push_back(Biquad::Phasor::at(2.0 * std::numbers::pi * std::clamp(band.frequency, 20.0, 20000.0) / fs));
    for (std::size_t c = 0; c < channels; ++c)
        peak = std::max(peak, highest_level(designs_for(c, matched, fs), at_bands, global, fs));
    return peak - global;
}

std::vector<double> Preset::safety_frequencies(bool matched, double fs) const {
    const double top = 0.499 * fs;
    std::vector<double> out;
    auto keep = [&](double f) {
        if (f <= top) out.push_back(f);
    };
    for (double f : peak_frequencies()) keep(f);
    for (double f : subsonic_grid()) keep(f);
    const double ratio = top / 20000.0;
    // A rate that gives no usable top (zero, negative or NaN) gets no sweep above 20 kHz.
    const double octaves = std::fabs(std::log2(ratio));
    const int n = std::isfinite(octaves) ? saturate<int>(std::ceil(octaves * 160.0)) : 0;
    for (int i = 1; i <= n; ++i) keep(20000.0 * std::pow(ratio, static_cast<double>(i) / n));
    for (const Band& band : bands)
        if (!band.bypass && band.frequency < 0.49 * fs) out.push_back(band.frequency);
    for (const Band& band : bands) {
        if (band.type == BandType::Peak) continue;
        for (double f : Biquad::extrema(Biquad::design(band, matched, fs), fs))
            if (f >= 10.0) out.push_back(f);
    }
    out.push_back(fs / 2.0);
    return out;
}

}  // namespace korvel::eq
