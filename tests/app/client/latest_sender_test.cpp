#include "app/client/latest_sender.h"

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

// Each send takes one virtual second.
struct Recorder {
    std::vector<std::string> log;
    LatestSender<std::optional<int>>::Send send() {
        return [this](std::optional<int> v) -> Task<void> {
            log.push_back("send " + (v ? std::to_string(*v) : std::string("none")));
            co_await sleep(1s);
            log.push_back("sent");
        };
    }
};

}  // namespace

TEST(LatestSender, KeepsOnlyTheNewestValueWhileASendIsInFlight) {
    VirtualExecutor main;
    Recorder r;
    LatestSender<std::optional<int>> sender(main, r.send(), [&] { r.log.push_back("drained"); });
    sender.submit(1);
    main.runUntilIdle();
    sender.submit(2);
    sender.submit(3);
    main.advance(5s);
    EXPECT_EQ(r.log, (std::vector<std::string>{"send 1", "sent", "send 3", "sent", "drained"}));
    EXPECT_FALSE(sender.sending());
}

TEST(LatestSender, BurstsCollapseAndEqualValuesAreSentAgain) {
    VirtualExecutor main;
    Recorder r;
    LatestSender<std::optional<int>> sender(main, r.send(), [&] { r.log.push_back("drained"); });
    sender.submit(1);
    sender.submit(2);
    sender.submit(3);  // one turn of the main thread: only 3 goes
    main.advance(2s);
    sender.submit(3);
    main.advance(2s);
    EXPECT_EQ(r.log, (std::vector<std::string>{"send 3", "sent", "drained", "send 3", "sent", "drained"}));

    // An empty value is a value: it replaces the baseline still pending.
    r.log.clear();
    sender.submit(7);
    main.runUntilIdle();
    sender.submit(8);
    sender.submit(std::nullopt);
    main.advance(3s);
    EXPECT_EQ(r.log, (std::vector<std::string>{"send 7", "sent", "send none", "sent", "drained"}));
}

TEST(LatestSender, DrainedMaySubmitAndFailuresDoNotStopTheLoop) {
    VirtualExecutor main;
    std::vector<int> sent;
    std::unique_ptr<LatestSender<int>> sender;
    int drains = 0;
    sender = std::make_unique<LatestSender<int>>(
        main,
        [&](int v) -> Task<void> {
            sent.push_back(v);
            co_await sleep(1s);
            if (v == 1) throw std::runtime_error("zov refused");
        },
        [&] {
            if (++drains == 1) sender->submit(9);
        });
    sender->submit(1);
    main.runUntilIdle();
    sender->submit(2);
    main.advance(5s);
    EXPECT_EQ(sent, (std::vector<int>{1, 2, 9}));
    EXPECT_EQ(drains, 2);

    // Released with a value pending: that value is never sent.
    sender->submit(4);
    main.runUntilIdle();
    sender->submit(5);
    sender.reset();
    main.advance(5s);
    EXPECT_EQ(sent, (std::vector<int>{1, 2, 9, 4}));
}

// A sender that goes away takes its send in flight with it: the send is cancelled at once
// (its wait, here a timer, is withdrawn) and nothing of it runs on the executor later,
// when whatever the send would resume into may be gone.
TEST(LatestSender, ReleasedWithASendInFlightCancelsThatSend) {
    VirtualExecutor main;
    std::vector<std::string> log;
    auto sender = std::make_unique<LatestSender<int>>(
        main,
        [&](int v) -> Task<void> {
            log.push_back("send " + std::to_string(v));
            try {
                co_await sleep(1s);
            } catch (const Cancelled&) {
                log.push_back("cancelled");
                throw;
            }
            log.push_back("sent");
        },
        [&] { log.push_back("drained"); });
    sender->submit(1);
    main.runUntilIdle();
    ASSERT_EQ(main.timers(), 1u);
    sender.reset();
    main.runUntilIdle();
    EXPECT_EQ(main.timers(), 0u);
    main.advance(5s);
    EXPECT_EQ(log, (std::vector<std::string>{"send 1", "cancelled"}));
}
