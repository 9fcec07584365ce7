// A file-sync service's conflict copies of record files: a preset's copy is kept as a
// preset of its own ("<name> (conflicted copy)") beside the record's version and the user
// is told once; at most `kMostConflictCopies` of one preset are kept, the newest, and older
// ones are dropped with one notice. A key's copy competes for its key like any version.
// One computer takes care of each copy (it claims it), and the copy then leaves the folder.
#include <algorithm>
#include <map>

#include "app/sync/ledger_coordinator.h"
#include "app/sync/sync_entry.h"
#include "base/json.h"

namespace korvel::app {

using ConflictCopy = platform::records::RecordFolder::ConflictCopy;

Task<bool> LedgerCoordinator::copies(std::vector<ConflictCopy> found, CopyDesk desk) {
    auto self = shared_from_this();
    Applying applying(*this);
    bool kept = false, won = false;
    // The newest copies first: those past a preset's bound are the oldest.
    std::stable_sort(found.begin(), found.end(), [](const ConflictCopy& a, const ConflictCopy& b) {
        return a.record.modified.value_or(0) > b.record.modified.value_or(0);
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
    for (const ConflictCopy& copy : found) {
        if (retired_) co_return kept;
        if (copy.record.type == kSyncEntryType) {
            std::optional<SyncEntry> entry;
            try {
                entry = SyncEntry::read(copy.record);
            } catch (const std::exception&) {
                continue;  // left where it is
            }
            auto claiming = desk.claim(copy.file);
            const auto claimed = co_await std::move(claiming);
            if (!claimed || retired_) continue;
            if (keys_->remote(entry->write, entry->version)) won = true;
            auto removing = desk.remove(*claimed);
            co_await std::move(removing);
            continue;
        }
        const auto id = presetId(copy.record.name);
        if (copy.record.type != "Preset" || !id || !copy.record.body) continue;
        std::optional<Preset> theirs;
        try {
            theirs = json::decode<Preset>(*copy.record.body);
        } catch (const std::exception&) {
            continue;  // left where it is: nothing of it is lost
        }
        const auto entry = applier_->ledger.presets.find(*id);
        std::optional<Preset> ours;
        if (entry != applier_->ledger.presets.end()) try {
                ours = json::decode<Preset>(entry->second.json);
            } catch (const std::exception&) {
            }
        // The same preset as ours, or as a copy kept before (the same copy met again).
        const bool same = (ours && ours->name == theirs->name && ours->bands == theirs->bands && ours->global == theirs->global) ||
                          applier_->ledger.presets.contains(conflictId(*id, *copy.record.body));
        const bool drop = !same && roomOf(*id) == 0;
        auto claiming = desk.claim(copy.file);
        const auto claimed = co_await std::move(claiming);
        if (!claimed || retired_) continue;
        if (drop) ++dropped[theirs->name];
        if (!same && !drop) {
            theirs->id = conflictId(*id, *copy.record.body);
            theirs->builtin = false;
            const std::string name = theirs->name;
            theirs->name = name + " (conflicted copy)";
            SyncApplier* applier = applier_.get();
            auto keeping = applier->keep(*theirs);
            if (!co_await std::move(keeping)) {
                // Back where it was, for the next fetch: nothing of it is lost.
                auto releasing = desk.release(*claimed, copy.file);
                co_await std::move(releasing);
                continue;
            }
            kept = true;
            --roomOf(*id);
            if (told_.insert(copy.file).second && setup_.conflict) setup_.conflict(name);
        }
        auto removing = desk.remove(*claimed);
        co_await std::move(removing);
    }
    for (const auto& [name, count] : dropped) {
        if (setup_.log)
            setup_.log("korvel: dropped " + std::to_string(count) + " older conflicted copies of the preset " + name + ", past the " +
                       std::to_string(kMostConflictCopies) + " kept");
        if (setup_.conflictsDropped) setup_.conflictsDropped(name);
    }
    if (won && changed) changed();
    co_return kept;
}

}  // namespace korvel::app
