// How the store's operations tell the user how they went: a notice, a reported failure, a
// write performed with its failure reported (see `MessagesDomain`).
#include "app/store/eq_store.h"

namespace korvel::app {

void EQStore::show(const AppMessage& message) { messaging.showNotice(message); }

void EQStore::report(const std::exception& failure, std::optional<AnalyticsAction> action,
                     std::optional<AppMessage> message) {
    if (action) analytics->capture(events::errorShown(*action, failure));
    messaging.showError(message ? *message : AppMessage::failure(failure));
}

void EQStore::perform(AnalyticsAction action, std::function<Task<void>()> write) {
    auto run = [](EQStore* store, AnalyticsAction action, std::function<Task<void>()> write) -> Task<void> {
        auto writing = write();
        try {
            co_await std::move(writing);
        } catch (const Cancelled&) {
            throw;
        } catch (const ReplyGate::Dropped&) {
        } catch (const std::exception& e) {
            store->report(e, action);
        }
    };
    start(run(this, action, std::move(write)));
}

}  // namespace korvel::app
