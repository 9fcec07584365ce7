#pragma once
// `TipsSource`: what the views that draw tips read of the store and tell it: the tip a
// surface's line shows now, a drawn tip coming on screen and leaving it, and a window's
// tip opening (numbered by the store while the window is seen). Made by the store; once
// the store is gone every read answers nothing and every report does nothing. Reads are
// observed (see `PresetsSource`). Main thread only.

#include <functional>
#include <optional>

#include "app/store/tip_windows.h"

namespace korvel::app {

struct TipsSource {
    // The line tip of a surface, stamped with its window's opening; none: no tip.
    std::function<std::optional<ShownTip>(TipSurface)> lineTip;
    // A view drew the tip on screen, or stopped; stale reports change nothing.
    std::function<void(const ShownTip&)> shown;
    std::function<void(const ShownTip&)> hidden;
    // Whether the window has an opening now; opening one (a new number) and ending it.
    std::function<bool(TipWindow)> isOpen;
    std::function<void(TipWindow)> opened;
    std::function<void(TipWindow)> closed;
};

}  // namespace korvel::app
