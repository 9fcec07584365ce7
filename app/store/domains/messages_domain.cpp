// The store's passing messages and the timed clearing of marks.
#include "app/store/domains/messages_domain.h"

#include "app/client/http.h"
#include "app/client/zov_error.h"
#include "app/store/pasteboard.h"

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

namespace {

// Cancellation ends the wait early but looks like a normal return, so a caller that must tell the
// two apart has to check its own token, as `clearAfter` does.
Task<void> quietWait(Executor::Duration span) {
    auto pause = sleep(span);
    try {
        co_await pause;
    } catch (const Cancelled&) {
    }
}

// The callbacks and the ticket are taken by value so that they live in the coroutine's frame
// during the wait. The gate is only referenced and must outlive the task.
Task<void> clearAfter(ReplyGate& gate, std::function<void()> clear, ReplyGate::Ticket ticket,
                      std::function<Task<void>(Executor::Duration)> wait, Executor::Duration span) {
    auto waiting = wait(span);
    co_await std::move(waiting);
    // The wait swallows cancellation; only the store's end cancels this task.
    CancelToken token = co_await currentToken();
    if (token.cancelled()) co_return;
    // A newer ticket of the same topic makes this one stale. With errors shown at 0 s and 3 s, the
    // clearing due at 4 s does nothing and the one at 7 s clears.
    if (gate.verdict(ticket, false) == ReplyGate::Verdict::apply) clear();
}

}  // namespace

MessagesDomain::MessagesDomain(StoreShared& shared)
    : messageWait(quietWait),
      copiedWait(quietWait),
      copy([](const std::string& text) { Pasteboard::general()->put(text); }),
      shared_(shared) {}

void MessagesDomain::showNotice(const AppMessage& message) {
    showFor<std::optional<AppMessage>>(notice_, message, std::nullopt, Topic::notice, 6s);
}

void MessagesDomain::showError(const AppMessage& message) {
    showFor<std::optional<AppMessage>>(lastError_, message, std::nullopt, Topic::error, 4s);
}

void MessagesDomain::holdError(const AppMessage& message) {
    lastError_.set(message);
    // The ticket is dropped on purpose: taking it is enough to make a pending clearing stale, and
    // no new timer starts.
    gate.take(Topic::error);
}

void MessagesDomain::withdrawError(const AppMessage& message) {
    // The comparison keeps a different error that was shown since then on screen.
    if (lastError_.peek() == message) lastError_.set(std::nullopt);
}

void MessagesDomain::clear() {
    notice_.set(std::nullopt);
    lastError_.set(std::nullopt);
}

void MessagesDomain::clearLater(Topic topic, Executor::Duration span, bool copied, std::function<void()> clear) {
    // Taken at the call, before the task is started, so tickets follow the order of the calls and
    // not the order in which waits end.
    auto ticket = gate.take(topic);
    shared_.start(clearAfter(gate, std::move(clear), ticket, copied ? copiedWait : messageWait, span));
}

void MessagesDomain::report(const std::exception& failure, std::optional<AnalyticsAction> action,
                            std::optional<AppMessage> message) {
    if (action) shared_.usage().capture(events::errorShown(*action, failure));
    showError(message ? *message : AppMessage::failure(failure));
}

void MessagesDomain::perform(AnalyticsAction action, std::function<Task<void>()> write) {
    // The lambda captures nothing and gets everything as parameters: a coroutine's frame keeps its
    // parameters but not the closure's captures, which would dangle once `run` is gone.
    auto run = [](MessagesDomain* messages, AnalyticsAction action, std::function<Task<void>()> write) -> Task<void> {
        auto writing = write();
        try {
            co_await std::move(writing);
        } catch (const Cancelled&) {
            // Cancellation passes on unreported, while a dropped reply just below ends the task
            // quietly.
            throw;
        } catch (const ReplyGate::Dropped&) {
        } catch (const std::exception& e) {
            messages->shared_.report(e, action);
        }
    };
    shared_.start(run(this, action, std::move(write)));
}

void MessagesDomain::performUndoing(AnalyticsAction action, std::function<Task<void>()> write, std::function<void()> undo) {
    shared_.perform(action, [write = std::move(write), undo = std::move(undo)]() -> Task<void> {
        auto run = [](std::function<Task<void>()> write, std::function<void()> undo) -> Task<void> {
            std::exception_ptr failure;
            try {
                co_await write();
            } catch (const Cancelled&) {
                // A cancelled write is not undone. Any other exception is, a dropped reply
                // included.
                throw;
            } catch (...) {
                // Stored so that `undo` runs after the handler has ended; the same exception is
                // then thrown on for `perform` to report.
                failure = std::current_exception();
            }
            if (!failure) co_return;
            undo();  // the daemon's state replaces the local change before the report
            std::rethrow_exception(failure);
        };
        return run(write, undo);
    });
}

std::string MessagesDomain::plainFailure(const std::exception& error) {
    // Only transport and `ZovError` failures supply their own text; any other exception gets the
    // general sentence, so its `what()` does not reach the user.
    if (dynamic_cast<const TransportError*>(&error) || dynamic_cast<const ZovError*>(&error))
        return AppMessage::failure(error).text;
    return AppMessage::make(AppText::engineCouldNotDoThat).text;
}

}  // namespace korvel::app
