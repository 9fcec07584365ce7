#pragma once
// `TipsView`: what the views that draw tips read of the store and tell it: the tip a
// surface's line shows now, a drawn tip coming on screen and leaving it, and a window's
// tip opening (numbered by the store while the window is seen). `WindowsDomain` answers it;
// a view keeps it in a `HeldView` and asks `live()` before a report that may come after
// the store is gone. Reads are observed (see `PresetsSource`). Main thread only.

#include <optional>

#include "app/store/sources/held_view.h"
#include "app/store/tip_windows.h"

namespace korvel::app {

class TipsView {
public:
    // The line tip of a surface, stamped with its window's opening; none: no tip.
    virtual std::optional<ShownTip> lineTip(TipSurface surface) = 0;
    // A view drew the tip on screen, or stopped; stale reports change nothing.
    virtual void tipShown(const ShownTip& tip) = 0;
    virtual void tipHidden(const ShownTip& tip) = 0;
    // Whether the window has an opening now; opening one (a new number) and ending it.
    virtual bool isOpen(TipWindow window) = 0;
    virtual void opened(TipWindow window) = 0;
    virtual void closed(TipWindow window) = 0;

protected:
    ~TipsView() = default;
};

}  // namespace korvel::app
