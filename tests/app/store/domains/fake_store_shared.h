#pragma once
// `FakeStoreShared`: what the store's domains share, without the store: a client with no
// transport unless the test gives one, the test's executor, a gate of its own, a fixed date,
// the domains' tasks kept here, and the messages and log lines the domains send kept for the
// test to read. A domain is built on it with fakes of the domains it reads, and tested
// through its operations.
#include <memory>
#include <string>
#include <vector>

#include "app/store/store_shared.h"
#include "app/store/store_tasks.h"

namespace korvel::app::testing {

class FakeStoreShared final : public StoreShared {
public:
    explicit FakeStoreShared(Executor& main) : main_(main) {}
    ~FakeStoreShared() { *alive_ = false; }

    ZovClient& client() override { return client_; }
    Executor& main() override { return main_; }
    ReplyGate& replyGate() override { return gate_; }
    Date now() override { return date; }
    Job start(Task<void> task) override { return startKept(main_, tasks_, std::move(task)); }
    std::shared_ptr<bool> alive() override { return alive_; }
    Analytics& usage() override { return analytics_; }
    Defaults* userDefaults() override { return defaults; }
    void logLine(const std::string& line) override { logged.push_back(line); }
    void show(const AppMessage& message) override { shown.push_back(message.english); }
    void report(const std::exception& failure, std::optional<AnalyticsAction>,
                std::optional<AppMessage> message = std::nullopt) override {
        reported.push_back(message ? message->english : std::string(failure.what()));
    }
    void perform(AnalyticsAction, std::function<Task<void>()> write) override { start(write()); }
    void performUndoing(AnalyticsAction, std::function<Task<void>()> write) override { start(write()); }
    // The domains' requests go to `transport` from now on.
    void answerWith(Transport transport) { client_.transport = std::move(transport); }

    Date date{};
    Defaults* defaults = nullptr;
    std::vector<std::string> logged;
    std::vector<std::string> shown;
    std::vector<std::string> reported;

private:
    Executor& main_;
    ZovClient client_;
    ReplyGate gate_;
    Analytics analytics_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<ScopedJob> tasks_;
};

}  // namespace korvel::app::testing
