#pragma once
// `StoreShared`: what every domain of the store shares with the others, and nothing more: the
// daemon's client, the main executor, the reply gate, the clock, the store's own task list
// and lifetime, analytics, the user's defaults, and the three ways an operation tells the
// user how it went (a notice, a reported failure, a write performed with its failure
// reported). `EQStore` implements it; a domain is constructed with it and with the other
// domains it reads, never with the whole store. Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/client/app_message.h"
#include "app/client/reply_gate.h"
#include "app/client/zov_client.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/support/defaults.h"
#include "app/usage/analytics.h"

namespace korvel::app {

class StoreShared {
public:
    using Date = std::chrono::system_clock::time_point;

    virtual ZovClient& client() = 0;
    virtual Executor& main() = 0;
    // The gate every read and write of the daemon's state takes its ticket from.
    virtual ReplyGate& replyGate() = 0;
    // The current date, as the store's injected clock gives it.
    virtual Date now() = 0;
    // Runs a task on the main executor for as long as the store lives.
    virtual Job start(Task<void> task) = 0;
    // False once the store is gone: a callback that may outlive the store checks it.
    virtual std::shared_ptr<bool> alive() = 0;
    virtual Analytics& usage() = 0;
    // The user's defaults; none in a store made without them.
    virtual Defaults* userDefaults() = 0;
    virtual void logLine(const std::string& line) = 0;

    // A passing notice.
    virtual void show(const AppMessage& message) = 0;
    // Shows a failure (its own sentence, or `message`), counted against `action` if any.
    virtual void report(const std::exception& failure, std::optional<AnalyticsAction> action,
                        std::optional<AppMessage> message = std::nullopt) = 0;
    // Runs a write; its failure is reported against `action`.
    virtual void perform(AnalyticsAction action, std::function<Task<void>()> write) = 0;
    // As `perform`, and a failed write has the daemon's state replace the local change first.
    virtual void performUndoing(AnalyticsAction action, std::function<Task<void>()> write) = 0;

protected:
    ~StoreShared() = default;
};

}  // namespace korvel::app
