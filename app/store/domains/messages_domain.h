#pragma once
// `MessagesDomain`: what the store says to the user in passing: a notice and the last error,
// each cleared after its wait while no newer one of its kind came, the timed clearing of the
// marks other domains show for a moment (a copied link), the clipboard, and the gate these
// timers take their tickets from. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "app/client/app_message.h"
#include "app/client/reply_gate.h"
#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/store_shared.h"

namespace korvel::app {

class MessagesDomain {
public:
    explicit MessagesDomain(StoreShared& shared);
    MessagesDomain(const MessagesDomain&) = delete;
    MessagesDomain& operator=(const MessagesDomain&) = delete;

    // The passing notice and the last error.
    const Observed<std::optional<AppMessage>>& notice() const { return notice_; }
    const Observed<std::optional<AppMessage>>& lastError() const { return lastError_; }
    // The second gate: user-facing messages and their timers.
    ReplyGate gate;
    // Waits on the executor's clock; a cancelled wait returns at once without failing.
    std::function<Task<void>(Executor::Duration)> messageWait;
    std::function<Task<void>(Executor::Duration)> copiedWait;
    // Puts the text on the clipboard as plain text.
    std::function<void(const std::string&)> copy;

    // Shows a notice for 6 s, and an error for 4 s.
    void showNotice(const AppMessage& message);
    void showError(const AppMessage& message);
    // Shows an error with no timed clearing of its own (a clearing already due still ends
    // it); `holdError` also makes an earlier message's clearing stale, so that the error
    // stays until `withdrawError` takes exactly it away.
    void putError(const AppMessage& message) { lastError_.set(message); }
    void holdError(const AppMessage& message);
    void withdrawError(const AppMessage& message);
    // Shows a failure (or `message` in its place) as the last error, and records it with
    // `action`.
    void report(const std::exception& failure, std::optional<AnalyticsAction> action,
                std::optional<AppMessage> message = std::nullopt);
    // Runs a write; its failure is reported with `action`. With `undo`, a failure first
    // runs it (a re-read of the daemon's state, which takes back the local change).
    void perform(AnalyticsAction action, std::function<Task<void>()> write);
    void performUndoing(AnalyticsAction action, std::function<Task<void>()> write, std::function<void()> undo);
    // One plain sentence for any failure.
    static std::string plainFailure(const std::exception& error);
    // Takes away the notice and the error on screen.
    void clear();
    // Sets a timed member now and clears it after `span` while its ticket stays current.
    template <class T>
    void showFor(Observed<T>& member, T shown, T cleared, ReplyGate::Topic topic, Executor::Duration span,
                 bool copied = false) {
        // The ticket is taken before the mark shows: a mark its showing brings about is newer.
        clearLater(topic, span, copied, [&member, cleared = std::move(cleared)] { member.set(cleared); });
        member.set(std::move(shown));
    }
    // Runs `clear` after `span` (on the copied marks' wait with `copied`) while the ticket of
    // `topic` it takes now stays current.
    void clearLater(ReplyGate::Topic topic, Executor::Duration span, bool copied, std::function<void()> clear);

private:
    StoreShared& shared_;
    Observed<std::optional<AppMessage>> notice_;
    Observed<std::optional<AppMessage>> lastError_;
};

}  // namespace korvel::app
