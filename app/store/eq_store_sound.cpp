// How the store runs a write: a failure takes back the local change.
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

}  // namespace korvel::app
