#pragma once
// `PanelColumn`: how tall each part of the panel's column is when the window may be only
// so tall. `pinned` parts always keep their height; the one `scroll` part (the page area)
// scrolls inside whatever the window leaves it; a `row` part (the measure of two closed
// sound cards) takes no room but counts as what must fit beside the pinned parts before
// the scroll part gives up height. When even that does not fit, nothing is cut and the
// whole column scrolls instead (`wholeScrolls`). A part on its way out takes no room.

#include <optional>
#include <vector>

namespace korvel::app {

struct PanelPart {
    enum class Kind { pinned, scroll, row };
    Kind kind = Kind::pinned;
    int height = 0;  // what the part asks for
    bool leaving = false;
};

struct PanelColumn {
    // One height per part, in order; `room`: the most the window may show (none: not
    // yet known, nothing is clamped).
    static std::vector<int> heights(std::optional<int> room, const std::vector<PanelPart>& parts);
    // Whether a column this tall needs the whole face to scroll in the room.
    static bool wholeScrolls(std::optional<int> room, int column);
};

}  // namespace korvel::app
