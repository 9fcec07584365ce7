// The store's messages: timed notices and errors, and the timed clearing of marks.
#include "app/store/eq_store.h"

#include "app/store/pasteboard.h"

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

namespace {

Task<void> quietWait(Executor::Duration span) {
    auto pause = sleep(span);
    try {
        co_await pause;
    } catch (const Cancelled&) {
    }
}

}  // namespace

void EQStore::installMessageHooks() {
    messageWait = quietWait;
    copiedWait = quietWait;
    copy = [](const std::string& text) { Pasteboard::general()->put(text); };
    remote.onChange([this](const std::optional<Remote>&) { followStreaming(); });
}

template <class T>
void EQStore::showFor(Observed<T>& member, T shown, T cleared, Topic topic, Executor::Duration span, bool copied) {
    // The ticket is taken before the mark shows: a mark its showing brings about is newer.
    clearLater(topic, span, copied, [&member, cleared = std::move(cleared)] { member.set(cleared); });
    member.set(std::move(shown));
}

void EQStore::clearLater(Topic topic, Executor::Duration span, bool copied, std::function<void()> clear) {
    auto ticket = messages.take(topic);
    auto wait = copied ? copiedWait : messageWait;
    auto run = [](EQStore* store, std::function<void()> clear, ReplyGate::Ticket ticket,
                  std::function<Task<void>(Executor::Duration)> wait, Executor::Duration span) -> Task<void> {
        auto waiting = wait(span);
        co_await std::move(waiting);
        // The wait swallows cancellation; only the store's end cancels this task.
        CancelToken token = co_await currentToken();
        if (token.cancelled()) co_return;
        if (store->messages.verdict(ticket, false) == ReplyGate::Verdict::apply) clear();
    };
    start(run(this, std::move(clear), ticket, std::move(wait), span));
}

void EQStore::show(const AppMessage& message) {
    showFor<std::optional<AppMessage>>(notice, message, std::nullopt, Topic::notice, 6s);
}

void EQStore::report(const std::exception& failure, std::optional<AnalyticsAction> action,
                     std::optional<AppMessage> message) {
    if (action) analytics->capture(events::errorShown(*action, failure));
    AppMessage shown = message ? *message : AppMessage::failure(failure);
    showFor<std::optional<AppMessage>>(lastError, shown, std::nullopt, Topic::error, 4s);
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
