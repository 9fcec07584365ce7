#pragma once
// What the sync coordinator and its engine pass between them. `SyncEngine` is the
// coordinator's view of the engine: requests that queue record saves, record deletions and
// the zone's creation by record name, each returning at once; the engine sends them when it
// decides and builds each record from the coordinator at that moment. `SyncFiles` are the
// two ledger writers. `SyncSaveFailure` is why one record save failed, and `SyncEvent` one
// thing the engine tells the coordinator (through the engine's `handleEvent`).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/sync/key_file.h"
#include "app/sync/ledger_journal.h"
#include "app/sync/preset_ledger.h"
#include "platform/records/cloud_record.h"

namespace korvel::app {

// A record as the engine hands it over: its `tag` is the record's system fields, the change
// tag the folder gave the version it holds.
using SyncRecord = platform::records::CloudRecord;

// The engine's state as it changed since the coordinator last took it: its own text (the
// ledger's `engine`), and what it keeps of each record (the ledger's `records`), of which
// only the records that changed are told.
struct EngineState {
    std::optional<std::string> text;  // none: it could not be written
    bool cleared = false;             // every record's text went, before `records`
    std::map<std::string, std::optional<std::string>> records;  // none: the record's went
};

class SyncEngine {
public:
    virtual ~SyncEngine() = default;
    // One pending save per name, in order; a name already pending stays where it is.
    virtual void save(const std::vector<std::string>& names) = 0;
    // One pending deletion per name ("delete" is the language's).
    virtual void remove(const std::vector<std::string>& names) = 0;
    // The zone's creation.
    virtual void saveZone() = 0;
    // The engine's state when requests changed it since it was last told or taken; none
    // otherwise. Taken before each save of the ledgers, so that a ledger never holds a
    // change whose queued record its committed state could lose.
    virtual std::optional<EngineState> unsaved() { return std::nullopt; }
};

struct SyncFiles {
    // Writes the preset ledger's change; `done` gets the failure's words, or none.
    std::function<void(LedgerChange, std::function<void(std::optional<std::string>)> done)> legacy;
    // Writes the key file (off the main thread: a flush may take long); `done`, on any
    // thread, gets the failure's words, or none.
    std::function<void(KeyFile, std::function<void(std::optional<std::string>)> done)> keys;
};

struct SyncSaveFailure {
    enum class Kind { changed, zoneNotFound, unknownItem, other };
    Kind kind = Kind::other;
    std::optional<SyncRecord> server;  // `changed`: the folder's version, when it read
};

struct FailedSave {
    SyncRecord record;
    SyncSaveFailure failure;
};

struct SyncEvent {
    struct StateUpdate {
        EngineState state;
    };
    struct AccountChange {
        enum class Kind { signIn, signOut, switchAccounts } kind = Kind::signIn;
    };
    struct Fetched {
        std::vector<SyncRecord> records;
        std::vector<std::pair<std::string, std::string>> deletions;  // (name, type)
    };
    struct Sent {
        std::vector<SyncRecord> saved;
        std::vector<FailedSave> failed;
    };
    struct DidFetchZone {
        std::optional<std::string> error;
    };
    // Every other step of the engine: will fetch, did fetch, will send, did send.
    struct Step {};
    std::variant<StateUpdate, AccountChange, Fetched, Sent, DidFetchZone, Step> what;
};

}  // namespace korvel::app
