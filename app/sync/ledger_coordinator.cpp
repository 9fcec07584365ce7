// The coordinator's construction, its ledgers and their writes, the key applier it builds,
// the account's availability, and the outbound side: local preset changes, uploads and the
// records built on demand.
#include "app/sync/ledger_coordinator.h"

#include <algorithm>
#include <chrono>

#include "app/runtime/cancel_token.h"

#include "app/sync/sync_entry.h"

namespace korvel::app {

namespace {

constexpr std::string_view kPresetPrefix = "preset-";

// The synced value a settings body of the store carries: a bare switch, {"enabled": b}
// or {"level": word}; none for anything else.
std::optional<SyncValue> bodyValue(SyncField field, const json::Value& body) {
    const json::Value* v = &body;
    if (body.is_object()) {
        const char* member = field == SyncField::crossfeed ? "level" : "enabled";
        if (!body.contains(member)) return std::nullopt;
        v = &body[member];
    }
    try {
        SyncValue value = readSyncValue(*v, "value");
        if (syncValueFits(value, field)) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> LedgerCoordinator::presetId(const std::string& name) {
    if (name.size() <= kPresetPrefix.size() || !name.starts_with(kPresetPrefix)) return std::nullopt;
    return name.substr(kPresetPrefix.size());
}

std::shared_ptr<LedgerCoordinator> LedgerCoordinator::make(SyncLedger ledger, std::optional<KeyFile> keyFile, Setup setup) {
    auto made = std::make_shared<LedgerCoordinator>(std::move(ledger), std::move(keyFile), std::move(setup));
    made->makeKeys();
    return made;
}

LedgerCoordinator::LedgerCoordinator(SyncLedger ledger, std::optional<KeyFile> keyFile, Setup setup)
    : setup_(std::move(setup)),
      applier_(std::make_unique<SyncApplier>(std::move(ledger), setup_.client)),
      file_(keyFile ? std::move(*keyFile) : KeyFile::fresh()),
      saveFailure_("saving the sync ledger", setup_.log),
      keysFailure_("saving the sync key ledger", setup_.log) {
    accountAvailable = true;
    fromScratch = file_.phase == KeyFile::Phase::fetching;
    latest = committed = applier_->ledger.engine;
}

void LedgerCoordinator::makeKeys() {
    const std::int64_t made = generation;
    std::weak_ptr<LedgerCoordinator> weak = weak_from_this();
    // Hooks of an applier of an earlier generation change nothing.
    auto live = [weak, made]() -> std::shared_ptr<LedgerCoordinator> {
        auto self = weak.lock();
        return self && !self->retired_ && self->generation == made ? self : nullptr;
    };
    keys_ = std::make_shared<KeyApplier>(file_.ledger, setup_.client, *setup_.main, file_.writer, setup_.now,
                                         [live](const KeyLedger& ledger) {
                                             auto self = live();
                                             if (!self) return;
                                             self->file_.ledger = ledger;
                                             self->saveKeys();
                                             self->refreshView();
                                             if (self->changed) self->changed();
                                         });
    keys_->stored = [weak] { return keysStoredBy(weak); };
    keys_->health = [live] {
        auto self = live();
        if (!self) return;
        self->refreshView();
        if (self->statusChanged) self->statusChanged();
    };
    keys_->app = [live](const KeyWrite& write, std::optional<std::int64_t> answers) -> std::optional<std::int64_t> {
        auto self = live();
        if (!self || !self->colours || write.kind != KeyWrite::Kind::colours) return std::nullopt;
        return self->colours(write.colours, answers);
    };
    keys = std::make_shared<SyncKeyApplier>();
    keys->observed = [live](const SyncSnapshot& snapshot, bool initial) {
        if (auto self = live()) {
            self->keys_->observe(snapshot, initial);
            self->refreshView();
        }
    };
    keys->local = [live](SyncField field, const json::Value& body) {
        if (auto self = live())
            if (auto value = bodyValue(field, body)) self->keys_->local(KeyWrite::set(field, *value));
    };
    keys->assigned = [live](ContextScope scope, const std::string& key, const std::optional<std::string>& preset) {
        auto self = live();
        if (!self || key.empty()) return;
        self->keys_->local(preset && !preset->empty() ? KeyWrite::assign(scope, key, *preset) : KeyWrite::unassign(scope, key));
    };
    keys->chose = [live](const std::string& scheme, std::int64_t chosen, std::optional<double> at) {
        if (auto self = live()) self->keys_->chose(KeyWrite::coloursOf(scheme), chosen, at);
    };
    refreshView();
}

// What the store reads of the ledger: per key the winner, the daemon's confirmed value,
// the pending write and whether it waits to be uploaded; and the health of the writes.
void LedgerCoordinator::refreshView() {
    SyncKeyLedger view;
    for (const auto& [target, key] : keys_->ledger().keys) {
        SyncKeyLedger::Key k;
        if (key.winner) k.winner = key.winner->write.view();
        if (key.confirmed && key.confirmed->write)
            k.confirmed = SyncKeyLedger::Confirmed{key.confirmed->write->view(), key.confirmed->token.epoch,
                                                   key.confirmed->token.revision};
        if (key.pending && key.winner) k.pending = key.winner->write.view();
        k.upload = key.upload;
        view.keys[target] = std::move(k);
    }
    view.sequence = keys_->ledger().sequence;
    keys->ledger = std::move(view);
    keys->failing = keys_->failing();
    keys->outage = keys_->outage();
    keys->lastRetries = keys_->lastRetries();
    keys->failure.reset();
    if (const auto& f = keys_->failure()) keys->failure = SyncKeyApplier::Failure{f->kind, f->error};
}

void LedgerCoordinator::saveKeys() {
    if (batching_ || retired_) return;
    if (keysInFlight_ > 0 || !keysNext_.empty()) {
        // The write under way holds it already, or the next one takes it; a new phase goes
        // in a write of its own, so that the file holds each phase in turn.
        const KeyFile& last = keysNext_.empty() ? *keysWriting_ : keysNext_.back().second;
        if (last == file_) return;
        ++keysAsked_;
        if (!keysNext_.empty() && keysNext_.back().second.phase == file_.phase)
            keysNext_.back() = {keysAsked_, file_};
        else
            keysNext_.emplace_back(keysAsked_, file_);
        return;
    }
    if (keysSaved_ && keysWritten_ == file_) return;
    ++keysAsked_;
    writeKeys(keysAsked_, file_);
}

void LedgerCoordinator::writeKeys(std::int64_t covers, KeyFile content) {
    keysWritten_.reset();
    if (!setup_.files.keys) {
        keysSaved_ = true;
        keysWritten_ = std::move(content);
        keysHeld_ = std::max(keysHeld_, covers);
        return;
    }
    keysWriting_ = content;
    ++keysInFlight_;
    setup_.files.keys(content, [door = setup_.main->door(), weak = weak_from_this(), made = generation, covers,
                                wrote = content](std::optional<std::string> failed) mutable {
        door->post([weak, made, covers, wrote = std::move(wrote), failed = std::move(failed)]() mutable {
            if (auto self = weak.lock()) self->keysLanded(made, covers, std::move(wrote), failed);
        });
    });
}

void LedgerCoordinator::keysNext() {
    // A job of its own: the file stays as the landed write left it until that job ran.
    setup_.main->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->retired_ || self->keysInFlight_ > 0 || self->keysNext_.empty()) return;
        auto [covers, content] = std::move(self->keysNext_.front());
        self->keysNext_.erase(self->keysNext_.begin());
        self->writeKeys(covers, std::move(content));
    });
}

void LedgerCoordinator::keysNow() {
    if (retired_) return;
    for (auto& [covers, content] : keysNext_) writeKeys(covers, std::move(content));
    keysNext_.clear();
}

void LedgerCoordinator::keysLanded(std::int64_t made, std::int64_t covers, KeyFile wrote, std::optional<std::string> failed) {
    if (--keysInFlight_ == 0) keysWriting_.reset();
    if (retired_) {
        // The last writes of a program that stops: the states they carry still reach the
        // preset ledger, so that its next start goes on from them.
        if (made == generation && !failed) {
            keysHeld_ = std::max(keysHeld_, covers);
            commitLanded();
            writeLedger();
        }
        return;
    }
    if (made != generation) {
        // Written for the ledgers before a start over: the file of this one goes next.
        if (keysInFlight_ == 0 && keysNext_.empty() && keysHeld_ < keysAsked_) keysNext_.emplace_back(keysAsked_, file_);
        keysNext();
        return;
    }
    if (failed) {
        // Nothing goes to the daemon that the file does not hold; the next save writes the
        // file as it is then.
        keysSaved_ = false;
        keys_->held = true;
        keysNext_.clear();
        keysFailure_.failed(*failed);
        return;
    }
    keysSaved_ = true;
    keysWritten_ = std::move(wrote);
    keysHeld_ = std::max(keysHeld_, covers);
    keysFailure_.worked();
    std::erase_if(keysWaits_, [this](auto& wait) {
        if (wait.first > keysHeld_) return false;
        wait.second.resolve();
        return true;
    });
    keysNext();
    save();  // the states the file now matches go into the preset ledger
}

void LedgerCoordinator::endKeysWaits() {
    auto waits = std::move(keysWaits_);
    keysWaits_.clear();
    for (auto& wait : waits) wait.second.fail(std::make_exception_ptr(Cancelled()));
}

Async<void> LedgerCoordinator::keysStored() { return keysStoredBy(weak_from_this()); }

Async<void> LedgerCoordinator::keysStoredBy(std::weak_ptr<LedgerCoordinator> weak) {
    return Async<void>([weak = std::move(weak)](Completion<void> done, Executor&) -> Async<void>::Abort {
        auto self = weak.lock();
        if (!self || self->retired_)
            done.fail(std::make_exception_ptr(Cancelled()));
        else if (self->keysHeld_ >= self->keysAsked_)
            done.resolve();
        else
            self->keysWaits_.emplace_back(self->keysAsked_, done);
        return nullptr;
    });
}

void LedgerCoordinator::take(EngineState state) {
    latest = std::move(state.text);
    if (state.cleared) {
        recordsCleared_ = true;
        records_.clear();
    }
    for (auto& [name, text] : state.records) records_[name] = std::move(text);
}

void LedgerCoordinator::commit(Riding riding) {
    committed = std::move(riding.latest);
    SyncLedger& ledger = applier_->ledger;
    if (riding.cleared) ledger.records.clear();
    ledger.records.apply(std::move(riding.records));
}

void LedgerCoordinator::ride(Riding now) {
    // A state waiting for the same write joins the one before it, and so do the oldest
    // while too many wait (a later commit is always safe).
    const auto join = [](Riding& into, Riding from) {
        into.needs = std::max(into.needs, from.needs);
        into.latest = std::move(from.latest);
        if (from.cleared) into.records.clear();
        into.cleared = into.cleared || from.cleared;
        for (auto& [name, text] : from.records) into.records[name] = std::move(text);
    };
    if (!riding_.empty() && riding_.back().needs == now.needs)
        join(riding_.back(), std::move(now));
    else
        riding_.push_back(std::move(now));
    if (riding_.size() > kMostRiding) {
        join(riding_[0], std::move(riding_[1]));
        riding_.erase(riding_.begin() + 1);
    }
}

void LedgerCoordinator::save() {
    if (retired_) return;
    if (engine)
        if (auto state = engine->unsaved()) take(std::move(*state));
    saveKeys();
    // The engine's state as it is now goes with the key file write that holds the changes
    // asked so far (a save that took no new state adds nothing to wait).
    if (recordsCleared_ || !records_.empty() || latest != (riding_.empty() ? committed : riding_.back().latest))
        ride({keysAsked_, latest, std::move(records_), recordsCleared_});
    records_.clear();
    recordsCleared_ = false;
    commitLanded();
    if (keysSaved_ && keys_->held && !batching_) {
        keys_->held = false;
        keys_->retry();
    }
    writeLedger();
}

void LedgerCoordinator::commitLanded() {
    // The engine's records reach the ledger with the state they belong to.
    std::size_t landed = 0;
    while (landed < riding_.size() && riding_[landed].needs <= keysHeld_) commit(std::move(riding_[landed++]));
    riding_.erase(riding_.begin(), riding_.begin() + static_cast<std::ptrdiff_t>(landed));
}

void LedgerCoordinator::writeLedger() {
    SyncLedger& ledger = applier_->ledger;
    ledger.engine = committed;
    // The ledger's entries are written with the state that queues their records, never
    // ahead of it: while a state waits for the key file, so does the ledger's write.
    if (!setup_.files.legacy || !riding_.empty()) return;
    // The writer is told what changed: the entries and records marked since the last
    // write, and the other members when they differ from those written.
    LedgerMembers members = LedgerMembers::of(ledger);
    const bool marked = ledger.presets.allTouched() || !ledger.presets.touched().empty() || ledger.records.allTouched() ||
                        !ledger.records.touched().empty();
    if (!wholeNext_ && !marked && membersWritten_ == members) return;
    LedgerChange change = wholeNext_ ? LedgerChange::wholeOf(ledger) : LedgerChange::of(ledger);
    wholeNext_ = false;
    membersWritten_ = std::move(members);
    setup_.files.legacy(std::move(change), [weak = weak_from_this()](std::optional<std::string> failed) {
        auto self = weak.lock();
        if (!self) return;
        if (failed) {
            // Written whole by the next save.
            self->wholeNext_ = true;
            self->membersWritten_.reset();
            self->saveFailure_.failed(*failed);
        } else {
            self->saveFailure_.worked();
        }
    });
}

void LedgerCoordinator::setAccountAvailable(bool available) {
    if (available == accountAvailable) return;
    accountAvailable = available;
    if (statusChanged) statusChanged();
    if (!available) return;
    keys_->wakePending = true;
    keys_->retry();
    if (woke) woke();
    uploads();
}

Task<void> LedgerCoordinator::retrying(std::shared_ptr<LedgerCoordinator> self) {
    SyncApplier* applier = self->applier_.get();
    co_await applier->retry();
    if (self->applier_.get() == applier) self->save();
}

void LedgerCoordinator::retryPending() {
    if (retired_ || !applier_->ledger.waiting || applier_->ledger.waiting->empty()) return;
    spawn(*setup_.main, retrying(shared_from_this()));
}

void LedgerCoordinator::restart(SyncLedger ledger, std::optional<KeyFile> keyFile) {
    applier_->retired = true;
    applier_ = std::make_unique<SyncApplier>(std::move(ledger), setup_.client);
    latest = committed = applier_->ledger.engine;
    recordsCleared_ = false;
    records_.clear();
    riding_.clear();
    keysNext_.clear();  // the next save writes this generation's file
    // The changes they waited for went with the ledgers: each wait ends, cancelled (the
    // retired applier's sends among them).
    endKeysWaits();
    wholeNext_ = true;
    const std::optional<SyncSnapshot> adopted = keys_->adopted();
    keys_->retire();
    ++generation;
    if (keyFile) {
        file_ = std::move(*keyFile);
    } else {
        KeyFile fresh = KeyFile::fresh();
        fresh.writer = file_.writer;
        file_ = std::move(fresh);
    }
    makeKeys();
    if (adopted) keys->observe(*adopted, true);
}

void LedgerCoordinator::accountChanged() {
    restart(SyncLedger{}, std::nullopt);
    fromScratch = false;
    save();
    if (statusChanged) statusChanged();
}

void LedgerCoordinator::resume(SyncLedger ledger, std::optional<KeyFile> keyFile) {
    // What was chosen here while no account was signed in goes on under the one signing in.
    std::vector<KeyLedger::Key> chosen;
    for (const auto& [target, key] : keys_->ledger().keys)
        if (key.upload && key.winner && key.winner->origin == KeyLedger::Origin::local) chosen.push_back(key);
    restart(std::move(ledger), std::move(keyFile));
    keysWritten_.reset();
    fromScratch = file_.phase == KeyFile::Phase::fetching;
    seen_.clear();
    incomplete = false;
    for (const auto& key : chosen) {
        const KeyLedger::Intent& intent = *key.winner;
        if (intent.write.kind == KeyWrite::Kind::colours && key.generation) {
            // In effect already: chosen again at its own time, against the stored winner.
            keys_->chose(intent.write, *key.generation, intent.version.modified);
            continue;
        }
        const KeyLedger::Key stored = keys_->ledger().key(intent.write.target());
        if (!stored.winner || intent.beats(*stored.winner)) keys_->win(intent);
    }
    if (!chosen.empty()) keys_->retry();
    save();
    if (statusChanged) statusChanged();
}

void LedgerCoordinator::retire() {
    if (retired_) return;
    keysNow();  // what the key file waited for is written all the same
    retired_ = true;
    endKeysWaits();  // no write lands for a retired coordinator
    applier_->retired = true;
    keys_->retire();
}

void LedgerCoordinator::localChanged() {
    if (retired_) return;
    retryPending();
    // The store's list may lag behind the daemon (a preset just taken from elsewhere is not
    // in it yet), so it only tells whether to look: the changes are those of the daemon's
    // own list, read once nothing fetched is being applied.
    if (setup_.current) {
        SyncLedger scratch = applier_->ledger;
        if (scratch.local(setup_.current(), setup_.now()).empty()) return;
    }
    if (diffing_) {
        diffAgain_ = true;
        return;
    }
    // What is fetched lands first; the end of its applying starts the diff, so the diff
    // never waits on a clock for it.
    if (applying_ > 0) {
        diffAfterApplying_ = true;
        return;
    }
    diffing_ = true;
    spawn(*setup_.main, diff(shared_from_this()));
}

void LedgerCoordinator::appliedAll() noexcept {
    if (!diffAfterApplying_ || retired_) return;
    diffAfterApplying_ = false;
    // Posted, not run here: this is the end of an applying task's frame.
    setup_.main->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->localChanged();
    });
}

Task<void> LedgerCoordinator::diff(std::shared_ptr<LedgerCoordinator> self) {
    while (!self->retired_) {
        if (self->applying_ > 0) {
            self->diffAfterApplying_ = true;
            break;
        }
        const auto before = self->applier_->ledger.presets;
        std::vector<Preset> list;
        try {
            auto reading = self->setup_.client.revisioned<std::vector<Preset>>("GET", "/presets");
            list = (co_await std::move(reading)).reply;
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {
            break;  // the next change of the store's list looks again
        }
        if (self->retired_) break;
        // Something fetched landed while the daemon answered: its list is read again.
        if (self->applying_ > 0 || self->applier_->ledger.presets != before) continue;
        const auto changes = self->applier_->ledger.local(list, self->setup_.now());
        if (changes.empty()) break;
        for (const auto& change : changes) {
            if (!self->engine) continue;
            const std::string name = std::string(kPresetPrefix) + change.id;
            if (change.kind == SyncLedger::Change::Kind::savePreset)
                self->engine->save({name});
            else
                self->engine->remove({name});
        }
        self->save();
        break;
    }
    self->diffing_ = false;
    if (self->diffAgain_ && !self->retired_) {
        self->diffAgain_ = false;
        self->localChanged();
    }
}

void LedgerCoordinator::uploads() {
    if (retired_ || !keys_->adopted()) return;
    std::vector<std::string> names;
    bool waiting = false;
    for (const auto& [target, key] : keys_->ledger().keys) {
        if (!key.upload) continue;
        waiting = true;
        std::string name = SyncEntry::name(target);
        if (!file_.quarantine.contains(name)) names.push_back(std::move(name));
    }
    // Seeded with nothing left to send (a program that ended between the seeds' sending
    // and its phase's end): no send would ever end the phase.
    if (file_.phase == KeyFile::Phase::seeded && !waiting) {
        file_.phase = KeyFile::Phase::done;
        save();
    }
    if (names.empty() || !engine) return;
    std::sort(names.begin(), names.end());
    engine->save(names);
}

std::optional<SyncRecord> LedgerCoordinator::record(const std::string& name) const {
    if (name.starts_with(kSyncEntryPrefix)) {
        for (const auto& [target, key] : keys_->ledger().keys) {
            if (SyncEntry::name(target) != name) continue;
            if (!key.upload || !key.winner) return std::nullopt;
            return SyncEntry{key.winner->write, key.winner->version}.record(key.system);
        }
        return std::nullopt;
    }
    if (name.starts_with(kPresetPrefix)) {
        const auto at = applier_->ledger.presets.find(name.substr(kPresetPrefix.size()));
        if (at == applier_->ledger.presets.end()) return std::nullopt;
        return SyncRecord{name, "Preset", at->second.json, at->second.modified, at->second.system};
    }
    return std::nullopt;
}

void LedgerCoordinator::queueSave(const std::string& name) {
    if (engine) engine->save({name});
}

}  // namespace korvel::app
