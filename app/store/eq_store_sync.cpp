// The daemon's sync snapshot on its way to the iCloud key sync: the "sync" event, the
// hand-over (an initial adoption after every full read), and the re-read of GET
// /sync/state with its growing pauses.
#include <algorithm>
#include <cmath>
#include <random>

#include "app/store/eq_store.h"

namespace korvel::app {

using Topic = ReplyGate::Topic;

void EQStore::followSync(const std::string& data) {
    if (syncInvalid) return;
    try {
        syncSnapshot = SyncSnapshot::decode(data);
        if (restarts.synced(daemonEngine())) restarts.follow(hostedPlugins.peek(), daemonEngine());
    } catch (const std::exception&) {
        restarts.synced({gate.connection, std::nullopt});
        // Nothing of a snapshot that does not read is taken, and nothing is fed until the
        // next connection's full read.
        syncInvalid = true;
        syncAdopting = false;
        if (keySync && keySync->keys) keySync->keys->adopted.reset();
        log("korvel: zov's sync snapshot isn't valid; iCloud settings and assignments wait for the next connection");
        return;
    }
    feedSync();
}

RestartNeeds::Engine EQStore::daemonEngine() const {
    return {gate.connection, syncSnapshot ? std::optional(syncSnapshot->epoch) : std::nullopt};
}

void EQStore::attach(std::shared_ptr<SyncCoordinator> coordinator) {
    if (keySync == coordinator) return;
    if (keySync) {
        keySync->changed = nullptr;
        keySync->statusChanged = nullptr;
        keySync->colours = nullptr;
        keySync->retire();
    }
    keySync = std::move(coordinator);
    syncAdopting = false;
    if (keySync) {
        if (keySync->keys) keySync->keys->adopted.reset();
        keySync->changed = [this] {
            keyLedgerChanged();
            showContext();
        };
        keySync->statusChanged = [this] { syncHealth(); };
        keySync->colours = [this](const std::string& scheme, std::optional<std::int64_t> generation) {
            return setSyncedGraphColours(scheme == "one" ? GraphColours::one : GraphColours::perBand, generation);
        };
        // A choice of graph colours made while no sync was attached goes out with its time.
        if (auto chosen = defaults->value("graphColoursChosen"); chosen && !chosen->is_null() && keySync->keys && keySync->keys->chose) {
            if (chosen->is_number())
                keySync->keys->chose(windows.graphColours.peek() == GraphColours::one ? "one" : "perBand", windows.graphColoursGeneration,
                                     chosen->get<double>());
            defaults->set("graphColoursChosen", nullptr);  // removed
            keySync->uploads();
        }
        // The snapshot the store holds is handed over as a first one.
        syncInitial = true;
        feedSync();
    }
    syncHealth();
}

void EQStore::feedSync() {
    if (syncInvalid || !keySync || !syncSnapshot) return;
    // The last synced write the store makes itself feeds again when it ends.
    if (syncInitial && legacyWrites > 0) return;
    if (syncInitial) {
        syncAdopting = true;
        // An assignment send in flight goes first: the adoption is tried again once it ended,
        // unless the connection moved on (its full read starts the adoption over).
        if (contextSender && contextSender->valid() && !contextSender->done()) {
            ReplyGate::Ticket ticket;
            ticket.connection = gate.connection;
            auto later = [](EQStore* store, ReplyGate::Ticket ticket, Job sending) -> Task<void> {
                // A task's end is not awaitable: its state is looked at every 20 ms.
                while (!sending.done()) {
                    auto pause = sleep(std::chrono::milliseconds(20));
                    co_await pause;  // cancelled with the store: touch nothing of it
                }
                if (store->gate.verdict(ticket, false) == ReplyGate::Verdict::apply && store->syncInitial)
                    store->feedSync();
            };
            start(later(this, ticket, *contextSender));
            return;
        }
        // A direct write the snapshot may not show yet: read it again first.
        if (legacyUnknown || (legacyCommitted && syncSnapshot->revision < *legacyCommitted)) {
            rereadSync();
            return;
        }
        // From here the key sync holds the assignments the user makes.
        contextAssignments.modify([](ContextEQAssignments& a) { a.pending.clear(); });
    }
    if (keySync->keys) keySync->keys->observe(*syncSnapshot, syncInitial);
    keySync->importIfReady();
    keySync->uploads();
    syncInitial = false;
    syncAdopting = false;
    syncRereadEnded();
    showContext();
}

void EQStore::showContext() {
    const auto& p = plugins.peek();
    if (!p) return;
    const std::optional<ContextEQSettings> shown = contextView();
    if (p->contextEQ != shown) plugins.modify([&](std::optional<Plugins>& q) { q->contextEQ = shown; });
}

void EQStore::rereadSync() {
    if (syncRereading || !keySync || !keySync->accountAvailable) return;
    if (syncRereadTimer) {
        syncRereadTimer->cancel();
        syncRereadTimer.reset();
    }
    syncRereading = true;
    auto reading = [](EQStore* store, ReplyGate::Ticket ticket) -> Task<void> {
        if (store->gate.verdict(ticket, false) != ReplyGate::Verdict::apply) co_return;
        std::optional<SyncSnapshot> got;
        auto request = store->client_.revisioned<json::Value>("GET", "/sync/state");
        try {
            auto reply = co_await std::move(request);
            got = SyncSnapshot::read(reply.reply);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            // A refused document counts as a failed read.
        }
        if (store->gate.verdict(ticket, false) != ReplyGate::Verdict::apply) co_return;
        store->syncRereading = false;
        if (!store->syncInitial) co_return;
        if (got && store->syncSnapshot && store->syncSnapshot->epoch == got->epoch) {
            store->legacyCommitted.reset();
            store->legacyUnknown = false;
            if (got->revision > store->syncSnapshot->revision) store->syncSnapshot = std::move(got);
            store->feedSync();
        } else {
            store->rereadFailed(ticket);
        }
    };
    start(reading(this, gate.take(Topic::sync)));
}

void EQStore::rereadFailed(ReplyGate::Ticket ticket) {
    ++syncRereadFailures;
    syncHealth();
    if ((syncRereadTimer && !syncRereadTimer->done()) || !keySync) return;
    // About 1, 2, 4 ... 256 s, then at most 300 s, each times a factor from 0.5 to 1.
    static thread_local std::mt19937 random{std::random_device{}()};
    const auto doubling = std::min<std::int64_t>(syncRereadFailures - 1, 30);
    const double seconds = std::min(std::ldexp(1.0, static_cast<int>(doubling)), 300.0) *
                           std::uniform_real_distribution<double>(0.5, 1.0)(random);
    auto later = [](EQStore* store, Executor::Duration wait, ReplyGate::Ticket t) -> Task<void> {
        auto pause = sleep(wait);
        co_await pause;  // cancelled with the store or by a newer read: touch nothing
        if (store->gate.verdict(t, false) != ReplyGate::Verdict::apply) co_return;
        store->syncRereadTimer.reset();
        store->rereadSync();
    };
    syncRereadTimer = start(later(this, std::chrono::duration_cast<Executor::Duration>(std::chrono::duration<double>(seconds)),
                                  std::move(ticket)));
}

void EQStore::syncRereadEnded() {
    gate.saw(Topic::sync);
    syncRereading = false;
    if (syncRereadTimer) {
        syncRereadTimer->cancel();
        syncRereadTimer.reset();
    }
    if (syncRereadFailures > 0) {
        syncRereadFailures = 0;
        syncHealth();
    }
}

void EQStore::syncHealth() {
    if (!keySync) {
        syncOutageShown = false;
        if (syncStatus.peek() != SyncStatus::off) syncStatus.set(SyncStatus::off);
        return;
    }
    const std::shared_ptr<SyncKeyApplier>& keys = keySync->keys;
    if (keys && keys->outage && !syncOutageShown && keys->failure) {
        syncOutageShown = true;
        const std::string& kind = keys->failure->kind;
        auto tell = [&](const std::exception& error) {
            // The status analytics reports for it: the daemon's, or none (0); never its text.
            const auto status = events::errorShown(AnalyticsAction::pluginSetting, error).properties.value("status", 0);
            log("korvel: iCloud sync: an zov write failed (" + kind + ", status " + std::to_string(status) + "); retrying");
            report(error, AnalyticsAction::pluginSetting, AppMessage::make(AppText::syncApplyRetrying));
        };
        try {
            if (keys->failure->error) std::rethrow_exception(keys->failure->error);
            tell(std::runtime_error("no error"));
        } catch (const std::exception& error) {
            tell(error);
        } catch (...) {
            tell(std::runtime_error("unknown failure"));
        }
    } else if (keys && !keys->outage && syncOutageShown) {
        syncOutageShown = false;
        log("korvel: iCloud sync: zov writes land again (" + (keys->failure ? keys->failure->kind : std::string("setting")) +
            ", " + std::to_string(keys->lastRetries) + " retries)");
    }
    const bool failing = (keys && !keys->failing.empty()) || syncRereadFailures > 0;
    const SyncStatus next = !keySync->accountAvailable ? SyncStatus::noAccount
                            : failing                  ? SyncStatus::retrying
                                                       : SyncStatus::syncing;
    if (syncStatus.peek() != next) syncStatus.set(next);
}

}  // namespace korvel::app
