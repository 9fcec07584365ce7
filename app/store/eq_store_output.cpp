// The store's output wiring: what an output change resets, and what the sound domain
// reads of the rest of the store.
#include "app/store/eq_store.h"

namespace korvel::app {

// Reacts to a change of the output and builds the bundle through which the sound domain reaches
// the rest of the store. The headphones and both notifiers hear of the change each time the
// handler runs, while the volumes are told and the limiter frames cleared only when the output's
// identity differs.
void EQStore::installOutputHandlers() {
    output.onChange([this](const std::optional<OutputProfile>& previous) {
        const auto& now = output.peek();
        if (previous != now) dropEngineGain();
        headphones.outputChanged();
        clippingNotifier().follow();
        deviceNotifier().follow();
        // Once both has_value() results agree and `now` is set, `previous` is set too, so its uid
        // can be read. A profile edited under the same uid counts as the same output.
        const bool identityChanged = previous.has_value() != now.has_value() || (now && previous->uid != now->uid);
        if (!identityChanged) return;
        volumes.outputChanged();
        meters.readouts.clearLimiterFrames();
    });
    headphones.install();
}

SoundDomain::Around EQStore::soundAround() {
    // False means no field was handed to the ledger; true means all of them were, followed by a
    // single uploads() call.
    auto toLedger = [this](const std::vector<std::pair<SyncField, bool>>& changed) {
        if (!keySync || !keySync->keys || !keySync->keys->local) return false;
        for (const auto& [field, on] : changed) keySync->keys->local(field, on);
        keySync->uploads();
        return true;
    };
    return SoundDomain::Around{pluginChain, windows, presetsDomain, volumes, [this] { return volume.get(); }, [this] { resync(); },
                               [this] { presetsDomain.correctionFetched.set(headphones.correctionPreset()); }, [this] { return HeldView<TipsView>(windows, alive_); },
                               [this] { return syncs.keyLedgerInForce(); }, std::move(toLedger),
                               [this](AnalyticsAction action, std::function<void()> otherwise,
                                      std::function<Task<std::optional<std::int64_t>>()> write) {
                                   syncs.performLegacy(action, std::move(otherwise), std::move(write));
                               }};
}

}  // namespace korvel::app
