// What opening and closing the panel starts and ends in the other domains.
#include "app/store/eq_store.h"

namespace korvel::app {

void EQStore::installWindowHandlers() {
    windows.panelOpen.onChange([this](const bool& was) {
        const bool now = windows.panelOpen.peek();
        if (was == now) return;
        if (now) {
            opened(TipWindow::panel);
            // The user looks at the panel: a clipping notice is withdrawn and counts as seen.
            clippingNotifier().clear();
            if (userActed) userActed();
            if (!pluginChain.turnedOnNow.peek().empty()) pluginChain.turnedOnNow.set({});
        } else {
            closed(TipWindow::panel);
            eqToggles.clear();
            if (presetsDomain.eqCompared.peek()) presetsDomain.eqCompared.set(false);
        }
        releaseCompare();
        if (now) return;
        sendEdits();
        // A headphone question the panel showed goes with it, counted as answered.
        answerHeadphoneAsk(false);
    });
}

}  // namespace korvel::app
