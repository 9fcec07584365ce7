// The store's plugin settings writes: a change is shown at once and queued in its slot's
// hold; one write per slot is in flight and at most one merged write waits behind it, so a
// drag costs two requests outstanding at most. While the hold is busy the daemon's states
// are parked in it; once it goes idle the newest of them is let in unless it is older than
// the last write that landed. A write the daemon did not take is rolled back to what the
// daemon is known to hold, the state is read again and the failure reported once.
#include "app/client/path_segment.h"
#include "app/store/eq_store.h"

namespace korvel::app {

namespace {
std::set<std::string> keysOf(const json::Value& body) {
    std::set<std::string> out;
    if (body.is_object())
        for (auto it = body.begin(); it != body.end(); ++it) out.insert(it.key());
    return out;
}
}  // namespace

bool EQStore::keyLedgerInForce() const {
    // A coordinator without a key applier, or an applier that takes no local writes, has
    // no ledger to carry anything: the store then writes the synced settings itself, so
    // nothing waits on a ledger that cannot deliver.
    if (!keySync || !keySync->keys || !keySync->keys->local) return false;
    return keySync->keys->adopted.has_value() || syncAdopting;
}

bool EQStore::keyPending(SyncField field) const {
    if (!keyLedgerInForce()) return false;
    const auto& keys = keySync->keys->ledger.keys;
    auto at = keys.find(SyncTarget::setting(field));
    return at != keys.end() && at->second.pending && at->second.upload;
}

PluginHold EQStore::hold(const PluginSlot& slot) const {
    if (auto at = pluginHolds.find(slot.id); at != pluginHolds.end()) return at->second;
    PluginHold fresh;
    fresh.slot = slot;
    fresh.adopt = slot.adopt;
    return fresh;
}

void EQStore::post(const PluginSlot& slot, const json::Value& value, std::optional<SyncField> synced) {
    const json::Value newBody = value.is_object() ? value : json::Value::object();
    const Plugins now = plugins.peek().value_or(Plugins{});
    const bool whole = newBody == slot.body(now);
    const std::set<std::string> keys = synced ? keysOf(newBody) : std::set<std::string>{};
    PluginHold h = hold(slot);
    if (!h.slot.body) h.slot = slot;
    if (!h.adopt) h.adopt = slot.adopt;
    if (!h.sending) {
        h.sending = PluginHold::Post{now, synced, newBody, whole, keys};
        pluginHolds[slot.id] = h;
        auto run = [](EQStore* store, std::string id, bool legacyTracked) -> Task<void> {
            co_await store->sendPlugin(id);
            if (legacyTracked) {
                --store->legacyWrites;
                if (store->syncInitial) store->feedSync();
            }
        };
        if (synced) ++legacyWrites;
        start(run(this, slot.id, synced.has_value()));
        return;
    }
    if (whole) {
        // A whole post made from the value in flight has nothing left to send.
        if (h.slot.same(h.sending->plugins, now))
            h.next.reset();
        else
            h.next = PluginHold::Post{now, synced, newBody, true, keys};
    } else {
        json::Value merged = h.next ? h.next->body : json::Value::object();
        for (auto it = newBody.begin(); it != newBody.end(); ++it) merged[it.key()] = it.value();
        const json::Value delta = followUpBody(merged, h.slot.body(h.sending->plugins));
        std::set<std::string> mergedKeys;
        const std::set<std::string> left = keysOf(delta);
        for (const std::string& k : keys)
            if (left.contains(k)) mergedKeys.insert(k);
        if (h.next)
            for (const std::string& k : h.next->syncedKeys)
                if (left.contains(k)) mergedKeys.insert(k);
        std::optional<SyncField> carried;
        if (!mergedKeys.empty()) carried = synced ? synced : (h.next ? h.next->synced : std::nullopt);
        if (delta.empty())
            h.next.reset();
        else
            h.next = PluginHold::Post{now, carried, delta, false, mergedKeys};
    }
    pluginHolds[slot.id] = h;
}

Task<std::optional<std::int64_t>> EQStore::sendPluginBody(std::string id, PluginSlot slot, json::Value body) {
    // A body that is not the settings type's fails here, before any request.
    json::Value request = slot.normal(body);
    auto sending = client_.revisioned<EmptyReply, json::Value>("POST", "/plugins/" + pathSegment(id), request);
    auto reply = co_await std::move(sending);
    co_return reply.revision;
}

Task<void> EQStore::sendPlugin(std::string id) {
    std::set<std::string> unsent;
    std::exception_ptr lastFailure;
    for (;;) {
        auto at = pluginHolds.find(id);
        if (at == pluginHolds.end() || !at->second.sending) co_return;
        const PluginHold::Post post = *at->second.sending;
        const PluginSlot slot = at->second.slot;
        const std::int64_t connectionBefore = gate.connection;
        json::Value body = post.body;
        bool legacy = false;
        if (post.synced) {
            if (keyLedgerInForce()) {
                at->second.keyed = post.synced;
                for (const std::string& k : post.syncedKeys) body.erase(k);
            } else {
                legacy = true;
            }
        }
        if (!body.empty()) {
            const bool whole = post.whole && body == post.body;
            for (const std::string& k : keysOf(body)) at->second.sent.insert(k);
            if (whole) at->second.sentWhole = true;
            std::optional<std::int64_t> revision;
            std::exception_ptr failure;
            try {
                revision = co_await sendPluginBody(id, slot, body);
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                if (whole) {
                    unsent.clear();
                } else {
                    for (const std::string& k : keysOf(body)) unsent.erase(k);
                }
                if (legacy) {
                    if (revision)
                        legacyCommitted = legacyCommitted ? std::max(*legacyCommitted, *revision) : *revision;
                    else
                        legacyUnknown = true;
                }
                // A reply from before a reconnection says nothing of this connection's daemon.
                auto live = pluginHolds.find(id);
                if (gate.connection == connectionBefore && live != pluginHolds.end()) {
                    slot.copy(engineSaid, post.plugins,
                              whole ? std::nullopt : std::optional<std::set<std::string>>(keysOf(body)));
                    if (revision) {
                        live->second.landed = std::max(live->second.landed, *revision);
                        live->second.reconnected = false;
                    }
                }
            } else {
                if (legacy) legacyUnknown = true;
                lastFailure = failure;
                for (const std::string& k : keysOf(body)) unsent.insert(k);
            }
        }
        auto live = pluginHolds.find(id);
        if (live == pluginHolds.end()) co_return;
        live->second.sending = std::move(live->second.next);
        live->second.next.reset();
        if (!live->second.sending) release(id, unsent.empty() ? nullptr : lastFailure, false);
    }
}

void EQStore::release(const std::string& id, std::exception_ptr failure, bool reread) {
    auto at = pluginHolds.find(id);
    if (at == pluginHolds.end()) return;
    PluginHold& h = at->second;
    Plugins working = plugins.peek().value_or(Plugins{});
    if (failure && h.slot.copy)
        h.slot.copy(working, engineSaid, h.sentWhole ? std::nullopt : std::optional<std::set<std::string>>(h.sent));
    if (!h.sending) {
        h.sent.clear();
        h.sentWhole = false;
    }
    const bool busy = h.sending || (h.keyed && keyPending(*h.keyed));
    bool wasReconnected = false;
    std::optional<PluginHold::Held> held;
    if (!busy) {
        wasReconnected = h.reconnected;
        held = std::move(h.held);
        h.held.reset();
        h.reconnected = false;
        if (!wasReconnected && held && (!held->revision || *held->revision >= h.landed) && h.adopt)
            h.adopt(working, held->plugins);
    }
    if (working != plugins.peek().value_or(Plugins{})) {
        plugins.set(working);
        fetchPluginCurves();
    }
    if (busy) {
        if (failure) {
            resync();
            reportFailure(failure, AnalyticsAction::pluginSetting);
        }
        return;
    }
    if (failure || reread) {
        resync();
        if (failure) reportFailure(failure, AnalyticsAction::pluginSetting);
    } else if (wasReconnected) {
        resync();
    }
}

void EQStore::keyLedgerChanged() {
    std::vector<std::string> ids;
    for (const auto& [id, h] : pluginHolds)
        if (h.keyed) ids.push_back(id);
    for (const std::string& id : ids) {
        auto at = pluginHolds.find(id);
        if (at == pluginHolds.end() || !at->second.keyed) continue;
        const SyncField field = *at->second.keyed;
        if (keyPending(field)) continue;
        const SyncKeyLedger::Key* key = nullptr;
        if (keySync && keySync->keys) {
            const auto& keys = keySync->keys->ledger.keys;
            if (auto k = keys.find(SyncTarget::setting(field)); k != keys.end()) key = &k->second;
        }
        at->second.keyed.reset();
        if (key && !key->pending && key->confirmed && keySync->keys->adopted &&
            key->confirmed->epoch == *keySync->keys->adopted)
            at->second.landed = std::max(at->second.landed, key->confirmed->revision);
        release(id, nullptr, false);
    }
}

void EQStore::reportFailure(std::exception_ptr failure, std::optional<AnalyticsAction> action) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        report(e, action);
    } catch (...) {
        report(std::runtime_error("unknown failure"), action);
    }
}

}  // namespace korvel::app
