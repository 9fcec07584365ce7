#pragma once
// The application's response arithmetic: a preset's per-band and per-channel level curves on
// one fixed grid of 240 frequencies, graphic presets realised into the bands that play, the
// daemon's plugin curves brought onto the same grid, and the names of the stages that change
// the sound. Every view draws these numbers. Any thread: the one-entry cache of preset curves
// is the only shared state, and its lock is held only to copy or replace the entry.

#include <optional>
#include <string>
#include <vector>

#include "app/store/response_curves.h"
#include "app/wire/preset.h"

namespace korvel::app {

struct PresetCurves {
    std::vector<std::vector<double>> bands;     // one per realised band, in band order (dB)
    std::vector<std::vector<double>> channels;  // left and right totals of the bands, no preamp
    bool operator==(const PresetCurves&) const = default;
};

struct Curves {
    // 20 · 1000^(j / 239) Hz for j = 0 … 239.
    static const std::vector<double>& frequencies();
    static double graphicOctaves();
    // Through the cache: kind, bands, rate and the matched design decide; the name and the
    // preamp do not.
    static PresetCurves preset(const Preset& preset, double rateHz, bool matched);
    static PresetCurves computed(const Preset& preset, double rateHz, bool matched);
    // The bands that play: a graphic preset of ten bands gets its solved gains and the
    // graphic width; anything else plays as it is.
    static std::vector<Band> realized(const Preset& preset, double rateHz, bool matched);
    // The correction (first, as "correction") and the plugin curves of a reply on the grid;
    // a curve whose length does not match the reply's frequencies is dropped.
    static std::vector<PluginCurve> plugins(const ResponseCurve& reply);
    // A curve sampled at ascending `from` frequencies, on the grid (log-frequency linear).
    static std::vector<double> resample(const std::vector<double>& curve, const std::vector<double>& from);
    // Whether any of them moves any point by more than 0.1 dB.
    static bool changesSound(const std::vector<PluginCurve>& curves);
    // Channel 1 reads `right` where a curve has one; every other channel reads `db`.
    static std::vector<double> sum(const std::vector<PluginCurve>& curves, int channel);
    static std::vector<double> total(const std::vector<double>& a, const std::vector<double>& b);
    static std::string pluginName(const std::string& id);
    // "A, B and C" of the stages that change the sound; none when none does.
    static std::optional<std::string> names(const std::vector<PluginCurve>& curves);
    // The nearest grid point of a frequency (0 for anything not positive and finite).
    static int index(double hz);
};

}  // namespace korvel::app
