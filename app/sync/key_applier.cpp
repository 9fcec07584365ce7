// The key applier's state and its intent side: fetched and local values, the winner of
// each key, the bookkeeping of outcomes and the walk that bases and starts due writes.
#include "app/sync/key_applier.h"

#include <algorithm>
#include <vector>

namespace korvel::app {

KeyApplier::KeyApplier(KeyLedger ledger, ZovClient client, Executor& main, std::string writer, std::function<double()> now,
                       std::function<void(const KeyLedger&)> save)
    : ledger_(std::move(ledger)),
      client_(std::move(client)),
      main_(main),
      writer_(std::move(writer)),
      now_(std::move(now)),
      save_(std::move(save)) {}

KeyApplier::~KeyApplier() {
    if (timer_) timer_->cancel();
    for (auto& [target, job] : cooling_) job.cancel();
    for (auto& [id, run] : running_) run.job.cancel();
}

// Replaces the whole entry, so `key` must come from a fresh read of the ledger; an older copy
// would undo what was stored in between.
void KeyApplier::store(const SyncTarget& target, const KeyLedger::Key& key) {
    ledger_.keys[target] = key;
    ledgerChanged();
}

// Saves first, then drops from `failing_` the keys that have nothing pending any more, so a
// failing key always has a write waiting. The kept keys go into a new set because `setFailing`
// replaces the one being walked.
void KeyApplier::ledgerChanged() {
    if (save_) save_(ledger_);
    if (failing_.empty()) return;
    std::set<SyncTarget> kept;
    for (const SyncTarget& t : failing_) {
        auto at = ledger_.keys.find(t);
        if (at != ledger_.keys.end() && at->second.pending) kept.insert(t);
    }
    setFailing(std::move(kept));
}

// The health hook is called only when the set turns from empty to non-empty or back, not for each
// key. With nothing failing, the back-off timer has nothing to retry and is cancelled.
void KeyApplier::setFailing(std::set<SyncTarget> next) {
    const bool was = failing_.empty();
    failing_ = std::move(next);
    if (was == failing_.empty()) return;
    if (failing_.empty() && timer_) {
        timer_->cancel();
        timer_.reset();
    }
    if (health) health();
}

// The connection number stays only when the old and new snapshots share an epoch. A first
// snapshot, another epoch or no snapshot raises it, which sets write tasks begun before apart from
// later ones.
void KeyApplier::adopt(std::optional<SyncSnapshot> snapshot) {
    const bool same = adopted_ && snapshot && adopted_->epoch == snapshot->epoch;
    adopted_ = std::move(snapshot);
    if (!same) ++connection_;
}

void KeyApplier::tell(const SyncTarget& target, Outcome outcome) {
    if (report) report(target, outcome);
}

bool KeyApplier::remote(const KeyWrite& write, const KeyLedger::Version& version) {
    const KeyLedger::Intent intent{write, version, KeyLedger::Origin::remote};
    auto at = ledger_.keys.find(write.target());
    if (at != ledger_.keys.end() && at->second.winner && !intent.beats(*at->second.winner)) return false;
    win(intent);
    // Makes the `retry` below wake every key of the ledger, not just this one.
    wakePending = true;
    retry();
    return true;
}

// Installs the intent without comparing versions; callers that need a contest hold it first. The
// old choice's cool-down and block go, so the new one need not wait for them, and a pending write
// that already had a base is reported superseded. The new pending has a fresh operation id and no
// base, which is what `retry` looks for.
void KeyApplier::win(const KeyLedger::Intent& intent) {
    const SyncTarget target = intent.write.target();
    KeyLedger::Key key = ledger_.key(target);
    if (key.pending && key.pending->base) tell(target, Outcome::superseded);
    if (auto c = cooling_.find(target); c != cooling_.end()) {
        c->second.cancel();
        cooling_.erase(c);
    }
    keptWakes_.erase(target);
    key.winner = intent;
    // A fetched value came from the folder, so only a local one is marked for upload.
    key.upload = intent.origin == KeyLedger::Origin::local;
    key.pending = KeyLedger::Pending{newUuid(), std::nullopt};
    key.blocked.reset();
    store(target, key);
}

void KeyApplier::local(const KeyWrite& write) {
    if (retired_) return;
    const SyncTarget target = write.target();
    const KeyLedger::Version v = version(target);
    clicks_[target] = v;
    win({write, v, KeyLedger::Origin::local});
    retry();
}

// Keeps a new choice later than the one it replaces even when the clock lags. With the latest at
// 100.0 and the clock at 99.5 the result is 100.001; at 105 it is 105. Seeds are left out of the
// comparison. The raised sequence is passed to `save_` before the version is returned.
KeyLedger::Version KeyApplier::version(const SyncTarget& target) {
    const KeyLedger::Key key = ledger_.key(target);
    std::optional<double> latest;
    auto consider = [&](const std::optional<KeyLedger::Version>& v) {
        if (v && !v->seed) latest = std::max(latest.value_or(v->modified), v->modified);
    };
    consider(key.winner ? std::optional(key.winner->version) : std::nullopt);
    consider(key.applied);
    const double now = now_();
    const double modified = latest && *latest + 0.001 >= now ? *latest + 0.001 : now;
    ++ledger_.sequence;
    ledgerChanged();
    return {false, modified, writer_, ledger_.sequence};
}

void KeyApplier::chose(const KeyWrite& write, std::int64_t generation, std::optional<double> at) {
    if (retired_) return;
    const SyncTarget target = write.target();
    KeyLedger::Version v;
    if (at) {
        ++ledger_.sequence;
        ledgerChanged();
        v = {false, *at, writer_, ledger_.sequence};
    } else {
        v = version(target);
    }
    const KeyLedger::Intent intent{write, v, KeyLedger::Origin::local};
    auto existing = ledger_.keys.find(target);
    // A remembered choice can lose to the present winner. The generation is still recorded, and a
    // fresh pending makes `retry` hand the winner to the `app` hook.
    if (at && existing != ledger_.keys.end() && existing->second.winner && !intent.beats(*existing->second.winner)) {
        KeyLedger::Key key = existing->second;
        key.generation = generation;
        store(target, key);
        key.pending = KeyLedger::Pending{newUuid(), std::nullopt};
        store(target, key);
        retry();
        return;
    }
    win(intent);
    // Read again, since `win` has just stored a new entry. The value is already in effect, so its
    // pending is cleared and it counts as confirmed without a write.
    KeyLedger::Key key = ledger_.key(target);
    key.generation = generation;
    store(target, key);
    key.pending.reset();
    store(target, key);
    note(target, Outcome::confirmed, nullptr);
}

void KeyApplier::note(const SyncTarget& target, Outcome outcome, std::exception_ptr error) {
    switch (outcome) {
        case Outcome::blocked: {
            auto next = failing_;
            next.erase(target);
            setFailing(std::move(next));
            break;
        }
        case Outcome::confirmed: {
            auto next = failing_;
            next.erase(target);
            setFailing(std::move(next));
            // The outage ends only with the last failing key. Its count of waits moves to
            // `lastRetries_`, so 4 retries become the last outage's 4 and the next starts at 0.
            if (failing_.empty() && outage_) {
                outage_ = false;
                lastRetries_ = retries_;
                retries_ = 0;
                if (health) health();
            }
            break;
        }
        case Outcome::unknown: {
            if (!error) error = std::make_exception_ptr(std::runtime_error("the daemon's answer could not be used"));
            failure_ = Failure{target.kind == SyncTarget::Kind::assignment ? "assignment" : "setting", error};
            const bool was = outage_;
            outage_ = true;
            if (!was && health) health();
            auto next = failing_;
            next.insert(target);
            setFailing(std::move(next));
            schedule();
            break;
        }
        case Outcome::overtakenUnconfirmed:
        case Outcome::superseded:
        case Outcome::conflict: break;
    }
    tell(target, outcome);
}

void KeyApplier::retry() {
    if (!adopted_ || held || retired_) return;
    const std::string epoch = adopted_->epoch;
    if (wakePending) {
        wakePending = false;
        due_.clear();
        for (auto& [target, job] : cooling_) job.cancel();
        cooling_.clear();
        std::vector<SyncTarget> all;
        for (const auto& [target, key] : ledger_.keys) all.push_back(target);
        for (const SyncTarget& t : all) wake(t, epoch);
    }
    std::vector<std::pair<std::string, SyncTarget>> due;
    for (const SyncTarget& t : due_) due.emplace_back(targetText(t), t);
    std::sort(due.begin(), due.end());
    for (const auto& [text, target] : due) {
        // Taken out before `wake`, so that a target made due again meanwhile stays for a later
        // pass.
        due_.erase(target);
        if (auto c = cooling_.find(target); c != cooling_.end()) {
            c->second.cancel();
            cooling_.erase(c);
        }
        wake(target, epoch);
    }
    // The targets are copied because the walk stores into the ledger, and sorted by text for a
    // fixed order. Each key is then read afresh, and the stop conditions are checked again, since
    // hooks run in between.
    std::vector<std::pair<std::string, SyncTarget>> walk;
    for (const auto& [target, key] : ledger_.keys) walk.emplace_back(targetText(target), target);
    std::sort(walk.begin(), walk.end());
    for (const auto& [text, target] : walk) {
        if (!adopted_ || held || retired_) return;
        KeyLedger::Key key = ledger_.key(target);
        if (!key.pending || key.pending->base || key.blocked || cooling_.contains(target) || !key.winner) continue;
        if (target.kind == SyncTarget::Kind::graphColours) {
            const auto generation = app ? app(key.winner->write, key.generation) : std::nullopt;
            // Without a hook or an answer from it the key stays pending and is offered again at
            // the next retry.
            if (!generation) continue;
            key.generation = *generation;
            confirm(key, target);
            store(target, key);
            continue;
        }
        // Revisions compare only within one epoch. Confirmed at 7 while the snapshot still says 5
        // gives base 7; if the 7 is from another epoch, the base is 5.
        std::int64_t floor = 0;
        if (key.confirmed && key.confirmed->token.epoch == epoch) floor = key.confirmed->token.revision;
        const std::int64_t base = std::max(floor, snapshotToken(*adopted_, target).revision);
        if (auto c = conflicts_.find(target); c != conflicts_.end()) {
            // A conflict at revision 9 holds back a write based on 7 until the base reaches 9 or
            // the epoch changes.
            if (c->second.epoch == epoch && c->second.revision > base) continue;
            conflicts_.erase(c);
        }
        const KeyLedger::Pending unbased = *key.pending;
        key.pending->base = KeyLedger::Token{epoch, base};
        store(target, key);
        // Storing the base can itself set `held`. The unbased pending is then put back, because a
        // key that has a base is skipped above and would not be started later.
        if (held) {
            key.pending = unbased;
            store(target, key);
            return;
        }
        key.sent.push_back(*key.pending);
        // One entry is added per start, so dropping the oldest one is enough to keep the list
        // within its limit.
        if (key.sent.size() > kMaxSentPerKey) key.sent.erase(key.sent.begin());
        store(target, key);
        start(target, *key.pending);
    }
}

}  // namespace korvel::app
