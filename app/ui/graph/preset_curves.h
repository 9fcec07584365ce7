#pragma once
// A preset's response as the graph draws it: one curve per band and the two channel
// totals, in dB on a fixed grid of 240 frequencies from 20 Hz to 20 kHz, computed by the
// DSP core's own band designs (the sections the daemon plays). A graphic preset's ten
// sliders are realised by the core's graphic solver first. The last result is kept, so
// asking again for the same bands costs a comparison. Any thread.

#include <mutex>
#include <optional>
#include <vector>

#include "app/store/response_curves.h"
#include "app/wire/preset.h"

namespace korvel::app::ui {

struct PresetCurves {
    static constexpr int points = responsePoints;

    std::vector<std::vector<double>> bands;  // per realised band; a bypassed one is flat
    std::vector<std::vector<double>> channels;  // left and right totals, bands only

    // 20 · 1000^(j / 239) Hz, j = 0 … 239.
    static const std::vector<double>& frequencies();
    // The nearest grid index of a frequency.
    static int index(double hz);
    static PresetCurves of(const Preset& preset, double sampleRate, bool matched);
    // The bands that play: a ten-band graphic preset's gains are the solver's.
    static std::vector<Band> realized(const Preset& preset, double sampleRate, bool matched);
    // One band's response on the grid (flat for a code the core has no shape for).
    static std::vector<double> band(const Band& band, double sampleRate, bool matched);
    // The plugin curves' sum for a channel (a curve without its own right side counts for both).
    static std::vector<double> pluginSum(const std::vector<PluginCurve>& curves, int channel);
    // Whether a plugin curve moves any point by more than 0.1 dB.
    static bool changesSound(const std::vector<PluginCurve>& curves);
};

}  // namespace korvel::app::ui
