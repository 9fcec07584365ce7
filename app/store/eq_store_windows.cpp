// What opening and closing the panel starts and ends in the other domains, and the summary
// of preset edits.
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
            if (!turnedOnNow.peek().empty()) turnedOnNow.set({});
        } else {
            closed(TipWindow::panel);
            eqToggles.clear();
            if (eqCompared.peek()) eqCompared.set(false);
        }
        releaseCompare();
        if (now) return;
        sendEdits();
        // A headphone question the panel showed goes with it, counted as answered.
        answerHeadphoneAsk(false);
    });
}

void EQStore::sendEdits() {
    if (!edits) return;
    EditsSummary summary = std::move(*edits);
    edits.reset();
    std::vector<std::string> changes(summary.changes.begin(), summary.changes.end());  // a set: ascending
    analytics->capture(events::presetEdited(summary.preset.kind == Kind::graphic ? "graphic" : "parametric",
                                            summary.gestures, changes,
                                            static_cast<std::int64_t>(summary.preset.bands.size())));
}

}  // namespace korvel::app
