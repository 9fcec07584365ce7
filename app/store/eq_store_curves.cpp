// The store's response curves: one fetch of GET /response at a time with asks folded into
// one more, the curves the graph draws, and the newest preview of a Sweep Tune draft.
#include "app/store/eq_store.h"

namespace korvel::app {

void EQStore::fetchPluginCurves() {
    if (curvesFetching.peek()) {
        curvesAgain.set(true);
        return;
    }
    curvesFetching.set(true);
    start(curvesLoop(this));
}

Task<void> EQStore::curvesLoop(EQStore* store) {
    do {
        store->curvesAgain.set(false);
        store->correctionFetched.set(store->correctionPreset());
        const std::int64_t connection = store->gate.connection;
        auto request = store->client_.revisioned<ResponseCurve>("GET", "/response?points=" + std::to_string(responsePoints));
        std::optional<ResponseCurve> reply;
        try {
            reply = (co_await std::move(request)).reply;
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            // The last curves stay.
        }
        if (reply && store->gate.connection == connection) {
            std::vector<PluginCurve> curves = reply->plugins.value_or(std::vector<PluginCurve>{});
            if (store->responseCurves.peek() != curves) store->responseCurves.set(std::move(curves));
            store->adoptPreview(reply->preview);
        }
    } while (store->curvesAgain.peek());
    store->curvesFetching.set(false);
}

std::vector<PluginCurve> EQStore::pluginCurves() {
    const auto& o = output.get();
    const auto& shownOverlay = overlay.get();
    const std::string& inEffect = shownOverlay ? shownOverlay->preset : selectedID.get();
    const bool correctionInEffect = o && o->correction && *o->correction == inEffect;
    const auto& hosted = hostedPlugins.get();
    auto bypassed = [&](const std::string& id) {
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

void EQStore::adoptPreview(const std::optional<ResponsePreview>& preview) {
    const auto& current = sweepPreview.peek();
    if (preview && current && preview->session == current->session && preview->draftRevision < current->draftRevision)
        return;  // an older draft of the same session
    if (preview == current) return;
    sweepPreview.set(preview);
}

std::optional<std::int64_t> EQStore::storeRevision() const {
    if (stateRevision < 0) return std::nullopt;
    return stateRevision;
}

}  // namespace korvel::app
