// The key applier's daemon side: adopting the daemon's sync snapshots, settling each key
// against what the daemon holds, confirming our own writes, and what the folder holds.
#include <algorithm>
#include <vector>

#include "app/sync/key_applier.h"

namespace korvel::app {

namespace {

// A token without an operation matches nothing. The daemon's text goes through uuidText first, so
// one that is no UUID compares as an empty optional and never counts as ours.
bool sameOperation(const std::optional<std::string>& token, const std::string& ours) {
    if (!token) return false;
    return uuidText(*token) == ours;
}

}  // namespace

// The upload flag is dropped only when holds names the version of the present winner; if a newer
// intent has won in the meantime, its upload stays due.
void KeyApplier::cloud(const SyncTarget& target, std::optional<std::string> system, std::optional<KeyLedger::Version> holds) {
    KeyLedger::Key key = ledger_.key(target);
    key.system = std::move(system);
    if (holds && key.winner && key.winner->version == *holds) key.upload = false;
    store(target, key);
}

void KeyApplier::observe(const SyncSnapshot& snapshot, bool initial) {
    if (retired_) return;
    // Within one epoch an older revision is ignored but an equal one goes on: with 7 adopted, 6
    // returns and 7 is processed again. Another epoch gets in only through an initial snapshot.
    if (adopted_ && adopted_->epoch == snapshot.epoch) {
        if (snapshot.revision < adopted_->revision) return;
    } else if (!initial) {
        return;
    }
    // Copied before adopt, because the reconnect test and the earlier values below compare against
    // the snapshot adopted until now.
    const std::optional<SyncSnapshot> previous = adopted_;
    adopt(snapshot);
    // Revisions of different epochs cannot be compared, so a rebase from another epoch has no
    // meaning here.
    std::erase_if(rebases_, [&](const auto& entry) { return entry.second.epoch != snapshot.epoch; });
    const bool reconnect = !previous || previous->epoch != snapshot.epoch;
    if (reconnect) {
        wakePending = true;
        // The targets are collected first so that the store calls do not run while the ledger's
        // map is being iterated.
        std::vector<SyncTarget> all;
        for (const auto& [target, key] : ledger_.keys) all.push_back(target);
        for (const SyncTarget& target : all) {
            KeyLedger::Key key = ledger_.key(target);
            std::erase_if(key.sent, [&](const KeyLedger::Pending& p) { return !p.base || p.base->epoch != snapshot.epoch; });
            // Whether a write based on another epoch was accepted can no longer be told from its
            // revision. It gets a new operation and no base; a pending write that had no base yet
            // keeps its operation.
            const bool overtaken = key.pending && key.pending->base && key.pending->base->epoch != snapshot.epoch;
            if (overtaken) key.pending = KeyLedger::Pending{newUuid(), std::nullopt};
            store(target, key);
            if (overtaken) tell(target, Outcome::overtakenUnconfirmed);
        }
    }
    std::vector<SyncTarget> targets = snapshotTargets(snapshot);
    // Assignments the ledger knows but the snapshot does not list are added, so that one removed
    // on the daemon is reconciled as an unassign.
    if (snapshot.assignmentsAvailable) {
        const std::set<SyncTarget> listed(targets.begin(), targets.end());
        std::vector<SyncTarget> more;
        for (const auto& [target, key] : ledger_.keys)
            if (target.kind == SyncTarget::Kind::assignment && !listed.contains(target)) more.push_back(target);
        targets.insert(targets.end(), more.begin(), more.end());
    }
    for (const SyncTarget& target : targets) {
        const auto held = snapshotObserved(snapshot, target);
        if (!held) continue;
        const auto was = previous ? snapshotObserved(*previous, target) : std::nullopt;
        auto at = ledger_.keys.find(target);
        if (at != ledger_.keys.end() && at->second.blocked &&
            at->second.blocked->kind == KeyLedger::Blocked::Kind::unavailable) {
            // A key that was observable before is unblocked only if the snapshot changed at all;
            // one that has just become observable sets wakePending instead.
            if (was) {
                if (!(*previous == snapshot)) {
                    KeyLedger::Key key = at->second;
                    key.blocked.reset();
                    store(target, key);
                }
            } else {
                wakePending = true;
            }
        }
        // The outer optional says whether an earlier state is known, the inner one whether the
        // daemon held a value then.
        std::optional<std::optional<KeyWrite>> before;
        if (previous && previous->epoch == snapshot.epoch && was) before = was->write;
        reconcile(target, held->write, held->token, snapshot.epoch, before, reconnect);
    }
    retry();
}

void KeyApplier::reconcile(const SyncTarget& target, const std::optional<KeyWrite>& write, const SyncToken& token,
                           const std::string& epoch, const std::optional<std::optional<KeyWrite>>& before, bool reconnect) {
    if (!adopted_ || adopted_->epoch != epoch) return;
    KeyLedger::Key key = ledger_.key(target);
    std::optional<std::optional<KeyWrite>> prior;
    if (key.confirmed) {
        // Receipts and snapshots can report the same write, so a revision counts once: with 12
        // confirmed, 11 and 12 both return here.
        if (key.confirmed->token.epoch == epoch && key.confirmed->token.revision >= token.revision) return;
        prior = key.confirmed->write;
    } else {
        prior = before;
    }
    const bool hadPending = key.pending.has_value();
    key.confirmed = KeyLedger::Confirmed{write, KeyLedger::Token{epoch, token.revision}};
    if (key.pending && sameOperation(token.operation, key.pending->operation)) {
        confirm(key, target);
    } else {
        // If the daemon's value comes from an operation we sent earlier, it must not be taken as
        // somebody else's change.
        bool ours = false;
        for (const auto& p : key.sent)
            if (sameOperation(token.operation, p.operation)) ours = true;
        const bool holdBack = ours || (reconnect && key.pending);
        // A write conditional on revision 5 cannot be accepted once the daemon is at 8, so it
        // starts again with a new operation and no base.
        if (key.pending && key.pending->base && key.pending->base->revision < token.revision) {
            key.pending = KeyLedger::Pending{newUuid(), std::nullopt};
            tell(target, Outcome::overtakenUnconfirmed);
        }
        bool mayTake = !holdBack;
        // After a conflict, found is the revision the daemon reported. With found at 9, token 8
        // takes nothing and keeps the mark, 9 clears it without taking, and 10 clears it and may
        // take.
        if (auto r = rebases_.find(target); r != rebases_.end() && r->second.found &&
                                            (key.pending ? key.pending->operation : std::string()) == r->second.operation) {
            const std::int64_t found = *r->second.found;
            if (token.revision >= found) r->second.found.reset();
            mayTake = !holdBack && token.revision > found;
        }
        bool take = false;
        // Without a prior state there is nothing to call a change, so the first sight of a key
        // never replaces the winner.
        if (mayTake && prior && write) {
            if (!prior->has_value()) {
                take = !hadPending || !(key.winner && key.winner->write == *write);
            } else if (!(**prior == *write)) {
                take = !(key.winner && key.winner->write == *write);
            }
        }
        if (take) {
            ledger_.keys[target] = key;  // the version below reads the key as it stands now
            key.winner = KeyLedger::Intent{*write, version(target), KeyLedger::Origin::local};
            key.upload = true;
            key.pending.reset();
            key.blocked.reset();
            keptWakes_.erase(target);
        }
    }
    // A sent write based on a revision below the token's can no longer be accepted; one based on
    // exactly this revision still can, so it stays.
    std::erase_if(key.sent, [&](const KeyLedger::Pending& p) { return !p.base || p.base->revision < token.revision; });
    store(target, key);
}

// Changes only the caller's copy; reconcile stores it afterwards.
void KeyApplier::confirm(KeyLedger::Key& key, const SyncTarget& target) {
    keptWakes_.erase(target);
    key.pending.reset();
    key.blocked.reset();
    if (key.winner && key.winner->origin == KeyLedger::Origin::remote) {
        key.applied = key.winner->version;
        const double t = key.winner->version.modified;
        // The watermark only rises: at 50, a confirmed version modified at 40 leaves it at 50.
        key.watermark = key.watermark ? std::max(*key.watermark, t) : t;
    }
    note(target, Outcome::confirmed, nullptr);
}

}  // namespace korvel::app
