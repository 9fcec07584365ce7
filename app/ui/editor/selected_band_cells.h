#pragma once
// `BandInspector`: the frequency, gain and Q cells of one band of the preset being edited,
// side by side. It shows the band it is given (gain disabled for shapes without one) and
// sends each new value as one edit of that band through the graph's source; a cell held
// down freezes the band order so the band keeps its place while its frequency passes a
// neighbour. The preset editor window and the panel's pages both use it. Main thread only.

#include <optional>
#include <vector>

#include <QWidget>

#include "app/store/sources/editor_source.h"
#include "app/ui/editor/band_cell.h"

namespace korvel::app::ui {

class BandInspector final : public QWidget {
public:
    BandInspector(GraphSource source, QWidget* parent = nullptr);

    // Shows `band` of `preset`; false (and nothing changed) when there is no such band.
    bool show(const std::optional<Preset>& preset, std::optional<int> band);
    BandCell& cell(BandCellKind kind) const { return *cells_.at(static_cast<std::size_t>(kind)); }
    // The Q a band is drawn with: its own, else the one its bandwidth in octaves gives.
    static double qOf(const Band& band);

private:
    GraphSource source_;
    std::optional<int> band_;
    std::vector<BandCell*> cells_;
};

}  // namespace korvel::app::ui
