// The daemon's sync snapshot as the store follows it: the "sync" event, which the sync
// domain takes and feeds to the key sync, and the daemon's run it tells of.
#include "app/store/eq_store.h"

namespace korvel::app {

void EQStore::followSync(const std::string& data) {
    if (syncInvalid) return;
    if (!syncs.takeSnapshot(data)) {
        restarts.synced({gate.connection, std::nullopt});
        return;
    }
    if (restarts.synced(daemonEngine())) restarts.follow(hostedPlugins.peek(), daemonEngine());
    feedSync();
}

RestartNeeds::Engine EQStore::daemonEngine() const {
    return {gate.connection, syncSnapshot ? std::optional(syncSnapshot->epoch) : std::nullopt};
}

void EQStore::showContext() {
    const auto& p = plugins.peek();
    if (!p) return;
    const std::optional<ContextEQSettings> shown = contextView();
    if (p->contextEQ != shown) plugins.modify([&](std::optional<Plugins>& q) { q->contextEQ = shown; });
}

}  // namespace korvel::app
