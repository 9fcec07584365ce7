// The selection hold and the store as phones see it, on a daemon object.

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "zov/services/daemon.h"

namespace zov {
namespace {
namespace selection_hold_test {

// Tests replace the playback's now_playing_state hook to decide what plays when a hold is taken,
// so no player is needed.
class SelectionHoldAndSeen : public ::testing::Test {
protected:
    SelectionHoldAndSeen() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        *daemon.store.lock() = Store::fresh();
    }
    testing::TempFolder folder;
    Daemon daemon;
};

now_playing::State track(const std::string& title) {
    now_playing::State state;
    state.available = state.playing = true;
    state.title = title;
    return state;
}

// hold_selection() stores what plays now and returns what was held before with the new count. The
// hook names a new track on each call: the first hold stores t1, the second stores t2 and returns
// t1, and the third returns t2.
TEST_F(SelectionHoldAndSeen, EachSelectionByHandHoldsWhatPlaysThen) {
    int played = 0;
    daemon.playback.now_playing_state = [&] { return track("t" + std::to_string(++played)); };
    auto [before, count] = daemon.now_playing.hold_selection();
    EXPECT_FALSE(before.has_value());
    EXPECT_EQ(count, 1u);
    auto [then, second] = daemon.now_playing.hold_selection();
    EXPECT_EQ(then, track("t1"));
    EXPECT_EQ(second, 2u);
    // With no hook the hold becomes an empty state; the earlier t2 must not stay held.
    daemon.playback.now_playing_state = nullptr;
    auto [last, third] = daemon.now_playing.hold_selection();
    EXPECT_EQ(last, track("t2"));
    EXPECT_EQ(third, 3u);
    EXPECT_EQ(daemon.now_playing.selection_hold.lock()->held, now_playing::State{}) << "nothing known plays";
}

TEST_F(SelectionHoldAndSeen, AFailedSaveGivesTheHoldBackUnlessANewerHoldCameIn) {
    daemon.playback.now_playing_state = [] { return track("first"); };
    daemon.now_playing.hold_selection();
    daemon.playback.now_playing_state = [] { return track("second"); };
    // This returns "first" with count 2. The count is still 2 when the hold is undone, so "first"
    // is put back and the count moves to 3.
    auto taken = daemon.now_playing.hold_selection();
    daemon.now_playing.undo_hold(taken);
    EXPECT_EQ(daemon.now_playing.selection_hold.lock()->held, track("first"));
    EXPECT_EQ(daemon.now_playing.selection_hold.lock()->count, 3u) << "giving back counts as a change too";

    // This hold has count 4 and the next one makes it 5, so undoing the older one finds a newer
    // count and changes nothing.
    auto stale = daemon.now_playing.hold_selection();
    daemon.playback.now_playing_state = [] { return track("third"); };
    daemon.now_playing.hold_selection();
    daemon.now_playing.undo_hold(stale);
    EXPECT_EQ(daemon.now_playing.selection_hold.lock()->held, track("third"));
    EXPECT_EQ(daemon.now_playing.selection_hold.lock()->count, 5u);
}

TEST_F(SelectionHoldAndSeen, PhonesNeverSeeTheDraft) {
    auto held = daemon.store.lock();
    // Room owned by the caller for a store without the draft; it has to outlive the view that
    // seen() returns.
    std::optional<Store> spare;
    EXPECT_FALSE(daemon.seen(*held, true, spare).store.draft.has_value());
    EXPECT_FALSE(spare) << "without a draft every caller sees the store itself";
    held->draft = held->playing();
    EXPECT_TRUE(daemon.seen(*held, false, spare).store.draft.has_value());
    EXPECT_FALSE(spare);
    EXPECT_FALSE(daemon.seen(*held, true, spare).store.draft.has_value());
    EXPECT_TRUE(held->draft.has_value()) << "the store itself keeps it";
}

}  // namespace selection_hold_test
}  // namespace
}  // namespace zov
