/*
 * Compares the daemon's preset list with the ledger's entries to find what must be sent, and turns
 * the whole ledger into JSON text and back. A changed preset gets a new entry and a vanished one
 * becomes a tombstone, so the next comparison starts from the updated state. Fetched records go
 * the other way: `isNewer` weighs their time against entry and tombstone, and `applied` stores
 * them so that they don't come back as local changes. Reading helpers throw on malformed input,
 * and `readLedgerText` turns what they throw into a reason string. Absent and empty are kept apart
 * throughout: `waiting` and `deleted` go absent once they empty.
 */
#include "app/sync/preset_ledger.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "app/json/coding.h"
#include "app/sync/base64_member.h"
#include "app/sync/ledger_members.h"
#include "base/json.h"
#include "base/whole_file.h"

namespace korvel::app {

namespace {

using Value = korvel::json::Value;

// Only a missing key gives nullopt; a value that is there goes to `unbase64`, so a malformed one
// isn't taken for an absent one.
std::optional<std::string> optionalBytes(const Value& object, std::string_view key) {
    const Value* v = korvel::json::find(object, key);
    if (!v) return std::nullopt;
    return unbase64(*v, key);
}

std::optional<double> optionalTime(const Value& object, std::string_view key) {
    const Value* v = korvel::json::find(object, key);
    if (!v) return std::nullopt;
    return korvel::json::to_f64(*v, key);
}

// Both the writer and the reader of waiting writes take the key from here, so the two stay in
// step.
const char* targetName(SyncLedger::Pending::Kind kind) {
    return kind == SyncLedger::Pending::Kind::preset ? "preset" : "deletion";
}

// A deletion of id "a1" with tombstone 50 becomes {"target": {"deletion": {"_0": "a1"}},
// "tombstone": 50}. Fields without a value get no key, which `readPending` reads back as nullopt.
Value pendingValue(const SyncLedger::Pending& p) {
    Value target = Value::object();
    target[targetName(p.kind)] = Value{{"_0", p.id}};
    Value out = Value::object();
    out["target"] = std::move(target);
    if (p.json) out["json"] = base64(*p.json);
    if (p.modified) out["modified"] = *p.modified;
    if (p.system) out["system"] = base64(*p.system);
    if (p.tombstone) out["tombstone"] = *p.tombstone;
    return out;
}

SyncLedger::Pending readPending(const Value& value) {
    korvel::json::expect_object(value, "a waiting write");
    const Value& target = korvel::json::need(value, "target");
    korvel::json::expect_object(target, "a target");
    SyncLedger::Pending p;
    std::size_t known = 0;
    // Tries both kinds rather than stopping at the first hit, so that a target naming both is
    // noticed below.
    for (auto kind : {SyncLedger::Pending::Kind::preset, SyncLedger::Pending::Kind::deletion})
        if (const Value* payload = korvel::json::find(target, targetName(kind))) {
            ++known;
            p.kind = kind;
            korvel::json::expect_object(*payload, "a target's id");
            p.id = korvel::json::to_string(korvel::json::need(*payload, "_0"), "_0");
        }
    // Both tests are needed: {"preset", "other"} has one known key but size 2, while {"other"} has
    // size 1 but no known key. Either one is refused.
    if (known != 1 || target.size() != 1) throw korvel::json::Error("Invalid number of keys found, expected one.");
    p.json = optionalBytes(value, "json");
    p.modified = optionalTime(value, "modified");
    p.system = optionalBytes(value, "system");
    p.tombstone = optionalTime(value, "tombstone");
    return p;
}

}  // namespace

std::string SyncLedger::json(const Preset& preset) {
    try {
        Value value = app::json::write(preset);
        // `comparisonKey` results are compared as plain text, so key order must not make two equal
        // presets differ.
        korvel::json::sort_keys(value);
        return korvel::json::write(value);
    } catch (const std::exception&) {
        return {};
    }
}

// With automatic preamp on, copies whose global gains are -3 and -5 both give a key with 0, so
// `local` sees no change between them. The entry's `json` still carries the real gain.
std::string SyncLedger::comparisonKey(const Preset& preset) {
    Preset copy = preset;
    if (copy.autoPreamp) copy.global = 0.0;
    return json(copy);
}

void SyncLedger::removeTombstone(const std::string& id) {
    if (!deleted) return;
    deleted->erase(id);
    // An empty map would compare unequal to an absent one and would be written to the file as an
    // empty "deleted".
    if (deleted->empty()) deleted.reset();
}

void SyncLedger::settle(Pending::Kind kind, const std::string& id) {
    if (!waiting) return;
    std::erase_if(*waiting, [&](const Pending& p) { return p.kind == kind && p.id == id; });
    if (waiting->empty()) waiting.reset();
}

std::vector<SyncLedger::Change> SyncLedger::local(const std::vector<Preset>& list, double now) {
    std::vector<Change> changes;
    // Without this return, the deletion pass below would find no ids and turn every known preset
    // into a tombstone.
    if (list.empty()) return changes;
    std::set<std::string> ids;
    for (const Preset& p : list) {
        if (p.builtin) continue;
        ids.insert(p.id);
        const std::string key = comparisonKey(p);
        // Looked up through a const view, since an unchanged preset needs no mutable access to the
        // map.
        auto known = std::as_const(presets).find(p.id);
        if (known != presets.end() && known->second.key == key) continue;
        // Built before the assignment below overwrites the old entry, because the old change tag
        // must survive: `PresetSync::send` passes it along with the record. A preset not known
        // before has no tag.
        Entry entry{json(p), key, now, known != presets.end() ? known->second.system : std::nullopt};
        presets[p.id] = std::move(entry);
        removeTombstone(p.id);
        changes.push_back({Change::Kind::savePreset, p.id});
    }
    // Ids are gathered first because erasing from the map while walking it would invalidate the
    // loop's iterator.
    std::vector<std::string> gone;
    for (const auto& [id, entry] : presets)
        if (!ids.contains(id)) gone.push_back(id);  // the map's order: ascending
    for (const std::string& id : gone) {
        presets.erase(id);
        if (!deleted) deleted.emplace();
        (*deleted)[id] = now;
        // A waiting write of this preset must not outlive it. Waiting deletions of the same id
        // stay, as the kind has to match too.
        settle(Pending::Kind::preset, id);
        changes.push_back({Change::Kind::deletePreset, id});
    }
    return changes;
}

// The time must be strictly later than both. With an entry at 100 and a tombstone at 120, 110
// passes the first test but fails the second, and 120 fails as a tie; 121 is newer. The negated
// comparisons also turn down NaN when there is something to compare with. An id with neither entry
// nor tombstone accepts any time.
bool SyncLedger::isNewer(double modified, const std::string& id) const {
    auto entry = presets.find(id);
    if (entry != presets.end() && !(modified > entry->second.modified)) return false;
    if (deleted) {
        auto tomb = deleted->find(id);
        if (tomb != deleted->end() && !(modified > tomb->second)) return false;
    }
    return true;
}

// Stores the record's own time, not the present one, and doesn't ask `isNewer` itself. Since the
// key is made just as `local` makes it, the same preset in the daemon's next list counts as
// unchanged. The tag is replaced even when the new one is absent.
void SyncLedger::applied(const Preset& preset, double modified, std::optional<std::string> system) {
    presets[preset.id] = Entry{json(preset), comparisonKey(preset), modified, std::move(system)};
    removeTombstone(preset.id);
}

korvel::json::Value ledgerEntryValue(const SyncLedger::Entry& e) {
    Value entry{{"json", base64(e.json)}, {"key", base64(e.key)}, {"modified", e.modified}};
    if (e.system) entry["system"] = base64(*e.system);
    return entry;
}

// `json`, `key` and `modified` are required, and a missing one fails the read; only the tag may be
// absent.
SyncLedger::Entry readLedgerEntry(const korvel::json::Value& e) {
    korvel::json::expect_object(e, "a preset's entry");
    SyncLedger::Entry entry;
    entry.json = unbase64(korvel::json::need(e, "json"), "json");
    entry.key = unbase64(korvel::json::need(e, "key"), "key");
    entry.modified = korvel::json::to_f64(korvel::json::need(e, "modified"), "modified");
    entry.system = optionalBytes(e, "system");
    return entry;
}

korvel::json::Value ledgerWaitingValue(const std::vector<SyncLedger::Pending>& list) {
    Value waiting = Value::array();
    for (const auto& p : list) waiting.push_back(pendingValue(p));
    return waiting;
}

// One bad element fails the whole list. An empty list in the file reads as absent, which keeps the
// rule that `waiting` is never empty.
std::optional<std::vector<SyncLedger::Pending>> readLedgerWaiting(const korvel::json::Value& waiting) {
    if (!waiting.is_array()) throw korvel::json::Error("invalid type for `waiting`, expected a list");
    std::vector<SyncLedger::Pending> list;
    for (const Value& p : waiting) list.push_back(readPending(p));
    if (list.empty()) return std::nullopt;
    return list;
}

korvel::json::Value ledgerDeletedValue(const std::map<std::string, double>& tombs) {
    Value deleted = Value::object();
    for (const auto& [id, at] : tombs) deleted[id] = at;
    return deleted;
}

std::optional<std::map<std::string, double>> readLedgerDeleted(const korvel::json::Value& deleted) {
    korvel::json::expect_object(deleted, "the tombstones");
    std::map<std::string, double> tombs;
    for (const auto& [id, at] : deleted.items()) tombs[id] = korvel::json::to_f64(at, id);
    // Same rule as for `waiting`: an empty object reads as no tombstones at all.
    if (tombs.empty()) return std::nullopt;
    return tombs;
}

korvel::json::Value ledgerRecordsValue(const TouchedMap<std::string>& records) {
    Value out = Value::object();
    for (const auto& [name, text] : records) out[name] = text;
    return out;
}

// A null text is kept as nullopt instead of being refused here, leaving its meaning to the caller;
// `readLedgerText` treats it as an error.
std::map<std::string, std::optional<std::string>> readLedgerRecords(const korvel::json::Value& records) {
    korvel::json::expect_object(records, "the engine's records");
    std::map<std::string, std::optional<std::string>> out;
    for (const auto& [name, text] : records.items())
        out[name] = text.is_null() ? std::nullopt : std::optional(korvel::json::to_string(text, name));
    return out;
}

std::string ledgerText(const SyncLedger& ledger) {
    Value out = Value::object();
    Value presets = Value::object();
    for (const auto& [id, e] : ledger.presets) presets[id] = ledgerEntryValue(e);
    out["presets"] = std::move(presets);
    out["fetchedOnce"] = ledger.fetchedOnce;
    if (ledger.engine) out["engine"] = base64(*ledger.engine);
    if (!ledger.records.empty()) out["engineRecords"] = ledgerRecordsValue(ledger.records);
    if (ledger.waiting) out["waiting"] = ledgerWaitingValue(*ledger.waiting);
    if (ledger.deleted) out["deleted"] = ledgerDeletedValue(*ledger.deleted);
    return korvel::json::write(out);
}

// The string alternative means failure. The ledger is filled as a local and returned only after
// all members have read, so a failure halfway gives the reason and no partial ledger.
std::variant<SyncLedger, std::string> readLedgerText(const std::string& text) {
    try {
        const Value value = korvel::json::parse(text);
        korvel::json::expect_object(value, "a sync ledger");
        SyncLedger ledger;
        const Value& presets = korvel::json::need(value, "presets");
        korvel::json::expect_object(presets, "the presets");
        for (const auto& [id, e] : presets.items()) ledger.presets[id] = readLedgerEntry(e);
        ledger.fetchedOnce = korvel::json::to_bool(korvel::json::need(value, "fetchedOnce"), "fetchedOnce");
        ledger.engine = optionalBytes(value, "engine");
        if (const Value* records = korvel::json::find(value, "engineRecords"))
            for (auto& [name, text] : readLedgerRecords(*records)) {
                if (!text) throw korvel::json::Error("invalid record `" + name + "` of the engine");
                ledger.records[name] = std::move(*text);
            }
        if (const Value* waiting = korvel::json::find(value, "waiting")) ledger.waiting = readLedgerWaiting(*waiting);
        if (const Value* deleted = korvel::json::find(value, "deleted")) ledger.deleted = readLedgerDeleted(*deleted);
        return ledger;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::variant<SyncLedger, std::string> readLedgerFile(const std::filesystem::path& path) {
    std::error_code error;
    // Looks at the path itself without following a symbolic link, so a link is refused below as
    // not a plain file, even when it points to one.
    const auto status = std::filesystem::symlink_status(path, error);
    // Must come before the general error test, since a missing file may set `error` as well.
    // Absence is the only case answered with a new ledger.
    if (error == std::errc::no_such_file_or_directory || status.type() == std::filesystem::file_type::not_found)
        return SyncLedger{};
    if (error) return error.message();
    if (status.type() != std::filesystem::file_type::regular) return std::string("not a plain file");
    const auto size = std::filesystem::file_size(path, error);
    if (error) return error.message();
    // Checked before reading, so an oversized file is not loaded into memory. The limit is 16 <<
    // 20 = 16777216 bytes, and a file of exactly that size still passes.
    if (size > kMaxLedgerFile) return std::string("the file is larger than ") + std::to_string(kMaxLedgerFile) + " bytes";
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string("it cannot be opened");
    std::ostringstream text;
    text << in.rdbuf();
    return readLedgerText(text.str());
}

std::optional<std::string> writeLedgerFile(const std::filesystem::path& path, const SyncLedger& ledger) {
    std::error_code error;
    // Makes the missing parent directories on a first save; directories already there are not an
    // error.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return error.message();
    if (auto failed = write_whole_file(path, ledgerText(ledger))) return failed->text();
    return std::nullopt;
}

}  // namespace korvel::app
