#pragma once
// Carries preset records fetched from the user's other computers into the daemon: an
// upsert through POST /presets, a deletion through DELETE /presets/<id>. It keeps the
// ledger in step with what the daemon took, queues the writes that failed in the
// ledger's `waiting` list and runs them again on `retry`. A refusal for good (status 400
// to 499) or a reply that does not read counts as done; anything else waits.
//
// Main thread only. Its operations are awaited one at a time by their one owner (the sync
// loop), so one request is out at a time; the ledger may change while a request waits,
// and each step looks at it again afterwards.

#include <memory>
#include <optional>
#include <string>

#include "app/client/zov_client.h"
#include "app/runtime/task.h"
#include "app/sync/preset_ledger.h"

namespace korvel::app {

class SyncApplier {
public:
    explicit SyncApplier(SyncLedger ledger, ZovClient client);

    SyncLedger ledger;
    ZovClient client;
    // Set when the account changed: a retired applier sends nothing any more.
    bool retired = false;

    // A fetched record (its preset id, JSON, time and change tag); whether the ledger changed.
    Task<bool> preset(std::string id, std::string json, double modified, std::optional<std::string> system);
    // A record deleted elsewhere; whether the ledger changed.
    Task<bool> remove(std::string id);
    // A preset of this computer's own, made in the daemon (a conflicted copy kept beside
    // the record's version); whether the daemon took it. Unlike a fetched record, a
    // refusal is no success: the caller keeps what it would have lost.
    Task<bool> keep(Preset preset);
    // The waiting writes, each once, in their order; one that fails again waits again.
    Task<void> retry();

private:
    bool retrying_ = false;

    Task<bool> took(Task<void> request);
    Task<void> upsert(Preset preset, std::shared_ptr<std::optional<Preset>> reply);
    Task<void> deletion(std::string id);
    Task<void> apply(std::string id, std::string json, double modified, std::optional<std::string> system,
                     bool retrying);
    Task<void> removeSince(std::string id, std::optional<double> since);
    Task<void> removeStanding(std::string id, double tombstone);
    void wait(SyncLedger::Pending pending);
};

}  // namespace korvel::app
