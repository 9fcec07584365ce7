// The store's passing messages and the timed clearing of marks.
#include "app/store/domains/messages_domain.h"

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

Task<void> clearAfter(ReplyGate& gate, std::function<void()> clear, ReplyGate::Ticket ticket,
                      std::function<Task<void>(Executor::Duration)> wait, Executor::Duration span) {
    auto waiting = wait(span);
    co_await std::move(waiting);
    // The wait swallows cancellation; only the store's end cancels this task.
    CancelToken token = co_await currentToken();
    if (token.cancelled()) co_return;
    if (gate.verdict(ticket, false) == ReplyGate::Verdict::apply) clear();
}

}  // namespace

MessagesDomain::MessagesDomain(StoreShared& shared)
    : messageWait(quietWait),
      copiedWait(quietWait),
      copy([](const std::string& text) { Pasteboard::general()->put(text); }),
      shared_(shared) {}

void MessagesDomain::showNotice(const AppMessage& message) {
    showFor<std::optional<AppMessage>>(notice, message, std::nullopt, Topic::notice, 6s);
}

void MessagesDomain::showError(const AppMessage& message) {
    showFor<std::optional<AppMessage>>(lastError, message, std::nullopt, Topic::error, 4s);
}

void MessagesDomain::clear() {
    notice.set(std::nullopt);
    lastError.set(std::nullopt);
}

void MessagesDomain::clearLater(Topic topic, Executor::Duration span, bool copied, std::function<void()> clear) {
    auto ticket = gate.take(topic);
    shared_.start(clearAfter(gate, std::move(clear), ticket, copied ? copiedWait : messageWait, span));
}

}  // namespace korvel::app
