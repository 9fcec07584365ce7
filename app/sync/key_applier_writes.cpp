// The key applier's write side: one write task per pending operation, the receipt handed
// to the reconciling, refusals that block or rebase a key, and the timing of retries (the
// outage back-off and the cool-down of a key that keeps conflicting).
#include <algorithm>
#include <cmath>
#include <random>

#include "app/runtime/cancel_token.h"
#include "app/sync/key_applier.h"

namespace korvel::app {

namespace {

Executor::Duration seconds(double s) {
    return std::chrono::duration_cast<Executor::Duration>(std::chrono::duration<double>(s));
}

}  // namespace

// Doubles from one second up to a cap of 300, then scales by a random factor from 0.5 to 1 so that
// waits spread out. An after of 3 gives 4 to 8 seconds; 9 gives 512, capped to 300, so 150 to 300.
double KeyApplier::delay(std::int64_t after) {
    // The clamp turns negative counts into 0 and keeps the exponent small enough for the cast to
    // int.
    const std::int64_t k = std::clamp<std::int64_t>(after, 0, 30);
    const double base = std::min(std::ldexp(1.0, static_cast<int>(k)), 300.0);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    constexpr std::uint64_t kTop = std::uint64_t(1) << 53;
    const std::uint64_t r = std::uniform_int_distribution<std::uint64_t>(0, kTop)(random);
    const double factor = r == kTop ? 1.0 : 0.5 + 0.5 * std::ldexp(static_cast<double>(r), -53);
    return base * factor;
}

// A replaced pending write gets a new operation, so comparing operations tells a task that resumes
// after a wait whether its write is still the one wanted.
bool KeyApplier::current(const SyncTarget& target, const std::string& operation) const {
    auto at = ledger_.keys.find(target);
    return at != ledger_.keys.end() && at->second.pending && at->second.pending->operation == operation;
}

void KeyApplier::wake(const SyncTarget& target, const std::string& epoch) {
    auto at = ledger_.keys.find(target);
    if (at == ledger_.keys.end()) return;
    if (at->second.blocked && at->second.blocked->kind == KeyLedger::Blocked::Kind::unavailable) {
        KeyLedger::Key key = at->second;
        key.blocked.reset();
        store(target, key);
        // Looked up again because store may have changed the map behind the old iterator.
        at = ledger_.keys.find(target);
    }
    const auto& pending = at->second.pending;
    // A pending write without a base, or with one from another epoch, has no condition the daemon
    // could check, so it is not sent.
    if (!pending || !pending->base || pending->base->epoch != epoch) return;
    // The same operation is never started twice at once; the wake is kept and honoured when the
    // running task ends.
    if (inFlight_.contains(pending->operation))
        keptWakes_.insert(target);
    else
        start(target, *pending);
}

void KeyApplier::start(const SyncTarget& target, const KeyLedger::Pending& pending) {
    const std::int64_t id = ++nextTask_;
    // Marked before the task is spawned, so a wake that comes before the task has run already
    // finds the operation in flight.
    inFlight_.insert(pending.operation);
    // The lambda captures nothing and takes everything as parameters, because a coroutine copies
    // its parameters into its frame while captures would die with the lambda. The shared pointer
    // keeps the applier alive until the write ends.
    auto task = [](std::shared_ptr<KeyApplier> self, SyncTarget target, KeyLedger::Pending pending, std::int64_t connection,
                   std::int64_t id) -> Task<void> {
        auto ended = [&] {
            self->inFlight_.erase(pending.operation);
            self->running_.erase(id);
            if (!self->keptWakes_.contains(target)) return;
            // With two tasks running for one target, the first to end leaves the kept wake alone
            // and the last one turns it into a due retry.
            for (const auto& [other, run] : self->running_)
                if (run.target == target) return;
            self->keptWakes_.erase(target);
            self->due_.insert(target);
            self->retry();
        };
        try {
            co_await self->send(target, pending, connection);
        } catch (const Cancelled&) {
            // A cancelled task clears its own entries but starts no retry.
            self->inFlight_.erase(pending.operation);
            self->running_.erase(id);
            throw;
        }
        ended();
    };
    Job job = spawn(main_, task(shared_from_this(), target, pending, connection_, id));
    running_[id] = Running{target, job};
}

Task<void> KeyApplier::send(SyncTarget target, KeyLedger::Pending pending, std::int64_t connection) {
    if (retired_) co_return;
    // Nothing reaches the daemon that the stored ledger does not hold.
    if (stored) {
        auto storing = stored();
        co_await std::move(storing);
        // Each wait lets other code run, so retirement, connection and ledger are looked at again
        // before anything is sent.
        if (retired_) co_return;
    }
    // The base belongs to a connection that is gone. Clearing it keeps the intent and its
    // operation but forces a new base before sending.
    if (connection != connection_ || !adopted_) {
        if (current(target, pending.operation)) {
            KeyLedger::Key key = ledger_.key(target);
            key.pending->base.reset();
            store(target, key);
        }
        retry();
        co_return;
    }
    auto at = ledger_.keys.find(target);
    if (!current(target, pending.operation) || at == ledger_.keys.end() || !at->second.winner || !pending.base) {
        if (at != ledger_.keys.end()) {
            KeyLedger::Key key = at->second;
            // This operation was not sent by this task, so it is taken out of sent, where
            // reconcile would otherwise look for it among our own writes.
            std::erase_if(key.sent, [&](const KeyLedger::Pending& p) { return p.operation == pending.operation; });
            store(target, key);
        }
        co_return;
    }
    // Copied, since the ledger entry can change or move while the request is awaited.
    const KeyWrite write = at->second.winner->write;
    const KeyLedger::Token base = *pending.base;
    std::optional<SyncReceipt> receipt;
    std::exception_ptr error;
    std::optional<ZovError> refused;
    try {
        const json::Value body = syncRequestBody(write, base.epoch, base.revision, pending.operation);
        auto [method, path] = syncRoute(write);
        auto reply = co_await client_.revisioned<json::Value, json::Value>(method, path, body);
        receipt = SyncReceipt::read(reply.reply);
    } catch (const Cancelled&) {
        throw;
    } catch (const ZovError& e) {
        refused = e;
    } catch (...) {
        error = std::current_exception();
    }
    if (retired_) co_return;
    if (refused) {
        co_await failed(target, pending, base, *refused);
        co_return;
    }
    // The request may have reached the daemon even though no usable reply came, so the pending
    // write and its operation stay. A later snapshot carrying that operation can still confirm it.
    if (error) {
        if (current(target, pending.operation)) note(target, Outcome::unknown, error);
        co_return;
    }
    // The receipt is turned back into a write so that reconcile can treat it like a snapshot's
    // entry. An assignment without a preset becomes an unassign; a setting without a value leaves
    // held empty and cannot match.
    std::optional<KeyWrite> held;
    if (receipt->target.kind == SyncTarget::Kind::assignment)
        held = receipt->preset ? KeyWrite::assign(receipt->target.scope, receipt->target.key, *receipt->preset)
                               : KeyWrite::unassign(receipt->target.scope, receipt->target.key);
    else if (receipt->value)
        held = KeyWrite::set(receipt->target.field, *receipt->value);
    const bool matches = receipt->target == target && receipt->operation == pending.operation &&
                         receipt->epoch == base.epoch && held.has_value();
    if (matches) {
        // If a snapshot has already brought this revision, reconcile returns at once, so the order
        // of receipt and snapshot does not matter.
        reconcile(target, held, SyncToken{receipt->revision, receipt->operation}, receipt->epoch, std::nullopt, false);
        retry();
    } else if (current(target, pending.operation)) {
        note(target, Outcome::unknown, nullptr);
    }
}

// Sorts a refusal by HTTP status: 400 and 428 block the key as invalid, 409 as unavailable, and
// 412 is a conflict that gets rebased. With any other status the pending write stays as it was and
// the outcome is noted as unknown.
Task<void> KeyApplier::failed(SyncTarget target, KeyLedger::Pending pending, KeyLedger::Token base, ZovError error) {
    if (retired_ || !current(target, pending.operation) || !ledger_.keys.contains(target)) co_return;
    const int status = error.status;
    std::optional<KeyLedger::Blocked> block;
    if (status == 400 || status == 428)
        block = KeyLedger::Blocked{KeyLedger::Blocked::Kind::invalid, status};
    else if (status == 409)
        block = KeyLedger::Blocked{KeyLedger::Blocked::Kind::unavailable, 0};
    else if (status != 412) {
        note(target, Outcome::unknown, std::make_exception_ptr(error));
        co_return;
    }
    KeyLedger::Key key = ledger_.key(target);
    // The refused operation is not reused. Without a base the new one waits until it is given a
    // fresh condition.
    key.pending = KeyLedger::Pending{newUuid(), std::nullopt};
    key.blocked = block;
    store(target, key);
    if (block) {
        auto next = failing_;
        next.erase(target);
        setFailing(std::move(next));
        tell(target, Outcome::blocked);
        co_return;
    }
    tell(target, Outcome::conflict);
    std::optional<Rebase> previous;
    // The old rebase is removed before the body is read, so no stale one survives an early return;
    // its count is kept for the comparison below.
    if (auto r = rebases_.find(target); r != rebases_.end()) {
        previous = r->second;
        rebases_.erase(r);
    }
    std::optional<SyncConflict> conflict;
    try {
        // A body that does not parse is treated like a missing one, and both end like a conflict
        // from another epoch.
        if (error.body) conflict = SyncConflict::read(korvel::json::parse(*error.body));
    } catch (const std::exception&) {
        conflict.reset();
    }
    if (!conflict || conflict->epoch != base.epoch) {
        adopt(std::nullopt);  // nothing more is sent until the next initial snapshot
        co_return;
    }
    conflicts_[target] = KeyLedger::Token{base.epoch, conflict->revision};
    const KeyLedger::Key now = ledger_.key(target);
    if (auto click = clicks_.find(target); now.winner && click != clicks_.end() && click->second == now.winner->version) {
        // Counts conflicts in a row for the same click; a new click starts at 1. The third cools
        // the key with after 0, half a second to one second, and the fourth with after 1, one to
        // two seconds.
        const std::int64_t count = previous && previous->click == now.winner->version ? previous->count + 1 : 1;
        rebases_[target] = Rebase{now.winner->version, now.pending->operation, base.epoch, conflict->revision, count};
        if (count >= 3) cool(target, count - 3);
    }
    std::optional<SyncSnapshot> state;
    try {
        auto reply = co_await client_.revisioned<json::Value>("GET", "/sync/state");
        if (!reply.reply.is_null()) state = SyncSnapshot::read(reply.reply);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        state.reset();  // the next snapshot from the store brings the key forward
    }
    // Passed as not initial, so observe drops it if the daemon has changed epoch in the meantime.
    if (state && !retired_) observe(*state, false);
}

void KeyApplier::cool(const SyncTarget& target, std::int64_t after) {
    if (auto c = cooling_.find(target); c != cooling_.end()) c->second.cancel();
    // A weak pointer, so that a waiting cool-down does not keep the applier alive.
    std::weak_ptr<KeyApplier> weak = weak_from_this();
    auto wait = [](std::weak_ptr<KeyApplier> weak, SyncTarget target, Executor::Duration span) -> Task<void> {
        co_await sleep(span);
        auto self = weak.lock();
        // A wait that was cancelled because a newer one replaced it must not erase the newer
        // entry.
        if (!self || (co_await currentToken()).cancelled()) co_return;
        self->cooling_.erase(target);
        self->retry();
    };
    cooling_[target] = spawn(main_, wait(weak, target, seconds(delay(after))));
}

void KeyApplier::schedule() {
    // One timer at a time; further calls while it runs neither restart it nor raise the count.
    // Runs numbered 0, 1 and 2 wait at most 1, 2 and 4 seconds.
    if (timer_ || retired_) return;
    const std::int64_t n = retries_++;
    std::weak_ptr<KeyApplier> weak = weak_from_this();
    auto wait = [](std::weak_ptr<KeyApplier> weak, Executor::Duration span) -> Task<void> {
        co_await sleep(span);
        auto self = weak.lock();
        if (!self || (co_await currentToken()).cancelled()) co_return;
        // Cleared before retry, because schedule does nothing while timer_ is set.
        self->timer_.reset();
        self->wakePending = true;
        self->retry();
    };
    timer_ = spawn(main_, wait(weak, seconds(delay(n))));
}

void KeyApplier::retire() {
    adopt(std::nullopt);
    held = true;
    // Set before the jobs are cancelled, so that a task which still resumes sees it and stops.
    retired_ = true;
    if (timer_) timer_->cancel();
    timer_.reset();
    for (auto& [id, run] : running_) run.job.cancel();
    for (auto& [target, job] : cooling_) job.cancel();
}

}  // namespace korvel::app
