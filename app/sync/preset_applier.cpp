/*
 * Turns each fetched change into a request to the daemon and notes the outcome in the ledger. New
 * work and retried work share the same steps: `apply`, `removeSince` and `removeStanding` send
 * through `took`, then settle the pending entry or queue it with `wait`. The ledger can change
 * during any `co_await`, so entries are looked up afresh after one and no iterator is kept across
 * it.
 */
#include "app/sync/preset_applier.h"

#include <algorithm>

#include "app/client/path_segment.h"
#include "app/runtime/cancel_token.h"

namespace korvel::app {

namespace {
using PendingKind = SyncLedger::Pending::Kind;
}  // namespace

SyncApplier::SyncApplier(SyncLedger ledger, ZovClient client) : ledger(std::move(ledger)), client(std::move(client)) {}

// True means there is nothing left to ask, not that the daemon accepted: a 404 gives true, a 503
// gives false and the caller queues the write. Cancellation passes through, so the caller then
// neither settles nor queues.
Task<bool> SyncApplier::took(Task<void> request) {
    if (retired) co_return false;  // the request is never started
    try {
        co_await std::move(request);
        co_return true;
    } catch (const Cancelled&) {
        throw;
    } catch (const ZovError& e) {
        co_return e.status >= 400 && e.status <= 499;  // refused for good: do not ask again
    } catch (const json::CodingError&) {
        co_return true;  // the daemon did it; its reply does not read
    } catch (const std::exception&) {
        co_return false;
    }
}

// `took` hands back only a bool, so the daemon's answer travels through `reply`. It stays empty
// when the answer does not read, although `took` then says true.
Task<void> SyncApplier::upsert(Preset preset, std::shared_ptr<std::optional<Preset>> reply) {
    auto answer = co_await client.revisioned<std::optional<Preset>, Preset>("POST", "/presets", std::move(preset));
    *reply = std::move(answer.reply);
}

Task<bool> SyncApplier::keep(Preset preset) {
    if (retired) co_return false;
    try {
        co_await client.revisioned<std::optional<Preset>, Preset>("POST", "/presets", std::move(preset));
        co_return true;
    } catch (const Cancelled&) {
        throw;
    } catch (const json::CodingError&) {
        co_return true;  // taken; its reply does not read
    } catch (const std::exception&) {
        co_return false;
    }
}

Task<void> SyncApplier::deletion(std::string id) {
    co_await client.revisioned<json::Value>("DELETE", "/presets/" + pathSegment(id));
}

void SyncApplier::wait(SyncLedger::Pending pending) {
    // The older entry is settled first, so the new one takes its place at the end of the list.
    ledger.settle(pending.kind, pending.id);
    if (!ledger.waiting) ledger.waiting.emplace();
    ledger.waiting->push_back(std::move(pending));
}

Task<bool> SyncApplier::preset(std::string id, std::string json, double modified, std::optional<std::string> system) {
    // Compared as a whole afterwards, so a change made by others while the request ran counts too.
    const SyncLedger before = ledger;
    co_await apply(std::move(id), std::move(json), modified, std::move(system), false);
    co_return ledger != before;
}

Task<void> SyncApplier::apply(std::string id, std::string json, double modified, std::optional<std::string> system,
                              bool retrying) {
    std::optional<Preset> decoded;
    if (ledger.isNewer(modified, id)) {
        try {
            decoded = json::decode<Preset>(json);
        } catch (const std::exception&) {
        }
    }
    // Reached by a record that is not newer and by one that does not decode; neither is sent. A
    // retry leaves the entry's `system` alone, because the one it carries dates from when the
    // write was queued.
    if (!decoded) {
        if (!retrying)
            if (auto entry = ledger.presets.find(id); entry != ledger.presets.end()) entry->second.system = system;
        ledger.settle(PendingKind::preset, id);
        co_return;
    }
    decoded->id = id;
    decoded->builtin = false;
    auto reply = std::make_shared<std::optional<Preset>>();
    const bool done = co_await took(upsert(*decoded, reply));
    if (!done) {
        wait({PendingKind::preset, id, json, modified, system, std::nullopt});
        co_return;
    }
    ledger.settle(PendingKind::preset, id);
    // Deleted here while the request ran: the deletion stands.
    if (ledger.deleted) {
        // A tie goes to the deletion: with a tombstone of 100, a record modified at 100 is removed
        // again and one at 101 stays.
        if (auto tomb = ledger.deleted->find(id); tomb != ledger.deleted->end() && !(modified > tomb->second)) {
            co_await removeStanding(id, tomb->second);
            co_return;
        }
    }
    // The ledger takes the preset as the daemon returned it, not as it was sent.
    if (*reply) ledger.applied(**reply, modified, std::move(system));
}

Task<bool> SyncApplier::remove(std::string id) {
    const SyncLedger before = ledger;
    // A waiting upsert of the same preset is dropped first, or a later retry would bring it back.
    ledger.settle(PendingKind::preset, id);
    co_await removeSince(std::move(id), std::nullopt);
    co_return ledger != before;
}

Task<void> SyncApplier::removeSince(std::string id, std::optional<double> since) {
    // A retried deletion holds only for the version it was queued for: queued at 100, it is
    // dropped without a request if the entry now says 120 or is gone.
    if (since) {
        auto entry = ledger.presets.find(id);
        if (entry == ledger.presets.end() || entry->second.modified != *since) {
            ledger.settle(PendingKind::deletion, id);  // a newer version was taken meanwhile
            co_return;
        }
    }
    const bool done = co_await took(deletion(id));
    if (done) {
        ledger.settle(PendingKind::deletion, id);
        ledger.presets.erase(id);
        co_return;
    }
    std::optional<double> modified = since;
    if (!modified)
        if (auto entry = ledger.presets.find(id); entry != ledger.presets.end()) modified = entry->second.modified;
    wait({PendingKind::deletion, id, std::nullopt, modified, std::nullopt, std::nullopt});
}

// For a deletion made here that the ledger holds only as a tombstone. It is sent while that same
// tombstone stands and no entry has come back, and is queued with the tombstone so that `retry`
// leads here again.
Task<void> SyncApplier::removeStanding(std::string id, double tombstone) {
    const bool standing = ledger.deleted && ledger.deleted->contains(id) && ledger.deleted->at(id) == tombstone;
    if (!standing || ledger.presets.contains(id)) {
        ledger.settle(PendingKind::deletion, id);
        co_return;
    }
    const bool done = co_await took(deletion(id));
    if (done)
        ledger.settle(PendingKind::deletion, id);
    else
        wait({PendingKind::deletion, id, std::nullopt, std::nullopt, std::nullopt, tombstone});
}

Task<void> SyncApplier::retry() {
    if (retrying_ || !ledger.waiting || ledger.waiting->empty()) co_return;
    retrying_ = true;
    // Clears the flag on every way out, an exception or cancellation included; otherwise no later
    // retry would run.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{retrying_};
    // A copy, because the steps change `ledger.waiting`; a write that fails again goes to the live
    // list and is not met twice in this pass.
    const std::vector<SyncLedger::Pending> pass = *ledger.waiting;
    for (const SyncLedger::Pending& w : pass) {
        if (!ledger.waiting || std::find(ledger.waiting->begin(), ledger.waiting->end(), w) == ledger.waiting->end())
            continue;  // settled or replaced by an earlier step
        if (w.kind == PendingKind::deletion && w.tombstone)
            co_await removeStanding(w.id, *w.tombstone);
        else if (w.kind == PendingKind::deletion)
            co_await removeSince(w.id, w.modified);
        else
            co_await apply(w.id, w.json.value_or(std::string()), w.modified.value_or(-1e300), w.system, true);
    }
}

}  // namespace korvel::app
