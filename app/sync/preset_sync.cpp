#include "app/sync/preset_sync.h"

#include <algorithm>
#include <map>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/runtime/cancel_token.h"
#include "app/sync/folder_thread.h"
#include "app/sync/ledger_files.h"
#include "base/json.h"

namespace korvel::app {

namespace {

using Folder = platform::records::RecordFolder;
using FailureKind = Folder::Failure::Kind;
constexpr std::string_view kPrefix = "preset-";
constexpr const char* kPresetType = "Preset";

}  // namespace

std::optional<std::string> PresetSync::presetId(const std::string& name) {
    if (name.size() <= kPrefix.size() || !name.starts_with(kPrefix)) return std::nullopt;
    return name.substr(kPrefix.size());
}

void PresetSync::put(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

void PresetSync::drop(std::vector<std::string>& list, const std::string& name) { std::erase(list, name); }

std::shared_ptr<PresetSync> PresetSync::start(Setup setup) {
    auto read = LedgerFiles::read(setup.ledger);
    if (auto* reason = std::get_if<std::string>(&read)) {
        if (setup.log) setup.log("korvel: reading the sync ledger (sync is off for this account): " + *reason);
        return nullptr;
    }
    auto sync = std::make_shared<PresetSync>(std::move(setup), std::get<SyncLedger>(std::move(read)));
    sync->passes_.own(sync, [raw = sync.get()] { return raw->pass(); });
    sync->readEngine();
    sync->wake();
    return sync;
}

PresetSync::PresetSync(Setup setup, SyncLedger ledger)
    : setup_(std::move(setup)),
      folder_(setup_.records),
      applier_(std::make_unique<SyncApplier>(std::move(ledger), setup_.client)),
      passes_({setup_.main, setup_.poll, kMaxPause, setup_.log, "preset sync"}) {}

PresetSync::~PresetSync() { stop(); }

void PresetSync::stop() {
    passes_.stop();
    applier_->retired = true;
}

// What the exchange keeps of its own in the ledger's `engine`: the change tags last seen
// and the records that wait to be sent.
std::string PresetSync::engineText() const {
    korvel::json::Value seen = korvel::json::Value::object();
    for (const auto& [name, tagType] : seen_) seen[name] = korvel::json::Value{tagType.first, tagType.second};
    korvel::json::Value out = korvel::json::Value::object();
    out["seen"] = std::move(seen);
    out["saves"] = saves_;
    out["removals"] = removals_;
    return korvel::json::write(out);
}

void PresetSync::readEngine() {
    const auto& engine = applier_->ledger.engine;
    if (!engine) return;
    try {
        const auto value = korvel::json::parse(*engine);
        korvel::json::expect_object(value, "the sync state");
        Folder::Seen seen;
        for (const auto& [name, pair] : korvel::json::need(value, "seen").items()) {
            if (!pair.is_array() || pair.size() != 2) throw korvel::json::Error("invalid seen record `" + name + "`");
            seen[name] = {korvel::json::to_string(pair[0], name), korvel::json::to_string(pair[1], name)};
        }
        std::vector<std::string> saves, removals;
        for (const auto& name : korvel::json::need(value, "saves")) saves.push_back(korvel::json::to_string(name, "saves"));
        for (const auto& name : korvel::json::need(value, "removals"))
            removals.push_back(korvel::json::to_string(name, "removals"));
        seen_ = std::move(seen);
        saves_ = std::move(saves);
        removals_ = std::move(removals);
    } catch (const std::exception& e) {
        // Starting without it fetches everything again, which takes nothing twice.
        if (setup_.log) setup_.log(std::string("korvel: reading the saved sync state (fetching everything): ") + e.what());
    }
}

void PresetSync::saveLedger() {
    applier_->ledger.engine = engineText();
    LedgerFiles::write(setup_.ledger, applier_->ledger, setup_.main->door(),
                       [self = weak_from_this()](std::optional<std::string> failed) {
                           if (auto sync = self.lock()) sync->ledgerSaved(failed);
                       });
}

void PresetSync::ledgerSaved(const std::optional<std::string>& failed) {
    if (failed && !ledgerFailed_ && setup_.log) setup_.log("korvel: saving the sync ledger: " + *failed);
    if (!failed && ledgerFailed_ && setup_.log) setup_.log("korvel: the sync ledger is saved again");
    ledgerFailed_ = failed.has_value();
}

void PresetSync::localChanged() {
    if (passes_.stopped()) return;
    // The store's list may lag behind the daemon (a preset just taken from elsewhere is
    // not in it yet), so it only tells whether to look: the pass compares the daemon's
    // own list.
    if (setup_.current) {
        SyncLedger scratch = applier_->ledger;
        if (scratch.local(setup_.current(), setup_.now()).empty()) return;
    }
    wake();
}

Task<bool> PresetSync::diff() {
    std::vector<Preset> list;
    try {
        list = (co_await setup_.client.revisioned<std::vector<Preset>>("GET", "/presets")).reply;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        co_return !fail(std::string("reading zov's presets: ") + e.what());
    }
    const auto changes = applier_->ledger.local(list, setup_.now());
    for (const auto& change : changes) {
        const std::string name = std::string(kPrefix) + change.id;
        if (change.kind == SyncLedger::Change::Kind::savePreset) {
            put(saves_, name);
            drop(removals_, name);
        } else {
            put(removals_, name);
            drop(saves_, name);
        }
    }
    if (!changes.empty()) saveLedger();
    co_return true;
}

void PresetSync::wake() { passes_.wake(); }

void PresetSync::requeue() {
    seen_.clear();
    for (auto& [id, entry] : applier_->ledger.presets) {
        entry.system.reset();
        put(saves_, std::string(kPrefix) + id);
    }
}

std::string PresetSync::missing() const { return "the sync folder " + setup_.records.string() + " is not there"; }

Task<bool> PresetSync::folderFailed(std::string what) {
    // A folder that went away mid-pass reads as its own absence, said once however many
    // steps it failed.
    auto looking = FolderCalls::available(folder_);
    const bool there = co_await std::move(looking);
    accountAvailable = there;
    const std::string said = there ? std::move(what) : missing();
    co_return fail(said);
}

Task<bool> PresetSync::pass() {
    co_await applier_->retry();
    // What changed here first, against the daemon's list as it is before anything
    // fetched now is taken into it.
    if (!co_await diff()) co_return false;
    auto looking = FolderCalls::available(folder_);
    const bool available = co_await std::move(looking);
    accountAvailable = available;
    if (!available) {
        saveLedger();
        co_return !fail(missing());
    }
    // Only the presets' records: whatever else the zone holds costs this pass nothing.
    auto fetching = FolderCalls::fetch(folder_, setup_.zone, seen_, std::string(kPrefix));
    auto fetched = co_await std::move(fetching);
    if (auto* failed = std::get_if<Folder::Failure>(&fetched); failed && failed->kind == FailureKind::zoneNotFound) {
        requeue();  // a new zone (a new folder, or one emptied): everything here goes out again
        saveLedger();
        passes_.again();
        co_return true;
    }
    if (auto* failed = std::get_if<Folder::Failure>(&fetched)) {
        auto failing = folderFailed(failed->text);
        co_await std::move(failing);
        co_return false;
    }
    auto changes = std::get<Folder::Changes>(std::move(fetched));
    for (const auto& record : changes.records) {
        if (record.type != kPresetType || !record.body || !record.modified || !std::isfinite(*record.modified)) continue;
        const auto id = presetId(record.name);
        if (!id) continue;
        co_await applier_->preset(*id, *record.body, *record.modified, record.tag);
    }
    for (const auto& [name, type] : changes.deletions) {
        if (type != kPresetType) continue;
        if (const auto id = presetId(name)) co_await applier_->remove(*id);
    }
    seen_ = std::move(changes.seen);
    auto keeping = keepConflicts(changes.conflicts);
    if (co_await std::move(keeping)) passes_.again();  // the kept copies go out next
    if (!applier_->ledger.fetchedOnce) {
        applier_->ledger.fetchedOnce = true;
        passes_.again();  // compared again once what was fetched is in the daemon's list
    }
    saveLedger();
    const bool sent = co_await send();
    saveLedger();
    co_return sent;
}

Task<bool> PresetSync::keepConflicts(const std::vector<Folder::ConflictCopy>& found) {
    bool kept = false;
    // The newest copies first: those past a preset's bound are the oldest.
    std::vector<const Folder::ConflictCopy*> copies;
    for (const auto& copy : found) copies.push_back(&copy);
    std::stable_sort(copies.begin(), copies.end(), [](const Folder::ConflictCopy* a, const Folder::ConflictCopy* b) {
        return a->record.modified.value_or(0) > b->record.modified.value_or(0);
    });
    // Room for copies of each preset: the bound less the copies kept before.
    std::map<std::string, std::size_t> room;
    const auto roomOf = [&](const std::string& id) -> std::size_t& {
        auto [at, fresh] = room.try_emplace(id, kMostConflictCopies);
        if (fresh) {
            const std::string kin = id.substr(0, 60) + "-conflict-";
            for (const auto& [held, entry] : applier_->ledger.presets)
                if (held.starts_with(kin) && at->second > 0) --at->second;
        }
        return at->second;
    };
    std::map<std::string, std::size_t> dropped;  // by the preset's name
    for (const Folder::ConflictCopy* at : copies) {
        const Folder::ConflictCopy& copy = *at;
        const auto id = presetId(copy.record.name);
        if (copy.record.type != kPresetType || !id || !copy.record.body) continue;
        std::optional<Preset> theirs;
        try {
            theirs = json::decode<Preset>(*copy.record.body);
        } catch (const std::exception&) {
            continue;  // left where it is: nothing of it is lost
        }
        // The copy's version beside the record's, unless it is the same preset.
        const auto entry = applier_->ledger.presets.find(*id);
        std::optional<Preset> ours;
        if (entry != applier_->ledger.presets.end()) try {
                ours = json::decode<Preset>(entry->second.json);
            } catch (const std::exception&) {
            }
        // The same preset as ours, or as a copy kept before (the same copy met again).
        const bool same = (ours && ours->name == theirs->name && ours->bands == theirs->bands && ours->global == theirs->global) ||
                          applier_->ledger.presets.contains(conflictId(*id, *copy.record.body));
        // Past the preset's bound the copy is dropped, and the user told once.
        const bool drop = !same && roomOf(*id) == 0;
        // One computer takes care of the copy, and tells its user.
        auto claiming = FolderCalls::claimCopy(folder_, setup_.zone, copy.file);
        const auto claimed = co_await std::move(claiming);
        if (!claimed) continue;
        if (drop) ++dropped[theirs->name];
        if (!same && !drop) {
            theirs->id = conflictId(*id, *copy.record.body);
            theirs->builtin = false;
            const std::string name = theirs->name;
            theirs->name = name + " (conflicted copy)";
            auto keeping = applier_->keep(*theirs);
            if (!co_await std::move(keeping)) {
                fail("keeping the conflicted copy of the preset " + name + " failed");
                // Back where it was, for the next pass: nothing of it is lost.
                auto releasing = FolderCalls::releaseCopy(folder_, setup_.zone, *claimed, copy.file);
                if (auto back = co_await std::move(releasing)) fail(back->text);
                continue;
            }
            kept = true;
            --roomOf(*id);
            if (told_.insert(copy.file).second && setup_.conflict) setup_.conflict(name);
        }
        auto removing = FolderCalls::removeCopy(folder_, setup_.zone, *claimed);
        auto removed = co_await std::move(removing);
        if (removed) fail(removed->text);
    }
    for (const auto& [name, count] : dropped) {
        if (setup_.log)
            setup_.log("korvel: dropped " + std::to_string(count) + " older conflicted copies of the preset " + name + ", past the " +
            std::to_string(kMostConflictCopies) + " kept");
        if (setup_.conflictsDropped) setup_.conflictsDropped(name);
    }
    co_return kept;
}

// The same on every computer that meets the copy, so that two of them keeping it at once
// make one preset.
std::string PresetSync::conflictId(const std::string& id, const std::string& body) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : body) hash = (hash ^ c) * 1099511628211ull;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string suffix;
    for (int i = 0; i < 12; ++i, hash >>= 4) suffix += kHex[hash & 0xF];
    return id.substr(0, 60) + "-conflict-" + suffix;
}

Task<bool> PresetSync::send() {
    bool ok = true;
    auto& ledger = applier_->ledger;
    for (const std::string& name : std::vector<std::string>(saves_)) {
        const auto id = presetId(name);
        // Tried again at once after a failure that only needs another try, a few times.
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto entry = id ? ledger.presets.find(*id) : ledger.presets.end();
            if (entry == ledger.presets.end()) {
                drop(saves_, name);  // gone since: nothing to send
                break;
            }
            platform::records::CloudRecord record{name, kPresetType, entry->second.json, entry->second.modified,
                                                  entry->second.system};
            auto saving = FolderCalls::save(folder_, setup_.zone, std::move(record));
            auto saved = co_await std::move(saving);
            // The ledger may have moved while the folder was written.
            entry = ledger.presets.find(*id);
            if (entry == ledger.presets.end()) {
                drop(saves_, name);
                break;
            }
            if (auto* done = std::get_if<platform::records::CloudRecord>(&saved)) {
                entry->second.system = done->tag;
                seen_[name] = {*done->tag, kPresetType};
                drop(saves_, name);
                break;
            }
            const auto failure = std::get<Folder::Failure>(std::move(saved));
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
                entry->second.system.reset();  // removed elsewhere meanwhile: made afresh
                continue;
            }
            if (failure.kind == FailureKind::changed && failure.server) {
                const auto& server = *failure.server;
                const double serverTime = server.modified.value_or(-std::numeric_limits<double>::infinity());
                if (ledger.isNewer(serverTime, *id)) {
                    // The other computer's version is the later one: it is taken here.
                    drop(saves_, name);
                    co_await applier_->preset(*id, server.body.value_or(std::string()), serverTime, server.tag);
                    break;
                }
                entry->second.system = server.tag;  // ours is the later: it replaces theirs
                continue;
            }
            if (failure.kind == FailureKind::changed) {
                drop(saves_, name);
                break;
            }
            auto failing = folderFailed(failure.text);
            ok = !co_await std::move(failing);  // kept, sent again after the pause
            break;
        }
    }
    for (const std::string& name : std::vector<std::string>(removals_)) {
        const auto id = presetId(name);
        // Made again here or brought back from elsewhere since: the removal is off.
        if (!id || ledger.presets.contains(*id) || !ledger.deleted || !ledger.deleted->contains(*id)) {
            drop(removals_, name);
            continue;
        }
        auto known = seen_.find(name);
        // Only the version last seen is removed; a file never seen is not removed.
        const std::string expected = known != seen_.end() ? known->second.first : std::string();
        auto removing = FolderCalls::remove(folder_, setup_.zone, name, expected);
        auto failed = co_await std::move(removing);
        if (!failed || failed->kind == FailureKind::zoneNotFound) {
            seen_.erase(name);
            drop(removals_, name);
        } else if (failed->kind != FailureKind::changed) {
            auto failing = folderFailed(failed->text);
            ok = !co_await std::move(failing);
        }
        // Changed since it was seen: the next fetch brings that version, and the later
        // of it and the deletion wins.
    }
    co_return ok;
}

}  // namespace korvel::app
