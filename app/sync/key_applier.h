#pragma once
// The key applier of one signed-in account: it owns the key ledger, decides for every
// synced key which value wins (a change made here wins at once; a fetched one competes by
// version), and carries each winner into the daemon as a conditional write based on the
// daemon's sync snapshot: the epoch and the key's revision it was based on and an
// operation id that comes back with the daemon's stamp. It listens to the daemon's
// snapshots: a stamp with our operation confirms our write; a change at the daemon that no
// write of ours explains becomes a change made here, to be uploaded.
//
// Refusals: 400/428 block the key until a new winner, 409 until a wake; a 412 conflict
// rebases the write on a fresh read of the snapshot (three in a row on one choice cool the
// key down); any other failure is an outage, retried with a back-off of 1, 2, 4 ... s,
// at most 300 s, each times a factor from 0.5 to 1, never at once.
//
// Main thread only; write tasks, back-off waits and cool-downs run on `main`.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/client/zov_client.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/sync/key_documents.h"
#include "app/sync/key_ledger.h"
#include "app/wire/sync_snapshot.h"

namespace korvel::app {

class KeyApplier : public std::enable_shared_from_this<KeyApplier> {
public:
    enum class Outcome { blocked, confirmed, overtakenUnconfirmed, superseded, conflict, unknown };
    struct Failure {
        std::string kind;  // "assignment" or "setting"
        std::exception_ptr error;
    };

    KeyApplier(KeyLedger ledger, ZovClient client, Executor& main, std::string writer, std::function<double()> now,
               std::function<void(const KeyLedger&)> save);
    ~KeyApplier();

    // The pause before attempt `after` + 1: min(2^min(n, 30), 300) s times a factor drawn
    // from 0.5 ... 1.0.
    static double delay(std::int64_t after);

    const KeyLedger& ledger() const { return ledger_; }
    const std::optional<SyncSnapshot>& adopted() const { return adopted_; }

    // A value fetched from the folder competes with the key's winner; true when it won.
    bool remote(const KeyWrite& write, const KeyLedger::Version& version);
    // A change made here wins at once.
    void local(const KeyWrite& write);
    // A value of the application's own (the graph colours) already in effect, chosen now
    // (`at` none) or at a remembered time.
    void chose(const KeyWrite& write, std::int64_t generation, std::optional<double> at);
    KeyLedger::Version version(const SyncTarget& target);
    void win(const KeyLedger::Intent& intent);
    // Rebases and starts every daemon write that is due.
    void retry();

    // What the folder holds of the key: its change tag and the version it carries.
    void cloud(const SyncTarget& target, std::optional<std::string> system, std::optional<KeyLedger::Version> holds);
    // A daemon snapshot: `initial` for the first after a (re)connection.
    void observe(const SyncSnapshot& snapshot, bool initial);

    // Stops for good: nothing more is sent.
    void retire();

    // Hooks: told of every outcome; told when the health may have changed; applies a
    // graph-colours winner in the application (answers its new generation, or none).
    std::function<void(const SyncTarget&, Outcome)> report;
    std::function<void()> health;
    std::function<std::optional<std::int64_t>(const KeyWrite&, std::optional<std::int64_t>)> app;
    // Ends once the ledger as stored so far is on the disk: each write to the daemon waits
    // for it before it is sent. None: stored at once.
    std::function<Async<void>()> stored;

    // Held: no write is sent (the ledger could not be stored, or seeds are being made).
    bool held = false;
    bool wakePending = false;
    bool retired() const { return retired_; }

    // Health: the keys whose writes fail, whether writes are out, the last failure, the
    // waits of this outage and of the last one.
    const std::set<SyncTarget>& failing() const { return failing_; }
    bool outage() const { return outage_; }
    const std::optional<Failure>& failure() const { return failure_; }
    std::int64_t retries() const { return retries_; }
    std::int64_t lastRetries() const { return lastRetries_; }
    // Write tasks alive now.
    std::size_t running() const { return running_.size(); }

private:
    struct Rebase {
        KeyLedger::Version click;
        std::string operation;
        std::string epoch;
        std::optional<std::int64_t> found;
        std::int64_t count = 0;
    };
    struct Running {
        SyncTarget target;
        Job job;
    };

    KeyLedger ledger_;
    ZovClient client_;
    Executor& main_;
    std::string writer_;
    std::function<double()> now_;
    std::function<void(const KeyLedger&)> save_;

    std::optional<SyncSnapshot> adopted_;
    std::int64_t connection_ = 0;
    std::set<SyncTarget> failing_;
    bool outage_ = false;
    std::int64_t retries_ = 0;
    std::int64_t lastRetries_ = 0;
    std::optional<Failure> failure_;
    bool retired_ = false;
    std::optional<Job> timer_;
    std::set<std::string> inFlight_;
    std::set<SyncTarget> keptWakes_;
    std::set<SyncTarget> due_;
    std::map<SyncTarget, KeyLedger::Token> conflicts_;
    std::map<SyncTarget, KeyLedger::Version> clicks_;
    std::map<SyncTarget, Rebase> rebases_;
    std::map<SyncTarget, Job> cooling_;
    std::map<std::int64_t, Running> running_;
    std::int64_t nextTask_ = 0;

    void store(const SyncTarget& target, const KeyLedger::Key& key);
    void ledgerChanged();
    void setFailing(std::set<SyncTarget> next);
    void adopt(std::optional<SyncSnapshot> snapshot);
    void note(const SyncTarget& target, Outcome outcome, std::exception_ptr error);
    void tell(const SyncTarget& target, Outcome outcome);

    void reconcile(const SyncTarget& target, const std::optional<KeyWrite>& write, const SyncToken& token,
                   const std::string& epoch, const std::optional<std::optional<KeyWrite>>& before, bool reconnect);
    void confirm(KeyLedger::Key& key, const SyncTarget& target);

    void wake(const SyncTarget& target, const std::string& epoch);
    void start(const SyncTarget& target, const KeyLedger::Pending& pending);
    bool current(const SyncTarget& target, const std::string& operation) const;
    Task<void> send(SyncTarget target, KeyLedger::Pending pending, std::int64_t connection);
    Task<void> failed(SyncTarget target, KeyLedger::Pending pending, KeyLedger::Token base, ZovError error);
    void cool(const SyncTarget& target, std::int64_t after);
    void schedule();
};

}  // namespace korvel::app
