// The store's merge of the daemon's plugin settings with what the user changed: the
// auto-preset assignments (the daemon's, the local pending edits and the iCloud keys'
// writes laid over them), the holds of plugin settings whose writes are in flight or
// landed later than a snapshot, and the assignment writes held until a read.
#include "app/store/eq_store.h"

namespace korvel::app {

std::optional<ContextEQSettings> ContextEQAssignments::settings() const {
    if (!snapshot) return std::nullopt;
    ContextEQSettings out = *snapshot;
    for (const auto& [scope, edits] : pending) {
        auto& map = scopeMap(out, scope);
        for (const auto& [key, edit] : edits) {
            if (edit.preset)
                map[key] = *edit.preset;
            else
                map.erase(key);
        }
    }
    return out;
}

bool ContextEQAssignments::hasPending() const {
    for (const auto& [scope, edits] : pending)
        if (!edits.empty()) return true;
    return false;
}

void ContextEQAssignments::record(ContextScope scope, const std::string& key, std::optional<std::string> preset) {
    ++generation;
    pending[scope][key] = Edit{std::move(preset), generation};
}

namespace {
void dropEmptyScopes(ContextEQAssignments::Edits& edits) {
    std::erase_if(edits, [](const auto& scope) { return scope.second.empty(); });
}
}  // namespace

bool ContextEQAssignments::dropChoices(const std::set<std::string>& listed) {
    bool dropped = false;
    for (auto& [scope, edits] : pending)
        dropped |= std::erase_if(edits, [&](const auto& e) {
                       return e.second.preset && !listed.contains(*e.second.preset);
                   }) > 0;
    dropEmptyScopes(pending);
    return dropped;
}

void ContextEQAssignments::finish(const Edits& sent, const std::optional<ContextEQSettings>& settings,
                                  std::optional<std::int64_t> revision) {
    if (settings && !(revision && *revision < this->revision)) {
        if (revision) this->revision = *revision;
        snapshot = settings;
    }
    for (const auto& [scope, edits] : sent) {
        auto at = pending.find(scope);
        if (at == pending.end()) continue;
        for (const auto& [key, edit] : edits)
            if (auto e = at->second.find(key); e != at->second.end() && e->second == edit) at->second.erase(e);
    }
    dropEmptyScopes(pending);
}

namespace {

// Whether the key applier has adopted a daemon sync snapshot, or one is being adopted.
const SyncKeyApplier* adoptedKeys(const std::shared_ptr<SyncCoordinator>& keySync, bool adopting) {
    if (!keySync || !keySync->keys) return nullptr;
    if (!keySync->keys->adopted && !adopting) return nullptr;
    return keySync->keys.get();
}

}  // namespace

std::optional<ContextEQSettings> EQStore::contextView() {
    std::optional<ContextEQSettings> view = contextAssignments.peek().settings();
    if (!view) return std::nullopt;
    const SyncKeyApplier* keys = adoptedKeys(keySync, syncAdopting);
    if (!keys) return view;
    for (const auto& [target, entry] : keys->ledger.keys) {
        if (target.kind != SyncTarget::Kind::assignment) continue;
        std::optional<SyncWrite> shown;
        if (entry.pending && entry.upload) {
            shown = entry.winner;
        } else if (entry.confirmed && keys->adopted && entry.confirmed->epoch == *keys->adopted &&
                   entry.confirmed->revision > contextAssignments.peek().revision) {
            shown = entry.confirmed->write;
        }
        if (!shown) continue;
        auto& map = scopeMap(*view, target.scope);
        if (shown->kind == SyncWrite::Kind::assign)
            map[target.key] = shown->preset;
        else if (shown->kind == SyncWrite::Kind::unassign)
            map.erase(target.key);
    }
    return view;
}

void EQStore::resumeContextAssignmentsAfterRead() {
    if (!contextAssignmentsSuspended.peek()) return;
    contextAssignmentsSuspended.set(false);
    ReplyGate::Ticket ticket;
    ticket.connection = gate.connection;
    auto resume = [](EQStore* store, ReplyGate::Ticket ticket, std::optional<Job> sending) -> Task<void> {
        // A task's end is not awaitable: its state is looked at every 20 ms. Cancelled
        // with the store, the sleep throws and nothing of the store is touched.
        while (sending && sending->valid() && !sending->done()) {
            auto pause = sleep(std::chrono::milliseconds(20));
            co_await pause;
        }
        if ((co_await currentToken()).cancelled()) co_return;
        if (store->gate.verdict(ticket, false) != ReplyGate::Verdict::apply) co_return;
        if (const auto& shown = store->plugins.peek()) {
            auto view = store->contextView();
            if (shown->contextEQ != view)
                store->plugins.modify([&](std::optional<Plugins>& p) { p->contextEQ = std::move(view); });
        }
        if (store->sendContextAssignments) store->sendContextAssignments();
    };
    start(resume(this, ticket, contextSender));
}

Plugins EQStore::mergePlugins(Plugins daemon, std::optional<std::int64_t> revision) {
    // The auto-preset assignments, unless the snapshot is older than the ones held.
    if (!revision || *revision >= contextAssignments.peek().revision) {
        contextAssignments.modify([&](ContextEQAssignments& a) {
            if (revision) a.revision = *revision;
            a.snapshot = daemon.contextEQ;
            if (!daemon.contextEQ) a.pending.clear();
        });
    }
    daemon.contextEQ = contextView();
    auto older = [&](const PluginHold& hold) { return revision && *revision < hold.landed; };
    // What the engine runs: a newer write reply already showed the daemon's value.
    Plugins engine = daemon;
    for (auto& [path, hold] : pluginHolds)
        if (older(hold) && hold.adopt) hold.adopt(engine, pluginChain.engineSaid);
    pluginChain.engineSaid = engine;
    // What is shown: the user's value while its write is in flight or landed later.
    Plugins shown = daemon;
    const SyncKeyApplier* keys = adoptedKeys(keySync, syncAdopting);
    for (auto& [path, hold] : pluginHolds) {
        bool sending = hold.sending.has_value();
        if (!sending && hold.keyed && keys) {
            auto it = keys->ledger.keys.find(SyncTarget::setting(*hold.keyed));
            sending = it != keys->ledger.keys.end() && it->second.pending && it->second.upload;
        }
        if (sending) {
            if (!older(hold)) hold.held = PluginHold::Held{daemon, revision};
            if (hold.adopt && plugins.peek()) hold.adopt(shown, *plugins.peek());
        } else {
            hold.held.reset();
            if (older(hold) && hold.adopt && plugins.peek()) hold.adopt(shown, *plugins.peek());
        }
    }
    return shown;
}

}  // namespace korvel::app
