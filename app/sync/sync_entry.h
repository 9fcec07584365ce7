#pragma once
// The record of one synced key in the shared folder: type "SyncEntry", named from the key
// alone ("sync-v2:" and the SHA-256 of the key's length-prefixed identity, in lowercase
// hex), so that every computer finds the same record for the same key; its body holds the
// winning write and its version, its time the version's time. A record whose body does
// not read, or names another key than its record name says, is refused.

#include <optional>
#include <string>
#include <vector>

#include "app/sync/key_ledger.h"
#include "platform/records/cloud_record.h"

namespace korvel::app {

inline constexpr const char* kSyncEntryType = "SyncEntry";
inline constexpr std::string_view kSyncEntryPrefix = "sync-v2:";

struct SyncEntry {
    KeyWrite write;
    KeyLedger::Version version;
    bool operator==(const SyncEntry&) const = default;

    // ("assignment", scope, key), ("setting", field), ("setting", "graph_colours").
    static std::vector<std::string> identity(const SyncTarget& target);
    // Each part as its byte count (8 bytes, big-endian) and its bytes.
    static std::string canonical(const std::vector<std::string>& parts);
    static std::string name(const SyncTarget& target);

    // {"sync_v2": {"schema": 2, "kind", "identity", "value"?, "deleted"?, "version"}},
    // keys sorted.
    std::string json() const;
    // The record of the key; `tag` the change tag it is based on (none: a new record).
    platform::records::CloudRecord record(std::optional<std::string> tag) const;
    // Throws SyncInvalid ("not an entry", "schema N", "not a valid entry") or json::Error.
    static SyncEntry read(const platform::records::CloudRecord& record);
};

}  // namespace korvel::app
