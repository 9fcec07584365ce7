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
#include "tests/app/ui/panel/quiet_graph.h"

namespace korvel::bench {

// What the graph reads: the benchmark's preset, its first band selected, nothing else.
struct HeldPresetGraph : app::QuietGraph {
    app::Preset* preset = nullptr;
    GraphColours colours = GraphColours::perBand;
    std::optional<app::Preset> draft() override { return *preset; }
    GraphColours graphColours() override { return colours; }
    std::optional<int> selectedBand() override { return 0; }
};

struct GraphAlone {
    app::VirtualExecutor main;
    app::Preset preset;
    HeldPresetGraph view;
    std::unique_ptr<app::ui::ResponseGraph> graph;
    QImage image;

    GraphAlone(app::Preset shown, QSize size, app::GraphView::GraphColours colours)
        : preset(std::move(shown)), image(size, QImage::Format_ARGB32_Premultiplied) {
        view.preset = &preset;
        view.colours = colours;
        graph = std::make_unique<app::ui::ResponseGraph>(app::HeldView<app::GraphView>(view, nullptr), main);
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
