// Updates without an update framework: the inert updater, the replaced build reported
// once, the update-failure message and the give-up alert's title and body.
#include <gtest/gtest.h>

#include "app/shell/updates.h"

namespace korvel::app {
namespace {

TEST(Updates, TheInertUpdaterNeverUpdates) {
    InertUpdates updates;
    updates.setAutomaticChecks(true);
    updates.checkNow();
    EXPECT_FALSE(updates.available());
    EXPECT_FALSE(updates.canCheck());
    EXPECT_FALSE(updates.automaticChecks());
    EXPECT_EQ(updates.installing(), UpdateInstall::State::idle);
}

TEST(Updates, TheReplacedBuildIsReportedOnTheFirstStartOnly) {
    MemoryDefaults defaults;
    defaults.set("UpdateReplacedBuild", "0.9.0+abc");
    EXPECT_EQ(UpdateRecord::takeReplacedBuild(defaults), "0.9.0+abc");
    EXPECT_EQ(UpdateRecord::takeReplacedBuild(defaults), std::nullopt);
}

TEST(Updates, AFailedUpdateIsOnlyToldAfterAnUpdate) {
    EXPECT_EQ(UpdateRecord::failure(std::nullopt, "1.0+a", std::string("0.9+b")), std::nullopt);
    auto told = UpdateRecord::failure(std::string("anything"), "1.0+a", std::string("0.9+b"));
    ASSERT_TRUE(told);
    EXPECT_EQ(told->english,
              "The update didn't finish: korvel's sound engine is from another version. Restart your Mac.");
    EXPECT_EQ(UpdateRecord::failure(std::string("0.9+b"), "1.0+a", std::string("1.0+a")), std::nullopt);
}

TEST(Updates, TheAlertsTitleIsTheFirstLine) {
    struct Row {
        const char* text;
        const char* title;
        const char* body;
    };
    for (Row row : {Row{"korvel wasn't updated\nIt couldn't stop its sound engine in time", "korvel wasn't updated",
                        "It couldn't stop its sound engine in time"},
                    Row{"One line", "One line", ""}, Row{"\nSecond\nThird", "Second", "Third"}, Row{"", "", ""}}) {
        auto [title, body] = UpdateInstall::alert(AppMessage{row.text, row.text});
        EXPECT_EQ(title, row.title) << row.text;
        EXPECT_EQ(body, row.body) << row.text;
    }
}

TEST(Updates, TheFeedKeyMustBeTextAndNotBlank) {
    using Info = UpdateFeed::Information;
    EXPECT_EQ(UpdateFeed::key(std::nullopt), std::nullopt);
    EXPECT_EQ(UpdateFeed::key(Info{}), std::nullopt);
    EXPECT_EQ(UpdateFeed::key(Info{{UpdateFeed::kEntry, std::string(" \t\n")}}), std::nullopt);
    EXPECT_EQ(UpdateFeed::key(Info{{UpdateFeed::kEntry, true}}), std::nullopt);
    EXPECT_EQ(UpdateFeed::key(Info{{UpdateFeed::kEntry, std::string(" key= ")}}), " key= ");
}

}  // namespace
}  // namespace korvel::app
