// The store's panel, windows and appearance group: what opening and closing the panel
// starts and ends, the numbered window openings that tips are counted in, the summary of
// preset edits, and the appearance and graph colours kept in the user's defaults.
#include "app/store/eq_store.h"
#include "app/store/tips/tip_ledger.h"
#include "app/support/reference_date.h"

#include <algorithm>

namespace korvel::app {

void EQStore::installWindowHandlers() {
    panelOpen.onChange([this](const bool& was) {
        const bool now = panelOpen.peek();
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
    appearance.onChange([this](const Appearance&) {
        static const char* names[] = {"system", "light", "dark"};
        defaults->set("appearance", names[static_cast<int>(appearance.peek())]);
        if (applyAppearance) applyAppearance(appearance.peek());
    });
}

void EQStore::opened(TipWindow window) {
    const std::int64_t number = ++lastOpening;
    openings.modify([&](std::map<TipWindow, std::int64_t>& o) { o[window] = number; });
}

void EQStore::closed(TipWindow window) {
    const auto& open = openings.peek();
    auto at = open.find(window);
    if (at == open.end()) return;
    const std::int64_t n = at->second;
    openings.modify([&](std::map<TipWindow, std::int64_t>& o) { o.erase(window); });
    std::erase_if(tipsOnScreen, [&](const auto& entry) { return entry.second.opening == n; });
    std::erase_if(tipReports, [&](const auto& entry) { return !tipsOnScreen.contains(entry.first); });
    if (tipsShown.peek().contains(n))
        tipsShown.modify([&](std::map<std::int64_t, std::set<std::string>>& shown) { shown.erase(n); });
    const std::string prefix = std::to_string(n) + "|";
    auto opensWith = [&](const std::string& key) { return key.starts_with(prefix); };
    std::erase_if(tipsSeen, opensWith);
    std::erase_if(tipsActed, opensWith);
}

std::set<std::string> EQStore::keeping() {
    std::set<std::string> keys;
    const auto& shown = tipsShown.get();
    for (const auto& [window, number] : openings.get()) {
        auto at = shown.find(number);
        if (at != shown.end()) keys.insert(at->second.begin(), at->second.end());
    }
    return keys;
}

void EQStore::showTipsAgain() {
    TipLedger(defaults, clock()).reset();
    if (!tipsShown.peek().empty()) tipsShown.set({});
    tipsOnScreen.clear();
    tipReports.clear();
}

bool EQStore::tipOnScreen(const ShownTip& tip) {
    auto placed = tipsOnScreen.find(tip.surface);
    if (placed == tipsOnScreen.end() || !placed->second.opening) return false;
    const auto& open = openings.get();
    auto current = open.find(tip.surface.window());
    if (current == open.end() || current->second != *placed->second.opening) return false;
    return !tipsActed.contains(std::to_string(*placed->second.opening) + "|" + tip.tip);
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

namespace {

const char* schemeOf(EQStore::GraphColours colours) { return colours == EQStore::GraphColours::one ? "one" : "perBand"; }

}  // namespace

std::int64_t EQStore::setGraphColours(GraphColours colours) {
    ++graphColoursGeneration;
    if (graphColours.peek() != colours) graphColours.set(colours);
    defaults->set("graphColours", schemeOf(colours));
    defaults->set("graphColoursGeneration", graphColoursGeneration);
    if (keySync && keySync->keys && keySync->keys->chose) {
        keySync->keys->chose(schemeOf(colours), graphColoursGeneration, std::nullopt);
        keySync->uploads();
    } else {
        // Handed to the settings sync with its time once one is attached.
        defaults->set("graphColoursChosen", secondsSinceReference(clock()));
    }
    return graphColoursGeneration;
}

std::optional<std::int64_t> EQStore::setSyncedGraphColours(GraphColours colours, std::optional<std::int64_t> generation) {
    if (generation && *generation != graphColoursGeneration) return std::nullopt;
    ++graphColoursGeneration;
    if (graphColours.peek() != colours) graphColours.set(colours);
    defaults->set("graphColours", schemeOf(colours));
    defaults->set("graphColoursGeneration", graphColoursGeneration);
    return graphColoursGeneration;
}

}  // namespace korvel::app
