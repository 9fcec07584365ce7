// The cursors a TIDAL browser keeps: where a walk into a list starts, what is kept, and
// the bound on how many lists are remembered.
#include <gtest/gtest.h>

#include "app/player/tidal_cursors.h"

using namespace korvel::app;
using Start = TidalCursors::Start;

// Three consecutive pages of one list and one page of another are kept, then looked up by offset.
// The rows sit on both sides of each boundary: offset 39 still starts at 20 with "c20", while 40
// starts at 40.
TEST(TidalCursors, AWalkStartsFromTheNearestPageAtOrBeforeTheOffset) {
    TidalCursors cursors;
    // A cursor is filed under the offset that follows its page, after + count: 0 + 20 puts "c20"
    // at 20.
    cursors.keep("album/1/items", 0, 20, "c20");
    cursors.keep("album/1/items", 20, 20, "c40");
    cursors.keep("album/1/items", 40, 20, "c60");
    cursors.keep("album/2/items", 0, 10, "other");
    struct Row {
        std::string list;
        std::int64_t offset;
        Start start;
    };
    // With nothing filed at or before the offset, or an unknown list, the walk starts at 0 without
    // a cursor.
    const Row rows[] = {
        {"album/1/items", 0, {0, std::nullopt}},   {"album/1/items", 19, {0, std::nullopt}},
        {"album/1/items", 20, {20, "c20"}},        {"album/1/items", 39, {20, "c20"}},
        {"album/1/items", 40, {40, "c40"}},        {"album/1/items", 60, {60, "c60"}},
        {"album/1/items", 5000, {60, "c60"}},      {"album/2/items", 10, {10, "other"}},
        {"album/2/items", 9, {0, std::nullopt}},   {"album/3/items", 40, {0, std::nullopt}},
        {"library-songs", 20, {0, std::nullopt}},
    };
    for (const Row& row : rows) EXPECT_EQ(cursors.start(row.list, row.offset), row.start) << row.list << " " << row.offset;
}

TEST(TidalCursors, OnlyPagesWithEntriesAndACursorAreKeptAndALaterCursorReplacesAnEarlierOne) {
    struct Row {
        std::int64_t after;
        std::int64_t count;
        std::optional<std::string> cursor;
        bool kept;
    };
    const Row rows[] = {{0, 20, "c", true}, {0, 0, "c", false}, {0, -3, "c", false}, {0, 20, std::nullopt, false}};
    for (const Row& row : rows) {
        TidalCursors cursors;
        cursors.keep("playlist/p/items", row.after, row.count, row.cursor);
        // A kept page is found at 0 + 20; otherwise the lookup falls back to the default Start,
        // offset 0 and no cursor.
        const Start expected = row.kept ? Start{20, row.cursor} : Start{};
        EXPECT_EQ(cursors.start("playlist/p/items", 20), expected) << row.count;
    }
    TidalCursors cursors;
    cursors.keep("playlist/p/items", 0, 20, "first");
    // 10 + 10 lands on the same offset as 0 + 20, so "second" takes the place of "first".
    cursors.keep("playlist/p/items", 10, 10, "second");
    EXPECT_EQ(cursors.start("playlist/p/items", 25), (Start{20, "second"}));
}

TEST(TidalCursors, ANewListPastTheBoundEmptiesTheTableButAKnownOneDoesNot) {
    TidalCursors cursors;
    // Distinct names fill the table exactly to its bound, which must not empty it yet.
    for (std::size_t i = 0; i < TidalCursors::kMaxLists; ++i) cursors.keep("album/" + std::to_string(i) + "/items", 0, 5, "c");
    EXPECT_EQ(cursors.lists(), TidalCursors::kMaxLists);
    cursors.keep("album/0/items", 5, 5, "again");  // already known: nothing is forgotten
    EXPECT_EQ(cursors.lists(), TidalCursors::kMaxLists);
    EXPECT_EQ(cursors.start("album/0/items", 10), (Start{10, "again"}));
    // This needs kMaxLists to be at least 500, or album/499 would never have been kept.
    EXPECT_EQ(cursors.start("album/499/items", 5), (Start{5, "c"}));

    cursors.keep("library-albums", 0, 5, "new");
    // The count is 1, not 0: the table is emptied before the new list goes in, so the newcomer
    // survives.
    EXPECT_EQ(cursors.lists(), 1u);
    EXPECT_EQ(cursors.start("album/0/items", 10), Start{});
    EXPECT_EQ(cursors.start("library-albums", 5), (Start{5, "new"}));
}
