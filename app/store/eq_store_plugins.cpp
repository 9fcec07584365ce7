// The store's wiring of its plugin chain: the change handlers of the plugin settings and
// the hosted list, and what the chain reads of the rest of the store, the key ledger of
// the cloud sync among it.
#include "app/store/eq_store.h"

namespace korvel::app {

// Ties the plugin chain to the rest of the store in both directions. The change handlers push the
// consequences of new settings or a new hosted list outwards: engine gain, streaming, limiter
// readouts, notes and restarts. pluginsAround() gives the plugins domain callbacks that consult
// the store when called, so a key applier attached or removed later is noticed.
void EQStore::installPluginHandlers() {
    plugins.onChange([this](const std::optional<Plugins>& previous) {
        const auto& now = plugins.peek();
        if (previous != now) dropEngineGain();
        followStreaming();
        // Missing plugins, a missing limiter record and an unset switch all count as off, and the
        // frames are cleared on each such change, not only when the limiter goes from on to off.
        const bool limiterOn = now && now->limiter && now->limiter->enabled.value_or(false);
        if (!limiterOn) meters.readouts.clearLimiterFrames();
        // The note is withdrawn only if the record exists; an absent one leaves it alone.
        if (now && now->dacSync && !now->dacSync->enabled.value_or(false)) pluginChain.note("dac-sync", false);
        if (now && now->crossfeed && now->crossfeed->level.value_or(Crossfeed::off) == Crossfeed::off)
            pluginChain.note("crossfeed", false);
    });
    hostedPlugins.onChange([this](const std::vector<PluginInfo>& previous) {
        if (previous != hostedPlugins.peek()) dropEngineGain();
        restarts.follow(hostedPlugins.peek(), daemonEngine());
    });
}

// An unknown remote state counts as not running. The streaming player and the remote callback are
// optional, while the phone measurement is always told.
void EQStore::followStreaming() {
    const bool running = remote.peek() && remote.peek()->running;
    if (streamingPlayer) streamingPlayer->follow(running);
    phoneMeasurement().follow(running);
    if (remotes.followRemoteRunning) remotes.followRemoteRunning(running);
}

PluginsDomain::Around EQStore::pluginsAround() {
    PluginsDomain::Sync sync;
    sync.inForce = [this] { return syncs.keyLedgerInForce(); };
    sync.pending = [this](SyncField field) { return keyPending(field); };
    sync.local = [this](SyncField field, const json::Value& body) {
        if (!keySync || !keySync->keys || !keySync->keys->local) return;
        keySync->keys->local(field, body);
        keySync->uploads();
    };
    // Yields a revision only for a settled key confirmed in the adopted epoch. With epoch 4
    // adopted, a confirmation of revision 40 from epoch 3 gives nothing, since revisions are
    // compared only within one epoch.
    sync.confirmed = [this](SyncField field) -> std::optional<std::int64_t> {
        if (!keySync || !keySync->keys) return std::nullopt;
        const auto& keys = keySync->keys->ledger.keys;
        auto at = keys.find(SyncTarget::setting(field));
        if (at == keys.end()) return std::nullopt;
        const SyncKeyLedger::Key& key = at->second;
        if (key.pending || !key.confirmed || !keySync->keys->adopted || key.confirmed->epoch != *keySync->keys->adopted)
            return std::nullopt;
        return key.confirmed->revision;
    };
    sync.legacyLanded = [this](std::optional<std::int64_t> revision) { syncs.legacyLanded(revision); };
    // The sync is fed again only if its initial state is still held, as after a tracked write in
    // post().
    sync.legacyEnded = [this] {
        if (syncInitial) feedSync();
    };
    return PluginsDomain::Around{sound.output,
                                 status,
                                 remotes,
                                 std::move(sync),
                                 [this] { resync(); },
                                 [this] { fetchPluginCurves(); },
                                 [this] {
                                     if (userActed) userActed();
                                 },
                                 [this] { return folders.get(); }};
}

}  // namespace korvel::app
