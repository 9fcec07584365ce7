// How the store runs a write: a failure takes back the local change, and a write of settings
// the settings sync also carries keeps where it landed for the sync's first adoption.
#include "app/store/eq_store.h"

namespace korvel::app {

void EQStore::performUndoing(AnalyticsAction action, std::function<Task<void>()> write) {
    perform(action, [this, write = std::move(write)]() -> Task<void> {
        auto run = [](EQStore* store, std::function<Task<void>()> write) -> Task<void> {
            std::exception_ptr failure;
            try {
                co_await write();
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) co_return;
            store->resync();  // the daemon's state replaces the local change before the report
            std::rethrow_exception(failure);
        };
        return run(this, write);
    });
}

void EQStore::performLegacy(AnalyticsAction action, std::function<void()> otherwise,
                            std::function<Task<std::optional<std::int64_t>>()> write) {
    ++pluginChain.legacyWrites;
    auto run = [](EQStore* store, AnalyticsAction action, std::function<void()> otherwise,
                  std::function<Task<std::optional<std::int64_t>>()> write) -> Task<void> {
        if (store->keyLedgerInForce()) {
            if (otherwise) otherwise();
        } else {
            std::exception_ptr failure;
            std::optional<std::int64_t> revision;
            try {
                revision = co_await write();
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                store->legacyUnknown = true;
                store->resync();
                store->reportFailure(failure, action);
            } else if (revision) {
                store->legacyCommitted =
                    store->legacyCommitted ? std::max(*store->legacyCommitted, *revision) : *revision;
            } else {
                store->legacyUnknown = true;
            }
        }
        --store->pluginChain.legacyWrites;
        if (store->syncInitial) store->feedSync();
    };
    start(run(this, action, std::move(otherwise), std::move(write)));
}

}  // namespace korvel::app
