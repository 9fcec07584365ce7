// Finding the status item's icon: a frame only when wholly on one screen, and the bounded
// wait for it, which completes at most once and never after its owner is gone.
#include <optional>
#include <vector>

#include <QRect>
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/ui/menu_bar/status_item.h"

namespace korvel::app {
namespace {
namespace icon_place_test {

TEST(IconPlace, AFrameCountsOnlyWhollyInsideOneScreen) {
    const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    EXPECT_EQ(IconPlace::onScreen(QRect(1890, 0, 24, 24), screens), QRect(1890, 0, 24, 24));
    EXPECT_EQ(IconPlace::onScreen(QRect(3000, 10, 24, 24), screens), QRect(3000, 10, 24, 24));
    EXPECT_FALSE(IconPlace::onScreen(QRect(1910, 0, 24, 24), screens));  // across two screens
    EXPECT_FALSE(IconPlace::onScreen(QRect(-12, 0, 24, 24), screens));   // half off every screen
    EXPECT_FALSE(IconPlace::onScreen(QRect(10, 10, 0, 0), screens));     // empty
    EXPECT_FALSE(IconPlace::onScreen(QRect(10, 10, 24, 24), {}));        // no screens
}

struct IconWait : ::testing::Test {
    VirtualExecutor main;
    int reads = 0;
    std::vector<std::pair<std::optional<QRect>, int>> done;
    // A frame source that answers from its `answerAt`-th read on (counting from 1).
    std::function<std::optional<QRect>()> source(int answerAt) {
        return [this, answerAt]() -> std::optional<QRect> {
            return ++reads >= answerAt ? std::optional(QRect(100, 0, 24, 24)) : std::nullopt;
        };
    }
    void wait(int answerAt, int tries, std::function<bool()> alive = [] { return true; }) {
        IconPlace::wait(source(answerAt), tries, IconPlace::later(main), std::move(alive),
                        [this](std::optional<QRect> frame, int looks) { done.emplace_back(frame, looks); });
    }
    void settle() {
        for (int i = 0; i < 100; ++i) {
            main.advance(std::chrono::milliseconds(20));
            main.runUntilIdle();
        }
    }
};

TEST_F(IconWait, AFrameReadAtOnceCompletesWithNoLooks) {
    wait(1, 25);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], std::make_pair(std::optional(QRect(100, 0, 24, 24)), 0));
}

TEST_F(IconWait, AFrameOnTheThirdDelayedReadCompletesOnceWithThreeLooks) {
    wait(4, 25);  // the read at once, then three delayed ones
    settle();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], std::make_pair(std::optional(QRect(100, 0, 24, 24)), 3));
    EXPECT_EQ(reads, 4);
}

TEST_F(IconWait, ASourceThatNeverAnswersCompletesOnceWithNoneAfterItsTries) {
    wait(1000, 25);
    settle();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], std::make_pair(std::optional<QRect>(), 25));
    EXPECT_EQ(reads, 26);  // at most tries + 1 reads
}

TEST_F(IconWait, AnOwnerThatGoesMeanwhileNeverHearsTheEnd) {
    bool alive = true;
    wait(5, 25, [&] { return alive; });
    main.advance(std::chrono::milliseconds(20));
    main.runUntilIdle();
    alive = false;
    settle();
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(reads, 2);

    wait(1, 25, [] { return false; });  // gone before the first read
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(reads, 2);
}

}  // namespace icon_place_test
}  // namespace
}  // namespace korvel::app
