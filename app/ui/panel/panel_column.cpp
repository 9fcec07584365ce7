#include "app/ui/panel/panel_column.h"

#include <algorithm>

namespace korvel::app {

std::vector<int> PanelColumn::heights(std::optional<int> room, const std::vector<PanelPart>& parts) {
    std::vector<int> out;
    out.reserve(parts.size());
    int pinned = 0, rows = 0;
    for (const PanelPart& part : parts) {
        const int measured = part.leaving ? 0 : std::max(part.height, 0);
        if (part.kind == PanelPart::Kind::pinned) pinned += measured;
        if (part.kind == PanelPart::Kind::row) rows += measured;
        out.push_back(part.kind == PanelPart::Kind::row ? 0 : measured);
    }
    // The scroll part gives up height only when the room holds the pinned parts and the
    // row parts together.
    if (room && *room >= pinned + rows)
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (parts[i].kind == PanelPart::Kind::scroll) out[i] = std::min(out[i], *room - pinned);
    return out;
}

bool PanelColumn::wholeScrolls(std::optional<int> room, int column) { return room && column > *room + 0.5; }

}  // namespace korvel::app
