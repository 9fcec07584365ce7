/*
 * Keeps one account's settings in step between the daemon and a shared folder. A pass fetches the
 * folder's records, lets each compete in the applier's ledger, seeds the daemon's own assignments
 * once after the first complete fetch, and then saves the winners still marked for upload. Local
 * changes and daemon snapshots reach the same ledger through the callbacks set in makeKeys. The
 * ledger is copied into file_ and written to disk, and while that write fails the applier is held,
 * so the daemon is sent nothing the file lacks.
 */
#include "app/sync/key_sync.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/sync/folder_thread.h"
#include "app/sync/sync_entry.h"

namespace korvel::app {

namespace {

using Folder = platform::records::RecordFolder;
using FailureKind = Folder::Failure::Kind;

// The synced value a settings body of the store carries: a bare switch, {"enabled": b}
// or {"level": word}; none for anything else.
std::optional<SyncValue> bodyValue(SyncField field, const json::Value& body) {
    const json::Value* v = &body;
    if (body.is_object()) {
        const char* member = field == SyncField::crossfeed ? "level" : "enabled";
        if (!body.contains(member)) return std::nullopt;
        v = &body[member];
    }
    // A value that cannot be read, or does not fit the field, ends as none, so the caller skips
    // the change instead of handling an error.
    try {
        SyncValue value = readSyncValue(*v, "value");
        if (syncValueFits(value, field)) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

// Answers null when the key file could be neither read nor moved aside. Otherwise the order
// matters: makeKeys takes a weak pointer to this object, so it cannot run in the constructor,
// before a shared pointer owns it.
std::shared_ptr<KeySync> KeySync::start(Setup setup) {
    auto read = readKeyFile(setup.file, setup.log);
    if (auto* reason = std::get_if<std::string>(&read)) {
        if (setup.log) setup.log("korvel: reading the sync key ledger (sync of settings is off for this account): " + *reason);
        return nullptr;
    }
    auto file = std::get<std::optional<KeyFile>>(std::move(read));
    const bool made = !file;
    auto sync = std::make_shared<KeySync>(std::move(setup), file ? std::move(*file) : KeyFile::fresh());
    sync->passes_.own(sync, [raw = sync.get()] { return raw->pass(); });
    sync->makeKeys();
    // A new file is saved at once so that the writer id just made is still the same after a
    // restart.
    if (made) sync->saveKeys();
    sync->wake();  // the first pass looks at the folder, off the main thread
    return sync;
}

// folder_ and passes_ are built from setup_, not from the parameter, which has been moved from by
// then; setup_ must therefore be initialised before them.
KeySync::KeySync(Setup setup, KeyFile file)
    : setup_(std::move(setup)),
      folder_(setup_.records),
      file_(std::move(file)),
      passes_({setup_.main, setup_.poll, kMaxPause, setup_.log, "sync of settings"}) {}

// Does nothing more if retire was already called.
KeySync::~KeySync() { retire(); }

// The callbacks hold weak pointers because this object owns the applier and `keys`, which own the
// callbacks; strong ones would form a cycle and nothing would be freed. Each callback also returns
// early once the passes are stopped, so a late call changes nothing.
void KeySync::makeKeys() {
    std::weak_ptr<KeySync> weak = weak_from_this();
    applier_ = std::make_shared<KeyApplier>(file_.ledger, setup_.client, *setup_.main, file_.writer, setup_.now,
                                            [weak](const KeyLedger& ledger) {
                                                auto self = weak.lock();
                                                if (!self || self->passes_.stopped()) return;
                                                // The applier works on its own ledger and file_
                                                // holds a copy. It has to be refreshed before
                                                // saveKeys, which writes file_ and not the applier's
                                                // ledger.
                                                self->file_.ledger = ledger;
                                                self->saveKeys();
                                                self->refreshView();
                                                if (self->changed) self->changed();
                                            });
    applier_->health = [weak] {
        auto self = weak.lock();
        if (!self || self->passes_.stopped()) return;
        self->refreshView();
        if (self->statusChanged) self->statusChanged();
    };
    keys = std::make_shared<SyncKeyApplier>();
    keys->observed = [weak](const SyncSnapshot& snapshot, bool initial) {
        auto self = weak.lock();
        if (!self || self->passes_.stopped()) return;
        self->applier_->observe(snapshot, initial);
        self->refreshView();
    };
    keys->local = [weak](SyncField field, const json::Value& body) {
        auto self = weak.lock();
        if (!self || self->passes_.stopped()) return;
        if (auto value = bodyValue(field, body)) self->applier_->local(KeyWrite::set(field, *value));
    };
    keys->assigned = [weak](ContextScope scope, const std::string& key, const std::optional<std::string>& preset) {
        auto self = weak.lock();
        if (!self || self->passes_.stopped() || key.empty()) return;
        // A missing or empty preset both mean that the assignment is removed.
        self->applier_->local(preset && !preset->empty() ? KeyWrite::assign(scope, key, *preset) : KeyWrite::unassign(scope, key));
    };
    keys->chose = [weak](const std::string& scheme, std::int64_t generation, std::optional<double> at) {
        auto self = weak.lock();
        if (!self || self->passes_.stopped()) return;
        self->applier_->chose(KeyWrite::coloursOf(scheme), generation, at);
    };
    applier_->app = [weak](const KeyWrite& write, std::optional<std::int64_t> generation) -> std::optional<std::int64_t> {
        auto self = weak.lock();
        // Only colours are applied by the app itself; for other writes, or with no colours handler
        // set, the answer is none.
        if (!self || self->passes_.stopped() || !self->colours || write.kind != KeyWrite::Kind::colours) return std::nullopt;
        return self->colours(write.colours, generation);
    };
    refreshView();
}

// What the store reads of the ledger: per key the winner, the daemon's confirmed value,
// the pending write and whether it waits to be uploaded; and the health of the writes.
void KeySync::refreshView() {
    // The applier's callbacks are set before `keys` exists, so a call can come too early to have a
    // view to fill.
    if (!keys) return;
    SyncKeyLedger view;
    for (const auto& [target, key] : applier_->ledger().keys) {
        SyncKeyLedger::Key k;
        if (key.winner) k.winner = key.winner->write.view();
        if (key.confirmed && key.confirmed->write)
            k.confirmed = SyncKeyLedger::Confirmed{key.confirmed->write->view(), key.confirmed->token.epoch,
                                                   key.confirmed->token.revision};
        // A pending write carries an operation and a base but no value, so the view shows the
        // winner's value for it.
        if (key.pending && key.winner) k.pending = key.winner->write.view();
        k.upload = key.upload;
        view.keys[target] = std::move(k);
    }
    view.sequence = applier_->ledger().sequence;
    keys->ledger = std::move(view);
    keys->failing = applier_->failing();
    keys->outage = applier_->outage();
    keys->lastRetries = applier_->lastRetries();
    // Cleared first, so a failure that is over does not linger in the view.
    keys->failure.reset();
    if (const auto& f = applier_->failure()) keys->failure = SyncKeyApplier::Failure{f->kind, f->error};
}

// Writes file_ as it stands, and does nothing during the seeding batch or after retiring. A
// failure holds the applier, but a later success does not release it: pass and importIfReady do
// that and then retry. Only a change of state is logged, so ten failures in a row give one line.
void KeySync::saveKeys() {
    if (batching_ || passes_.stopped()) return;
    auto failed = writeKeyFile(setup_.file, file_);
    if (failed) {
        if (keysSaved_ && setup_.log) setup_.log("korvel: saving the sync key ledger: " + *failed);
        keysSaved_ = false;
        if (applier_) applier_->held = true;  // nothing is sent that the file does not hold
        return;
    }
    if (!keysSaved_ && setup_.log) setup_.log("korvel: the sync key ledger is saved again");
    keysSaved_ = true;
}

void KeySync::retire() {
    if (passes_.stopped()) return;
    // Stopped first, so that callbacks set off while the applier retires find the passes stopped
    // and return.
    passes_.stop();
    if (applier_) applier_->retire();
}

// Builds the record from the ledger as it is now, finding the key by making each target's name in
// turn. None means there is nothing to save: a foreign name, an unknown key, no winner, or a
// winner not marked for upload.
std::optional<platform::records::CloudRecord> KeySync::record(const std::string& name) const {
    if (!name.starts_with(kSyncEntryPrefix)) return std::nullopt;
    for (const auto& [target, key] : applier_->ledger().keys) {
        if (SyncEntry::name(target) != name) continue;
        if (!key.upload || !key.winner) return std::nullopt;
        return SyncEntry{key.winner->write, key.winner->version}.record(key.system);
    }
    return std::nullopt;
}

// Lets one fetched record compete and answers whether it won. A record set aside never reaches the
// applier, and its name then keeps waiting and send from uploading that key. With the quarantine
// full, a new name is skipped and nothing is saved.
bool KeySync::stage(const platform::records::CloudRecord& record) {
    SyncEntry entry;
    try {
        entry = SyncEntry::read(record);
    } catch (const std::exception&) {
        if (file_.setAside(record.name, {KeyFile::Quarantined::Reason::invalid, record.body})) saveKeys();
        return false;
    }
    const SyncTarget target = entry.write.target();
    const KeyLedger::Key key = applier_->ledger().key(target);
    // The same version with a different write cannot be settled, as neither intent beats the
    // other; computers could each keep their own value. So the record is set aside instead of
    // competing.
    if (key.winner && key.winner->version == entry.version && !(key.winner->write == entry.write)) {
        if (file_.setAside(record.name, {KeyFile::Quarantined::Reason::conflicting, record.body})) saveKeys();
        return false;
    }
    const bool won = applier_->remote(entry.write, entry.version);
    // The tag and version are passed on even when the record lost.
    applier_->cloud(target, record.tag, entry.version);
    return won;
}

// Seeds the daemon's assignments, and needs both a complete fetch and a daemon snapshot. Seeding
// before the fetch would make seeds for keys that the folder already has a value for. Moving the
// phase on to seeded makes this happen once.
void KeySync::importIfReady() {
    if (passes_.stopped() || file_.phase != KeyFile::Phase::fetched || !applier_->adopted()) return;
    // A copy, so the loop does not depend on the applier's snapshot staying unchanged while win is
    // called.
    const SyncSnapshot snapshot = *applier_->adopted();
    // While this is set, saveKeys returns at once, so one save after the loop covers all seeds.
    // The hold keeps them from the daemon until that save has worked.
    batching_ = true;
    applier_->held = true;
    if (snapshot.assignmentsAvailable) {
        for (ContextScope scope : allContextScopes) {
            auto at = snapshot.assignments.find(syncScopeName(scope));
            if (at == snapshot.assignments.end()) continue;
            for (const auto& [key, entry] : at->second) {
                if (!entry.preset || key.empty()) continue;
                const SyncTarget target = SyncTarget::assignment(scope, key);
                // A key with a winner already has a value from the folder or from a change made
                // here, which a seed must not replace.
                if (applier_->ledger().key(target).winner) continue;
                // The seed flag makes this lose to any real change. Seeds from two computers share
                // kSeedTime and are both settings, so the writer id decides between them.
                applier_->win({KeyWrite::assign(scope, key, *entry.preset), {true, kSeedTime, file_.writer, 0},
                               KeyLedger::Origin::local});
            }
        }
    }
    file_.phase = KeyFile::Phase::seeded;
    batching_ = false;
    saveKeys();
    // If the save failed, the hold stays and the next pass saves again before releasing it.
    if (keysSaved_) {
        applier_->held = false;
        applier_->retry();
    }
    refreshView();
}

// Keys whose record is set aside do not count, because send skips them and waking for them would
// achieve nothing.
bool KeySync::waiting() const {
    if (!applier_->adopted()) return false;
    for (const auto& [target, key] : applier_->ledger().keys)
        if (key.upload && key.winner && !file_.quarantine.contains(SyncEntry::name(target))) return true;
    return false;
}

void KeySync::uploads() {
    // While the folder fails, the pause runs out first: a change here does not cut it short.
    if (!passes_.stopped() && !passes_.failing() && waiting()) wake();
}

void KeySync::wake() { passes_.wake(); }

std::string KeySync::missing() const { return "the sync folder " + setup_.records.string() + " is not there"; }

// `what` is taken by value because the coroutine suspends before using it, when a caller's string
// might be gone. The answer is that of fail, which callers negate.
Task<bool> KeySync::folderFailed(std::string what) {
    // A folder that went away mid-pass reads as its own absence, said once.
    auto looking = FolderCalls::available(folder_);
    const bool there = co_await std::move(looking);
    const std::string said = there ? std::move(what) : missing();
    co_return fail(said);
}

// One round, in a fixed order: save the ledger if that failed before, check the folder, fetch,
// compete, seed, send. A later step relies on the earlier ones, so a failure before the records
// are staged ends the round.
Task<bool> KeySync::pass() {
    if (!keysSaved_) {
        saveKeys();
        if (!keysSaved_) co_return !fail("the sync key ledger cannot be saved");
        applier_->held = false;
        applier_->retry();
    }
    auto looking = FolderCalls::available(folder_);
    const bool available = co_await std::move(looking);
    // Acts only when the folder comes or goes, so an absence that lasts does not report a new
    // status on every pass.
    if (available != accountAvailable) {
        accountAvailable = available;
        if (statusChanged) statusChanged();
        if (available) {
            applier_->wakePending = true;
            applier_->retry();
        }
    }
    if (!available) co_return !fail(missing());
    auto fetching = FolderCalls::fetch(folder_, setup_.zone, seen_);
    auto fetched = co_await std::move(fetching);
    if (auto* failed = std::get_if<Folder::Failure>(&fetched); failed && failed->kind == FailureKind::zoneNotFound) {
        seen_.clear();  // a new zone: made now, fetched on the next pass
        passes_.again();
        co_return true;
    }
    if (auto* failed = std::get_if<Folder::Failure>(&fetched)) {
        auto failing = folderFailed(failed->text);
        co_await std::move(failing);
        co_return false;
    }
    auto changes = std::get<Folder::Changes>(std::move(fetched));
    bool won = false;
    // `won` is set but never tested here, so every key record is staged even after one has won.
    for (const auto& record : changes.records)
        if (record.type == kSyncEntryType && stage(record)) won = true;
    // Taken over only after all records have been staged, since the next fetch is given this to
    // tell what has been seen.
    seen_ = std::move(changes.seen);
    // A sync service's conflict copy of a key's record competes for its key like any
    // version (the later change wins, on every computer alike), then leaves the folder.
    for (const auto& copy : changes.conflicts) {
        if (copy.record.type != kSyncEntryType) continue;
        std::optional<SyncEntry> entry;
        try {
            entry = SyncEntry::read(copy.record);
        } catch (const std::exception&) {
            continue;  // left where it is
        }
        // The copy is read before it is claimed, so an unreadable one is not touched. If the claim
        // fails, the copy is skipped in this pass.
        auto claiming = FolderCalls::claimCopy(folder_, setup_.zone, copy.file);
        const auto claimed = co_await std::move(claiming);
        if (!claimed) continue;
        // Competes before the copy is removed, so its value is in the ledger first. No tag is
        // passed on, because the copy is not the key's own record.
        if (applier_->remote(entry->write, entry->version)) won = true;
        auto removing = FolderCalls::removeCopy(folder_, setup_.zone, *claimed);
        auto removed = co_await std::move(removing);
        // Reported, but the pass goes on: the value has already competed.
        if (removed) fail(removed->text);
    }
    if (won && changed) changed();
    // Reached only after a whole fetch has been staged, which is what importIfReady relies on
    // right below.
    if (file_.phase == KeyFile::Phase::fetching) {
        file_.phase = KeyFile::Phase::fetched;
        saveKeys();
    }
    importIfReady();
    auto sending = send();
    const bool sent = co_await std::move(sending);
    if (file_.phase == KeyFile::Phase::seeded) {
        bool left = false;
        // Counts every key marked for upload, including those set aside, so one of them keeps the
        // phase at seeded.
        for (const auto& [target, key] : applier_->ledger().keys) left = left || key.upload;
        if (!left) {
            file_.phase = KeyFile::Phase::done;
            saveKeys();
        }
    }
    co_return sent;
}

Task<bool> KeySync::send() {
    if (!applier_->adopted()) co_return true;  // nothing goes out before the daemon's values are known
    // The names are collected first because the ledger can change while a save is awaited, which
    // could invalidate an iterator into its keys.
    std::vector<std::string> names;
    for (const auto& [target, key] : applier_->ledger().keys) {
        if (!key.upload || !key.winner) continue;
        std::string name = SyncEntry::name(target);
        if (!file_.quarantine.contains(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    bool ok = true;
    for (const std::string& name : names) {
        // A save refused because the record moved on is tried again once that version
        // has competed, a few times at most; the next pass takes up what is left.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Built anew for each attempt, so a retry carries the winner and change tag of that
            // moment.
            auto built = record(name);
            if (!built) break;  // the folder holds the winner, or it is no longer ours to send
            const SyncEntry entry = SyncEntry::read(*built);
            const SyncTarget target = entry.write.target();
            auto saving = FolderCalls::save(folder_, setup_.zone, *built);
            auto saved = co_await std::move(saving);
            if (auto* done = std::get_if<platform::records::CloudRecord>(&saved)) {
                seen_[name] = {*done->tag, kSyncEntryType};
                // Passes the version that was saved, not the current winner's: a local change may
                // have come in during the await, and that one is not in the folder yet.
                applier_->cloud(target, done->tag, entry.version);
                break;
            }
            const auto failure = std::get<Folder::Failure>(std::move(saved));
            // Making the zone uses up an attempt: the first save fails, the zone is made, and the
            // second attempt saves.
            if (failure.kind == FailureKind::zoneNotFound) {
                auto making = FolderCalls::saveZone(folder_, setup_.zone);
                if (auto again = co_await std::move(making)) {
                    auto failing = folderFailed(again->text);
                    ok = !co_await std::move(failing);
                    break;
                }
                continue;
            }
            if (failure.kind == FailureKind::unknownItem) {
                applier_->cloud(target, std::nullopt, std::nullopt);  // removed meanwhile: made afresh
                continue;
            }
            if (failure.kind == FailureKind::changed && failure.server) {
                // The folder's version competes; ours goes again only while it still wins.
                if (stage(*failure.server) && changed) changed();
                if (failure.server->tag) seen_[name] = {*failure.server->tag, failure.server->type};
                continue;
            }
            // Without the folder's version there is nothing to compete with, so the key is left
            // for a later pass and does not count as a failure.
            if (failure.kind == FailureKind::changed) break;
            auto failing = folderFailed(failure.text);
            // Ends the attempts for this name only; the remaining names are still tried, and the
            // pass answers false.
            ok = !co_await std::move(failing);
            break;
        }
    }
    co_return ok;
}

}  // namespace korvel::app
