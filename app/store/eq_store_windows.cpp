// What opening and closing the panel starts and ends in the other domains, the summary of
// preset edits, and the graph colours handed to the settings sync.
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

bool EQStore::handGraphColours(const char* scheme, std::int64_t generation) {
    if (!keySync || !keySync->keys || !keySync->keys->chose) return false;
    keySync->keys->chose(scheme, generation, std::nullopt);
    keySync->uploads();
    return true;
}

}  // namespace korvel::app
