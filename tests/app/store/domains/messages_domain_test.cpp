// The messages domain alone, over a fake of what the domains share and virtual time: an
// error held by another domain (the band solo's owed clear) outlasts the timed clearing of
// an earlier error, and only its own withdrawal takes it away.
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/messages_domain.h"
#include "tests/app/store/domains/fake_store_shared.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeStoreShared;

namespace {

struct MessagesAlone : ::testing::Test {
    VirtualExecutor main;
    FakeStoreShared shared{main};
    MessagesDomain messages{shared};

    void settle(Executor::Duration span) {
        main.runUntilIdle();
        main.advance(span);
        main.runUntilIdle();
    }
    std::optional<std::string> shownError() {
        const auto& error = messages.lastError().peek();
        return error ? std::optional(error->english) : std::nullopt;
    }
    static AppMessage words(const std::string& text) { return AppMessage{text, text}; }
};

}  // namespace

TEST_F(MessagesAlone, AHeldErrorOutlastsAnEarlierErrorsClearingAndGoesOnlyWhenWithdrawn) {
    messages.showError(words("Couldn't save."));
    settle(2s);
    messages.holdError(words("The band still plays alone."));
    settle(3s);  // the first error's four seconds are over: its clearing is stale
    EXPECT_EQ(shownError(), "The band still plays alone.");
    messages.withdrawError(words("Couldn't save."));  // not the one shown: nothing goes
    EXPECT_EQ(shownError(), "The band still plays alone.");
    settle(1min);
    EXPECT_EQ(shownError(), "The band still plays alone.");
    messages.withdrawError(words("The band still plays alone."));
    EXPECT_EQ(shownError(), std::nullopt);
}

TEST_F(MessagesAlone, AnErrorShownOverAHeldOneClearsOnItsOwnTime) {
    messages.holdError(words("The band still plays alone."));
    messages.showError(words("Couldn't save."));
    settle(3999ms);
    EXPECT_EQ(shownError(), "Couldn't save.");
    settle(1ms);
    EXPECT_EQ(shownError(), std::nullopt);
    // Withdrawing the held words now takes nothing away that shows.
    messages.showError(words("Couldn't delete."));
    messages.withdrawError(words("The band still plays alone."));
    EXPECT_EQ(shownError(), "Couldn't delete.");
}

TEST_F(MessagesAlone, ANoticeShowsSixSecondsANewerOneItsOwnSixAndClearingTakesBothAway) {
    messages.showNotice(words("Copied."));
    settle(4s);
    messages.showNotice(words("Signed in."));
    settle(2s);  // the first notice's six seconds are over: its clearing is stale
    ASSERT_TRUE(messages.notice().peek());
    EXPECT_EQ(messages.notice().peek()->english, "Signed in.");
    settle(4s);
    EXPECT_FALSE(messages.notice().peek());
    messages.showNotice(words("Signed out."));
    messages.putError(words("Couldn't sign out."));
    messages.clear();
    EXPECT_FALSE(messages.notice().peek());
    EXPECT_EQ(shownError(), std::nullopt);
}
