/*
 * Computes a preset's decibel curves on a fixed logarithmic grid. The bands are first realised,
 * then each is designed as a biquad, sampled over the grid and added to the channels it plays on.
 * One finished result is cached behind a mutex, together with the inputs it came from. Plugin
 * curves are summed and tested separately.
 */
#include "app/ui/graph/preset_curves.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "eq-core/biquad.h"
#include "eq-core/graphic.h"

namespace korvel::app::ui {

namespace {

// Holds every input of the curves. Anything new that affects them must join this key, or of()
// would return stale curves for it.
struct Key {
    Kind kind;
    std::vector<Band> bands;
    double sampleRate;
    bool matched;
    bool operator==(const Key&) const = default;
};

std::mutex lastLock;
std::optional<std::pair<Key, PresetCurves>> last;

// The deepest level drawn: a notch evaluated at its very centre is -inf.
constexpr double floorDb = -200;

}  // namespace

const std::vector<double>& PresetCurves::frequencies() {
    static const std::vector<double> grid = [] {
        std::vector<double> out(points);
        for (int j = 0; j < points; ++j) out[static_cast<std::size_t>(j)] = 20.0 * std::pow(1000.0, j / double(points - 1));
        return out;
    }();
    return grid;
}

int PresetCurves::index(double hz) {
    // Written as a negation so that NaN, zero and negative values also stop here, before the
    // logarithm. Above it, 200 Hz gives 239 / 3 = 79.67, so index 80.
    if (!(hz > 20)) return 0;
    const double j = std::log(hz / 20.0) / std::log(1000.0) * (points - 1);
    return std::clamp(static_cast<int>(std::lround(j)), 0, points - 1);
}

std::vector<double> PresetCurves::band(const Band& band, double sampleRate, bool matched) {
    std::vector<double> out(points, 0.0);
    // Checked before the cast, which would wrap a negative code to a huge one.
    if (band.type < 0 || band.type > 255) return out;
    const auto type = eq::band_type_from_code(static_cast<std::uint64_t>(band.type));
    if (!type) return out;
    eq::Band core;
    core.type = *type;
    core.frequency = band.frequency;
    core.gain = band.gain;
    core.bandwidth = band.bandwidth;
    if (band.q && *band.q > 0) core.q = band.q;
    const eq::Biquad section = eq::Biquad::design(core, matched, sampleRate);
    const auto& grid = frequencies();
    for (std::size_t j = 0; j < grid.size(); ++j) {
        const double level = section.level_db(2 * M_PI * grid[j] / sampleRate);
        // Keeps the totals finite: a notch centre at -200 under a +6 dB band sums to -194, and a
        // NaN counts as flat instead of spreading through the channel.
        out[j] = std::isfinite(level) ? level : (std::isnan(level) ? 0.0 : floorDb);
    }
    return out;
}

std::vector<Band> PresetCurves::realized(const Preset& preset, double sampleRate, bool matched) {
    if (preset.kind != Kind::graphic || preset.bands.size() != 10) return preset.bands;
    eq::graphic::Levels sliders{};
    // Bypassed sliders go to the solver too; of() flattens their curves only afterwards.
    for (std::size_t i = 0; i < 10; ++i) sliders[i] = preset.bands[i].gain;
    const auto gains = eq::graphic::solve(sliders, matched, sampleRate);
    std::vector<Band> out = preset.bands;
    for (std::size_t i = 0; i < 10; ++i) {
        out[i].gain = gains[i];
        out[i].bandwidth = eq::graphic::kBandwidthOctaves;
    }
    return out;
}

PresetCurves PresetCurves::of(const Preset& preset, double sampleRate, bool matched) {
    Key key{preset.kind, preset.bands, sampleRate, matched};
    {
        // The lock covers only the comparison and the copy, not the computation below. Two threads
        // may therefore compute at once, and the later one to store stays cached.
        std::lock_guard hold(lastLock);
        if (last && last->first == key) return last->second;
    }
    PresetCurves made;
    made.channels.assign(2, std::vector<double>(points, 0.0));
    for (const Band& b : realized(preset, sampleRate, matched)) {
        // A bypassed band still gets an entry, so that curve i belongs to band i.
        made.bands.push_back(b.bypass ? std::vector<double>(points, 0.0) : band(b, sampleRate, matched));
        for (int c = 0; c < 2; ++c) {
            // No channel list means both channels; an empty list means neither.
            if (b.channels && std::ranges::find(*b.channels, c) == b.channels->end()) continue;
            auto& total = made.channels[static_cast<std::size_t>(c)];
            for (std::size_t j = 0; j < total.size(); ++j) total[j] += made.bands.back()[j];
        }
    }
    std::lock_guard hold(lastLock);
    last.emplace(std::move(key), made);
    return made;
}

std::vector<double> PresetCurves::pluginSum(const std::vector<PluginCurve>& curves, int channel) {
    std::vector<double> out(points, 0.0);
    for (const PluginCurve& c : curves) {
        const auto& values = channel == 1 && c.right ? *c.right : c.db;
        // A curve shorter than the grid adds nothing beyond its end.
        for (std::size_t j = 0; j < out.size() && j < values.size(); ++j) out[j] += values[j];
    }
    return out;
}

bool PresetCurves::changesSound(const std::vector<PluginCurve>& curves) {
    auto moves = [](const std::vector<double>& v) { return std::ranges::any_of(v, [](double d) { return std::abs(d) > 0.1; }); };
    // Curves are tested one by one, not summed, so +3 dB and -3 dB that cancel still count as a
    // change.
    return std::ranges::any_of(curves, [&](const PluginCurve& c) { return moves(c.db) || (c.right && moves(*c.right)); });
}

}  // namespace korvel::app::ui
