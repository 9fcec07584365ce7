#pragma once
// What this computer knows to be synced of the user's presets, per signed-in account: for
// every user preset the JSON last sent or taken, a comparison form of it, the time that
// travels with its record and the record's change tag; beside them the tombstones of
// presets deleted here, the daemon writes that failed and wait for a retry, and the saved
// state of the record exchange. It decides which local changes must be sent (`local`),
// whether a fetched record is newer than what this computer has (`isNewer`) and records
// what the daemon took (`applied`). A plain value; main thread only.
//
// Times are seconds since 2001-01-01 00:00:00 UTC, as the records carry them.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/sync/touched_map.h"
#include "app/wire/preset.h"

namespace korvel::app {

struct SyncLedger {
    struct Entry {
        std::string json;                   // the preset's JSON, keys sorted
        std::string key;                    // the comparison form
        double modified = 0;
        std::optional<std::string> system;  // the record's change tag, once saved or fetched
        bool operator==(const Entry&) const = default;
    };
    struct Pending {
        enum class Kind { preset, deletion };
        Kind kind = Kind::preset;
        std::string id;
        std::optional<std::string> json;
        std::optional<double> modified;
        std::optional<std::string> system;
        std::optional<double> tombstone;
        bool sameTarget(const Pending& other) const { return kind == other.kind && id == other.id; }
        bool operator==(const Pending&) const = default;
    };
    struct Change {
        enum class Kind { savePreset, deletePreset };
        Kind kind = Kind::savePreset;
        std::string id;
        bool operator==(const Change&) const = default;
    };

    TouchedMap<Entry> presets;
    bool fetchedOnce = false;
    std::optional<std::string> engine;                 // the exchange's own state, opaque here
    // What the exchange keeps of each record, by the record's name, committed with `engine`
    // (opaque here too): a change of one record's text is written as that text alone.
    TouchedMap<std::string> records;
    std::optional<std::vector<Pending>> waiting;       // never an empty list
    std::optional<std::map<std::string, double>> deleted;  // never an empty map
    bool operator==(const SyncLedger&) const = default;

    // The preset's JSON with its keys sorted; empty when it cannot be written.
    static std::string json(const Preset& preset);
    // The same of a copy whose global gain is 0 while automatic preamp is on.
    static std::string comparisonKey(const Preset& preset);

    // The changes to send, given the daemon's presets now: saves in the list's order, then
    // deletions by id. An empty list changes nothing (the daemon has not answered yet).
    std::vector<Change> local(const std::vector<Preset>& list, double now);
    // Whether a record of this time is newer than the entry and the tombstone of the id.
    bool isNewer(double modified, const std::string& id) const;
    // The daemon took this preset as a fetched record of this time and tag.
    void applied(const Preset& preset, double modified, std::optional<std::string> system);

    void removeTombstone(const std::string& id);
    // Drops the waiting writes of this target; `waiting` goes absent when it empties.
    void settle(Pending::Kind kind, const std::string& id);
};

// The ledger file: a JSON object {"presets", "fetchedOnce", and "engine", "engineRecords",
// "waiting" and "deleted" when present}, bytes as Base64. Reading answers a new ledger when there is no
// file, and the reason when the file does not read (larger than `kMaxLedgerFile`
// included), so that sync stays off rather than starting over an unknown state.
inline constexpr std::uintmax_t kMaxLedgerFile = 16u << 20;
std::string ledgerText(const SyncLedger& ledger);
std::variant<SyncLedger, std::string> readLedgerText(const std::string& text);
std::variant<SyncLedger, std::string> readLedgerFile(const std::filesystem::path& path);
// Written whole (a temporary file replaces the old one); the failure's words, if any.
std::optional<std::string> writeLedgerFile(const std::filesystem::path& path, const SyncLedger& ledger);

}  // namespace korvel::app
