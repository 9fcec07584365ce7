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
    if (keysSaved_ && keysWritten_ == file_) return;
    keysWritten_.reset();
    if (auto failed = setup_.files.keys ? setup_.files.keys(file_) : std::nullopt) {
        keysSaved_ = false;
        keys_->held = true;  // nothing goes to the daemon that the file does not hold
        keysFailure_.failed(*failed);
        return;
    }
    keysSaved_ = true;
    keysWritten_ = file_;
    keysFailure_.worked();
}

void LedgerCoordinator::take(EngineState state) {
    latest = std::move(state.text);
    if (state.cleared) {
        recordsCleared_ = true;
        records_.clear();
    }
    for (auto& [name, text] : state.records) records_[name] = std::move(text);
}

void LedgerCoordinator::save() {
    if (retired_) return;
    if (engine)
        if (auto state = engine->unsaved()) take(std::move(*state));
    saveKeys();
    SyncLedger& ledger = applier_->ledger;
    if (keysSaved_) {
        committed = latest;
        // The engine's records reach the ledger with the state they belong to.
        if (recordsCleared_) ledger.records.clear();
        ledger.records.apply(std::move(records_));
        recordsCleared_ = false;
        records_.clear();
        if (keys_->held && !batching_) {
            keys_->held = false;
            keys_->retry();
        }
    }
    ledger.engine = committed;
    if (!setup_.files.legacy) return;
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
    retired_ = true;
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
    diffing_ = true;
    spawn(*setup_.main, diff(shared_from_this()));
}

Task<void> LedgerCoordinator::diff(std::shared_ptr<LedgerCoordinator> self) {
    while (!self->retired_) {
        if (self->applying_ > 0) {
            auto pause = sleep(std::chrono::milliseconds(20));
            co_await pause;
            continue;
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
    for (const auto& [target, key] : keys_->ledger().keys) {
        if (!key.upload) continue;
        std::string name = SyncEntry::name(target);
        if (!file_.quarantine.contains(name)) names.push_back(std::move(name));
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
