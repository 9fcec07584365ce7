#pragma once
// The daemon's sync documents as the key sync uses them: the body of a conditional write,
// the receipt of an accepted one and the conflict body of a refused one (each read
// strictly: anything off the shape is a SyncInvalid), and what a snapshot says of one key.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sync/key_write.h"
#include "app/wire/sync_snapshot.h"

namespace korvel::app {

struct SyncReceipt {
    SyncTarget target;
    std::optional<std::string> preset;  // an assignment's, after the write
    std::optional<SyncValue> value;     // a setting's
    std::string epoch;
    std::int64_t revision = 0;
    std::string operation;  // lowercase
    static SyncReceipt read(const json::Value& document);
};

struct SyncConflict {
    std::string epoch;
    std::int64_t revision = 0;
    static SyncConflict read(const json::Value& document);
};

// The write's body with its condition; a colours write is the application's own and
// throws SyncInvalid ("the app's own setting isn't zov's").
json::Value syncRequestBody(const KeyWrite& write, const std::string& epoch, std::int64_t expectedRevision,
                            const std::string& operation);
// The method and path that take the write.
std::pair<std::string, std::string> syncRoute(const KeyWrite& write);

// The daemon's token of a key; an assignment it does not list, and the graph colours,
// have the absence revision.
SyncToken snapshotToken(const SyncSnapshot& snapshot, const SyncTarget& target);
// The settings, then (while assignments are available) the assignments of each scope in
// ascending key order.
std::vector<SyncTarget> snapshotTargets(const SyncSnapshot& snapshot);
// What the daemon holds for a key: nothing while the setting or the assignments are not
// available; else the value (none: a setting without one) and its token.
struct DaemonHolds {
    std::optional<KeyWrite> write;
    SyncToken token;
};
std::optional<DaemonHolds> snapshotObserved(const SyncSnapshot& snapshot, const SyncTarget& target);

}  // namespace korvel::app
