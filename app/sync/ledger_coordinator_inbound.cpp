// The coordinator's inbound side: fetched records and deletions, the end of a fetch with
// its phase steps, the seed import of the daemon's assignments, sent and failed saves, the
// requeue after the first full fetch, and a file-sync service's conflict copies.
#include "app/sync/ledger_coordinator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/sync/sync_entry.h"
#include "base/json.h"

namespace korvel::app {

namespace {

constexpr const char* kPresetType = "Preset";
constexpr std::size_t kPrefixLength = 7;  // "preset-"

// Cuts by length alone and doesn't compare the prefix: "preset-ab" gives "ab", while "preset-" or
// anything shorter gives an empty string, which `fetched` and `apply` take as no id and skip.
std::string idOf(const std::string& name) { return name.size() > kPrefixLength ? name.substr(kPrefixLength) : std::string(); }

}  // namespace

Task<void> LedgerCoordinator::fetched(std::vector<SyncRecord> records, std::vector<std::pair<std::string, std::string>> deletions) {
    auto self = shared_from_this();  // alive while the daemon answers
    Applying applying(*this);
    bool presetsChanged = false, keysChanged = false;
    for (const SyncRecord& record : records) {
        // Looked at again for each record, because applying a preset suspends and the coordinator
        // may retire meanwhile.
        if (retired_) co_return;
        if (record.type == kSyncEntryType) {
            if (stage(record)) keysChanged = true;
        } else if (record.type == kPresetType) {
            // Noted before the body is checked, so a record that can't be applied still counts as
            // present in the folder when `requeue` compares times.
            if (fromScratch && record.modified) seen_[record.name] = *record.modified;
            // A time that is NaN or infinite would upset the comparisons that decide which version
            // is later, so such a record is not applied.
            if (record.body && record.modified && std::isfinite(*record.modified) && !idOf(record.name).empty()) {
                // Read afresh for each record, since a start over can replace `applier_` while an
                // earlier one is awaited.
                SyncApplier* applier = applier_.get();
                if (co_await applier->preset(idOf(record.name), *record.body, *record.modified, record.tag)) presetsChanged = true;
            }
        }
    }
    for (const auto& [name, type] : deletions) {
        if (retired_) co_return;
        if (type != kPresetType || idOf(name).empty()) continue;
        SyncApplier* applier = applier_.get();
        if (co_await applier->remove(idOf(name))) presetsChanged = true;
    }
    if (retired_) co_return;
    if (presetsChanged) {
        keys_->wakePending = true;
        keys_->retry();
        if (woke) woke();
    } else if (keysChanged) {
        if (woke) woke();
    }
    uploads();
    save();
}

// Returns true only when the fetched version became its key's winner. A record that can't be read,
// or that contradicts the winner, is set aside in the key file and leaves the key ledger as it
// was.
bool LedgerCoordinator::stage(const SyncRecord& record) {
    SyncEntry entry;
    try {
        entry = SyncEntry::read(record);
    } catch (const std::exception&) {
        if (file_.setAside(record.name, {KeyFile::Quarantined::Reason::invalid, record.body})) saveKeys();
        return false;
    }
    const SyncTarget target = entry.write.target();
    const KeyLedger::Key key = keys_->ledger().key(target);
    // A version stands for one write. The same version with a different write leaves nothing to
    // order the two by, so the winner held here stays.
    if (key.winner && key.winner->version == entry.version && !(key.winner->write == entry.write)) {
        if (file_.setAside(record.name, {KeyFile::Quarantined::Reason::conflicting, record.body})) saveKeys();
        return false;
    }
    const bool won = keys_->remote(entry.write, entry.version);
    // Recorded even when the fetched version lost: the ledger then knows the tag and version the
    // folder holds, which the upload of our winner has to replace.
    keys_->cloud(target, record.tag, entry.version);
    return won;
}

Task<bool> LedgerCoordinator::apply(const SyncRecord& record) {
    if (!record.body || !record.modified || idOf(record.name).empty()) co_return false;
    SyncApplier* applier = applier_.get();
    co_return co_await applier->preset(idOf(record.name), *record.body, *record.modified, record.tag);
}

void LedgerCoordinator::fetchEnded(bool succeeded) {
    if (retired_) return;
    // The mark is cleared whatever the outcome, so that an error in this fetch doesn't spoil the
    // next. A failed or cut fetch changes neither `fetchedOnce` nor the phase, and a later
    // complete one takes these steps.
    const bool cut = incomplete;
    incomplete = false;
    if (!succeeded || cut) return;
    if (!applier_->ledger.fetchedOnce) {
        applier_->ledger.fetchedOnce = true;
        localChanged();
    }
    // The phase moves on before `importIfReady`, which does nothing in any other phase. With no
    // daemon snapshot yet it stays at fetched, and a later call does the import.
    if (file_.phase == KeyFile::Phase::fetching && fromScratch) {
        file_.phase = KeyFile::Phase::fetched;
        requeue();
        importIfReady();
    }
    save();
}

void LedgerCoordinator::importIfReady() {
    if (retired_ || file_.phase != KeyFile::Phase::fetched || !keys_->adopted()) return;
    const SyncSnapshot snapshot = *keys_->adopted();
    batching_ = true;
    keys_->held = true;
    if (snapshot.assignmentsAvailable) {
        for (ContextScope scope : allContextScopes) {
            auto at = snapshot.assignments.find(syncScopeName(scope));
            if (at == snapshot.assignments.end()) continue;
            for (const auto& [key, assignment] : at->second) {  // keys ascending
                if (!assignment.preset || key.empty()) continue;
                // Seeds fill gaps only: a key that already has a winner, fetched or chosen here,
                // keeps it.
                if (keys_->ledger().key(SyncTarget::assignment(scope, key)).winner) continue;
                // A seed: beaten by any choice made on any computer; `win` marks it for upload.
                keys_->win({KeyWrite::assign(scope, key, *assignment.preset), {true, kSeedTime, file_.writer, 0},
                            KeyLedger::Origin::local});
            }
        }
    }
    // Set even when there was nothing to import, so the import runs once per key file. The save
    // below carries the seeds and the new phase together.
    file_.phase = KeyFile::Phase::seeded;
    batching_ = false;
    save();
    refreshView();
}

// Settles the saved records first, then the failed ones, so the phase check at the end sees the
// outcome of both.
Task<void> LedgerCoordinator::sent(std::vector<SyncRecord> saved, std::vector<FailedSave> failed) {
    auto self = shared_from_this();
    Applying applying(*this);
    for (const SyncRecord& record : saved) {
        if (retired_) co_return;
        if (record.type == kSyncEntryType) {
            std::optional<SyncEntry> entry;
            try {
                entry = SyncEntry::read(record);
            } catch (const std::exception&) {
                continue;
            }
            const SyncTarget target = entry->write.target();
            keys_->cloud(target, record.tag, entry->version);
            // A newer choice won while this one was on its way: it goes out too.
            if (auto at = keys_->ledger().keys.find(target); at != keys_->ledger().keys.end() && at->second.upload)
                queueSave(record.name);
        } else {
            keep(record.tag, record.name);
        }
    }
    for (FailedSave& f : failed) {
        if (retired_) co_return;
        if (f.record.type == kSyncEntryType)
            retryEntry(f.record, f.failure);
        else
            co_await retry(std::move(f.record), std::move(f.failure));
    }
    if (retired_) co_return;
    // One key still waiting for upload holds the phase at seeded: if three seeds go out and one
    // fails with `other`, a later call has to finish. With no keys at all the test passes at once.
    if (file_.phase == KeyFile::Phase::seeded &&
        std::none_of(keys_->ledger().keys.begin(), keys_->ledger().keys.end(), [](const auto& k) { return k.second.upload; }))
        file_.phase = KeyFile::Phase::done;
    save();
}

void LedgerCoordinator::keep(const std::optional<std::string>& system, const std::string& name) {
    // A save without a tag leaves the earlier one in place, and a preset deleted while its save
    // was on its way is not brought back.
    if (!system) return;
    auto at = applier_->ledger.presets.find(idOf(name));
    if (at != applier_->ledger.presets.end()) at->second.system = system;
}

// Cases that end in `break` go on to the requeue check below; those that return leave the key
// waiting in the ledger without queueing it here.
void LedgerCoordinator::retryEntry(const SyncRecord& record, const SyncSaveFailure& failure) {
    using Kind = SyncSaveFailure::Kind;
    switch (failure.kind) {
        case Kind::changed:
            if (!failure.server) return;
            // Taking in the server's version comes before the requeue check, which then reads the
            // ledger as `stage` left it.
            if (stage(*failure.server) && changed) changed();
            break;
        case Kind::zoneNotFound:
            if (engine) engine->saveZone();
            break;
        case Kind::unknownItem:
            try {
                // The folder no longer has the record, so its tag and version are forgotten and
                // the next save doesn't build on them.
                keys_->cloud(SyncEntry::read(record).write.target(), std::nullopt, std::nullopt);
            } catch (const std::exception&) {
                return;
            }
            break;
        case Kind::other:
            return;
    }
    // The requeue check: sent again while its key still waits and it is not set aside.
    std::optional<SyncEntry> entry;
    try {
        entry = SyncEntry::read(record);
    } catch (const std::exception&) {
        return;
    }
    auto at = keys_->ledger().keys.find(entry->write.target());
    // The quarantine test matters after `stage` above, which may just have set this very record
    // aside; queueing it again would send a write that is in dispute.
    if (at != keys_->ledger().keys.end() && at->second.upload && !file_.quarantine.contains(record.name)) queueSave(record.name);
}

// Settles one failed preset save by the later time. With ours at 100, a server version at 120 is
// applied here, while one at 100 or 90 loses and ours is queued again.
Task<void> LedgerCoordinator::retry(SyncRecord record, SyncSaveFailure failure) {
    using Kind = SyncSaveFailure::Kind;
    const std::string id = idOf(record.name);
    auto& presets = applier_->ledger.presets;
    switch (failure.kind) {
        case Kind::zoneNotFound:
            if (engine) engine->saveZone();
            queueSave(record.name);
            co_return;
        case Kind::unknownItem:
            if (auto at = presets.find(id); at != presets.end()) at->second.system.reset();
            queueSave(record.name);
            co_return;
        case Kind::other:
            co_return;
        case Kind::changed:
            break;
    }
    if (!failure.server) co_return;
    const SyncRecord& server = *failure.server;
    // A server record without a time counts as older than any entry with a finite time, so ours
    // replaces it.
    const double serverTime = server.modified.value_or(-std::numeric_limits<double>::infinity());
    const auto entry = presets.find(id);
    if (entry == presets.end() || serverTime > entry->second.modified) {
        // `presets` and `entry` must not be used past this wait, since the ledger may change or be
        // replaced during it.
        co_await apply(server);  // the other computer's version is the later one
        co_return;
    }
    // The server's tag is taken over before queueing, so the next save builds on the record that
    // is there now; with the old tag it would meet the same conflict again.
    keep(server.tag, record.name);  // ours is the later: it replaces theirs
    queueSave(record.name);
}

// Compares the ledger with what the first full fetch saw. A preset goes out when the folder lacks
// it or holds an older time: seen at 50 and ours at 80 is saved, equal times are not.
void LedgerCoordinator::requeue() {
    std::vector<std::string> saves, deletions;
    for (const auto& [id, entry] : applier_->ledger.presets) {  // ids ascending
        const std::string name = "preset-" + id;
        auto at = seen_.find(name);
        if (at == seen_.end() || at->second < entry.modified) saves.push_back(name);
    }
    if (applier_->ledger.deleted)
        for (const auto& [id, when] : *applier_->ledger.deleted) {
            const std::string name = "preset-" + id;
            auto at = seen_.find(name);
            // A deletion goes out only for a record that was seen, and wins a tie: deleted at 80
            // and seen at 80 is removed, deleted at 70 and seen at 80 stays.
            if (at != seen_.end() && !(when < at->second)) deletions.push_back(name);
        }
    if (engine && !saves.empty()) engine->save(saves);
    if (engine && !deletions.empty()) engine->remove(deletions);
    seen_.clear();
}

void LedgerCoordinator::zoneLost() {
    std::vector<std::string> saves;
    for (auto& [id, entry] : applier_->ledger.presets.changeAll()) {
        // The tag belongs to a record that went with the zone, so it is dropped before the preset
        // is queued as new.
        entry.system.reset();
        saves.push_back("preset-" + id);
    }
    if (engine) {
        // The zone is asked for before the records that are to go into it.
        engine->saveZone();
        if (!saves.empty()) engine->save(saves);
    }
    save();
}

// The same on every computer that meets the copy, so that two of them keeping it at once
// make one preset.
std::string LedgerCoordinator::conflictId(const std::string& id, const std::string& body) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : body) hash = (hash ^ c) * 1099511628211ull;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string suffix;
    // Takes the low 48 bits, lowest digit first: a hash ending in 1a3 starts the suffix with
    // "3a1".
    for (int i = 0; i < 12; ++i, hash >>= 4) suffix += kHex[hash & 0xF];
    // `copies` counts the copies already kept by this same 60-character cut and "-conflict-", so
    // the two must change together or the bound on copies stops holding.
    return id.substr(0, 60) + "-conflict-" + suffix;
}

}  // namespace korvel::app
