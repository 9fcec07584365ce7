#pragma once
// A response graph of its own, off any window, over a preset the benchmark holds: its
// redraw is what one frame of the graph costs while a band is dragged (the curves computed
// anew, the graph painted into an image as under the hand).
#include <cstdint>
#include <memory>
#include <optional>

#include <QImage>

#include "app/runtime/virtual_executor.h"
#include "app/ui/graph/response_graph.h"

namespace korvel::bench {

struct GraphAlone {
    app::VirtualExecutor main;
    app::Preset preset;
    std::unique_ptr<app::ui::ResponseGraph> graph;
    QImage image;

    GraphAlone(app::Preset shown, QSize size, app::GraphSource::GraphColours colours)
        : preset(std::move(shown)), image(size, QImage::Format_ARGB32_Premultiplied) {
        using namespace app;
        GraphSource s;
        s.draft = [this] { return std::optional(preset); };
        s.comparing = [] { return std::optional<Preset>(); };
        s.sampleRate = [] { return 48000.0; };
        s.matched = [] { return false; };
        s.enabled = [] { return true; };
        s.graphColours = [colours] { return colours; };
        s.selectedBand = [] { return std::optional(0); };
        s.soloBand = [] { return std::optional<int>(); };
        s.bandOrder = [] { return std::vector<int>(); };
        s.pluginCurves = [] { return std::vector<PluginCurve>(); };
        s.switchCount = [] { return std::int64_t(0); };
        s.sessionStarts = [] { return std::int64_t(0); };
        graph = std::make_unique<ui::ResponseGraph>(s, main);
        graph->resize(size);
    }

    // The first band moved a little, as every frame of a drag moves it, and the graph redrawn.
    void frame(std::int64_t at) {
        preset.bands[0].gain = 0.1 * static_cast<double>(at % 100);
        graph->refresh();
        image.fill(Qt::white);
        graph->paintInto(image);
    }
};

}  // namespace korvel::bench
