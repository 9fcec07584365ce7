#include "app/sync/preset_sync.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/runtime/cancel_token.h"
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
    auto read = readLedgerFile(setup.ledger);
    if (auto* reason = std::get_if<std::string>(&read)) {
        if (setup.log) setup.log("korvel: reading the sync ledger (sync is off for this account): " + *reason);
        return nullptr;
    }
    auto sync = std::make_shared<PresetSync>(std::move(setup), std::get<SyncLedger>(std::move(read)));
    sync->passes_.own(sync, [raw = sync.get()] { return raw->pass(); });
    sync->readEngine();
    sync->accountAvailable = sync->folder_.status() == Folder::Status::available;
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
    auto failed = writeLedgerFile(setup_.ledger, applier_->ledger);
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

Task<bool> PresetSync::pass() {
    co_await applier_->retry();
    // What changed here first, against the daemon's list as it is before anything
    // fetched now is taken into it.
    if (!co_await diff()) co_return false;
    const bool available = folder_.status() == Folder::Status::available;
    accountAvailable = available;
    if (!available) {
        saveLedger();
        co_return !fail("the sync folder " + setup_.records.string() + " is not there");
    }
    if (auto failed = folder_.save_zone(setup_.zone)) co_return !fail(failed->text);
    auto fetched = folder_.fetch(setup_.zone, seen_);
    if (auto* failed = std::get_if<Folder::Failure>(&fetched)) co_return !fail(failed->text);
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
    if (!applier_->ledger.fetchedOnce) {
        applier_->ledger.fetchedOnce = true;
        passes_.again();  // compared again once what was fetched is in the daemon's list
    }
    saveLedger();
    const bool sent = co_await send();
    saveLedger();
    co_return sent;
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
            auto saved = folder_.save(setup_.zone, std::move(record));
            if (auto* done = std::get_if<platform::records::CloudRecord>(&saved)) {
                entry->second.system = done->tag;
                seen_[name] = {*done->tag, kPresetType};
                drop(saves_, name);
                break;
            }
            const auto failure = std::get<Folder::Failure>(std::move(saved));
            if (failure.kind == FailureKind::zoneNotFound) {
                if (auto again = folder_.save_zone(setup_.zone)) {
                    ok = !fail(again->text);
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
            ok = !fail(failure.text);  // kept, sent again after the pause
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
        auto failed = folder_.remove(setup_.zone, name, expected);
        if (!failed || failed->kind == FailureKind::zoneNotFound) {
            seen_.erase(name);
            drop(removals_, name);
        } else if (failed->kind != FailureKind::changed) {
            ok = !fail(failed->text);
        }
        // Changed since it was seen: the next fetch brings that version, and the later
        // of it and the deletion wins.
    }
    co_return ok;
}

}  // namespace korvel::app
