// The store's tips as the views that draw them see it.
#include "app/store/eq_store.h"

namespace korvel::app {

// The views keep these callbacks, and each captures a bare this, so each is tied to alive_ through
// whileAlive. A callback added here needs the same wrapping, or it could run on a store that is
// gone.
TipsSource EQStore::tipsSource() {
    TipsSource source;
    source.lineTip = whileAlive(alive_, [this](TipSurface surface) { return windows.lineTip(std::move(surface)); });
    source.shown = whileAlive(alive_, [this](const ShownTip& tip) { windows.tipShown(tip); });
    source.hidden = whileAlive(alive_, [this](const ShownTip& tip) { windows.tipHidden(tip); });
    source.isOpen = whileAlive(alive_, [this](TipWindow window) { return windows.isOpen(window); });
    source.opened = whileAlive(alive_, [this](TipWindow window) { windows.opened(window); });
    source.closed = whileAlive(alive_, [this](TipWindow window) { windows.closed(window); });
    return source;
}

}  // namespace korvel::app
