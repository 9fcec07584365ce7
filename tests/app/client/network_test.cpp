// The network threads at the end of the process: `shutdown()` stops them once the work
// already queued on them has run, and a hold on one that is dropped afterwards waits for
// nothing, even inside a cancellation that the network thread itself waits on (as a
// stream's cleanup does when the store's loop is cancelled while the application ends).
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/client/network.h"
#include "app/runtime/cancel_token.h"

namespace korvel::app {
namespace {
namespace network_test {

void holdDroppedInsideACancellationAfterShutdown() {
    ::alarm(60);  // a deadlock ends this process by its alarm instead of hanging the suite
    auto hold = Network::streams();
    std::atomic<bool> ran{false};
    hold->run([&ran](QNetworkAccessManager&) { ran = true; });
    Network::shutdown();
    if (!ran) std::_Exit(3);

    CancelToken token;
    std::atomic<bool> cancelling{false};
    auto registration = std::make_shared<std::unique_ptr<CancelToken::Registration>>();
    // The network thread lets go of the registration while the cancellation runs, and so
    // waits for it to return.
    hold->run([registration, &cancelling](QNetworkAccessManager&) {
        while (!cancelling) std::this_thread::yield();
        registration->reset();
    });
    // The cancellation holds the last hold on the network and drops it.
    *registration = token.onCancel([&cancelling, hold = std::move(hold)]() mutable {
        cancelling = true;
        hold.reset();
    });
    token.cancel();
    std::_Exit(0);
}

TEST(NetworkDeathTest, AHoldDroppedAfterShutdownNeverWaitsForTheThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(holdDroppedInsideACancellationAfterShutdown(), ::testing::ExitedWithCode(0), "");
}

}  // namespace network_test
}  // namespace
}  // namespace korvel::app
