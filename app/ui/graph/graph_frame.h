#pragma once
// `GraphFrame`: everything one paint of the response graph needs, read from its source once
// per change: the preset shown and its curves, the plugins' sums, the motions' state as
// presented at a moment (the bands and channel totals a switch morphs from), the points'
// selection and order, the tone handles, Sweep Tune's bells and preview, the clipping shown.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/store/curves.h"
#include "app/store/sources/editor_source.h"
#include "app/ui/graph/tone_handles.h"

namespace korvel::app::ui {

struct GraphFrame {
    std::optional<Preset> preset;
    PresetCurves curves;
    std::optional<std::vector<double>> draftCurve;  // while compare plays another preset
    std::vector<std::vector<double>> plugins;       // left and right sums drawn (none: not drawn)
    std::vector<std::vector<double>> sums;          // the plugins' left and right sums
    bool audible = false;                           // the plugins change the sound now
    std::optional<Preset> draft;
    double rate = 48000;
    bool matched = false;
    std::int64_t switches = 0, follows = 0;
    // While a preset switch morphs: the bands and channel totals switched away from,
    // and the eased progress (1: no morph).
    std::optional<std::vector<Band>> from;
    std::vector<std::vector<double>> fromChannels;
    double progress = 1;
    std::vector<double> spectrum;
    std::optional<std::string> names;          // the plugins that shape the sound
    std::optional<ResponsePreview> sweepPreview;
    bool enabled = true;
    GraphView::GraphColours colours = GraphView::GraphColours::perBand;
    std::optional<int> selected, solo;
    std::vector<int> order;
    double top = 12;
    std::optional<ClipShown> clip;
    ToneSettings tone;                // the tone plugin's settings, empty without any
    bool sweeping = false;            // a Sweep Tune session runs: its bells, no points
    bool bellsMove = false;           // this computer drives it: the bells can be dragged
    std::vector<SweepTuneBell> bells;
    double bellTopHz = 20000;         // the highest frequency a bell may be dragged to
    std::vector<ToneHandle> handles;  // the tone handles shown
    double clipRead = 0;  // the frame clock when `clip` was read
    bool operator==(const GraphFrame&) const = default;

    // The channel totals as drawn (the plugins' curves added while they are), and the
    // equaliser's own before that.
    std::vector<std::vector<double>> drawnTotals(std::vector<std::vector<double>>* eqOnly) const;
};

}  // namespace korvel::app::ui
