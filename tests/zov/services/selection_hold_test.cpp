// The selection hold and the store as phones see it, on a daemon object.

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "zov/services/daemon.h"

namespace zov {
namespace {

class SelectionHoldAndSeen : public ::testing::Test {
protected:
    SelectionHoldAndSeen() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        *daemon.store.lock() = Store::fresh();
    }
    testing::TempFolder folder;
    Daemon daemon;
};

TEST_F(SelectionHoldAndSeen, EachSelectionByHandHoldsWhatPlaysThen) {
    int track = 0;
    daemon.playing_now = [&] {
        return std::optional<json::Value>(json::Value{{"title", "t" + std::to_string(++track)}});
    };
    auto [before, count] = daemon.hold_selection();
    EXPECT_FALSE(before.has_value());
    EXPECT_EQ(count, 1u);
    auto [then, second] = daemon.hold_selection();
    EXPECT_EQ(then, (json::Value{{"title", "t1"}}));
    EXPECT_EQ(second, 2u);
    daemon.playing_now = nullptr;
    auto [last, third] = daemon.hold_selection();
    EXPECT_EQ(last, (json::Value{{"title", "t2"}}));
    EXPECT_EQ(third, 3u);
    EXPECT_FALSE(daemon.selection_hold.lock()->held.has_value()) << "nothing known plays";
}

TEST_F(SelectionHoldAndSeen, PhonesNeverSeeTheDraft) {
    auto held = daemon.store.lock();
    std::optional<Store> spare;
    EXPECT_FALSE(daemon.seen(*held, true, spare).store.draft.has_value());
    EXPECT_FALSE(spare) << "without a draft every caller sees the store itself";
    held->draft = held->playing();
    EXPECT_TRUE(daemon.seen(*held, false, spare).store.draft.has_value());
    EXPECT_FALSE(spare);
    EXPECT_FALSE(daemon.seen(*held, true, spare).store.draft.has_value());
    EXPECT_TRUE(held->draft.has_value()) << "the store itself keeps it";
}

}  // namespace
}  // namespace zov
