// The store's response curves as the graph draws them, and the store's last revision.
#include "app/store/eq_store.h"

namespace korvel::app {

// Reads through get(), not peek(), so a caller that observes follows the output, overlay,
// selection, plugins and curves.
std::vector<PluginCurve> EQStore::pluginCurves() {
    const auto& o = output.get();
    const auto& shownOverlay = overlay.get();
    const std::string& inEffect = shownOverlay ? shownOverlay->preset : selectedID.get();
    // An overlay outranks the selection. With correction "A" and "A" in effect, the "correction"
    // curve is left out; with "A" selected under overlay "B" it stays.
    const bool correctionInEffect = o && o->correction && *o->correction == inEffect;
    const auto& hosted = hostedPlugins.get();
    auto bypassed = [&](const std::string& id) {
        // A curve without a listed plugin, or with no bypass value, counts as not bypassed.
        for (const PluginInfo& p : hosted)
            if (p.id == id) return p.bypass.value_or(false);
        return false;
    };
    std::vector<PluginCurve> shown;
    for (const PluginCurve& c : responseCurves.get()) {
        if (c.id == "correction" && correctionInEffect) continue;
        if (bypassed(c.id)) continue;
        shown.push_back(c);
    }
    return shown;
}

std::optional<std::int64_t> EQStore::storeRevision() const {
    if (stateRevision < 0) return std::nullopt;
    return stateRevision;
}

}  // namespace korvel::app
