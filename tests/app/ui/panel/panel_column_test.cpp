// The panel's column gives its page area what the window leaves beside the pinned parts,
// and only when two closed sound cards fit there too; otherwise nothing is cut and the
// whole face scrolls. The face's layout makes that room first from the app volumes.
#include <gtest/gtest.h>

#include "app/ui/panel/panel_column.h"
#include "app/ui/panel/panel_layout.h"

namespace korvel::app {
namespace {
namespace panel_column_test {

using Kind = PanelPart::Kind;

TEST(PanelColumn, GivesTheScrollPartTheRoomLeftOnlyWhenThePinnedAndRowPartsFit) {
    struct Case {
        const char* what;
        std::optional<int> room;
        std::vector<PanelPart> parts;
        std::vector<int> heights;
        bool wholeScrolls;
    };
    const Case cases[] = {
        {"room for all but the scroll part's overflow", 500,
         {{Kind::pinned, 300}, {Kind::row, 120}, {Kind::scroll, 400}}, {300, 0, 200}, false},
        {"the row part does not fit beside the pinned ones", 500,
         {{Kind::pinned, 300}, {Kind::row, 250}, {Kind::scroll, 400}}, {300, 0, 400}, true},
        {"room exactly for the pinned and row parts still clamps", 420,
         {{Kind::pinned, 300}, {Kind::row, 120}, {Kind::scroll, 400}}, {300, 0, 120}, false},
        {"a short scroll part keeps its own height", 500, {{Kind::pinned, 300}, {Kind::scroll, 150}}, {300, 150}, false},
        {"no room known: nothing is clamped", std::nullopt,
         {{Kind::pinned, 300}, {Kind::scroll, 400}, {Kind::pinned, 100}}, {300, 400, 100}, false},
        {"a leaving part takes no room", 500,
         {{Kind::pinned, 300}, {Kind::pinned, 40, true}, {Kind::scroll, 400}}, {300, 0, 200}, false},
        {"pinned parts taller than the room: the whole face scrolls", 250,
         {{Kind::pinned, 300}, {Kind::scroll, 0}}, {300, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int> heights = PanelColumn::heights(c.room, c.parts);
        EXPECT_EQ(heights, c.heights);
        int column = 0;
        for (int h : heights) column += h;
        EXPECT_EQ(PanelColumn::wholeScrolls(c.room, column), c.wholeScrolls);
    }
}

// The face's layout from its content and room alone: the tweak page (all of itself) and the
// sound page (two closed cards) take the app volumes' list down to one row, then the whole
// bottom stack, before their own area scrolls; the first page takes the list down to one
// row and no further. Rows of 300 (fixed), 40 (volume), 1 (divider), 40 + 120 (the apps and
// their list, rows of 36): 501 beside the page.
TEST(PanelLayout, APageTakesTheListThenTheBottomStackBeforeItScrolls) {
    struct Case {
        const char* what;
        std::optional<int> room;
        bool tweak;
        int page;
        std::vector<int> rows;
        int list;
        PanelLayout::Plan plan;
    };
    const Case cases[] = {
        {"the first page in a tall room", 800, false, 250, {}, 120, {true, std::nullopt, 250, 751, false}},
        {"the tweak page beside everything", 800, true, 250, {}, 120, {true, std::nullopt, 250, 751, false}},
        {"51 short: the list gives them and keeps 69", 700, true, 250, {}, 120, {true, 69, 250, 700, false}},
        {"101 short: one row would not stay, so the stack goes", 650, true, 250, {}, 120, {false, std::nullopt, 250, 550, false}},
        {"a collapsed list gives nothing", 600, true, 250, {}, 0, {false, std::nullopt, 250, 550, false}},
        {"too short even alone: the page area scrolls", 500, true, 250, {}, 120, {false, std::nullopt, 200, 500, false}},
        {"no room known: nothing is cut", std::nullopt, true, 250, {}, 120, {true, std::nullopt, 250, 751, false}},
        {"two closed cards fit: the sound page scrolls inside", 700, false, 250, {40, 40}, 120, {true, std::nullopt, 199, 700, false}},
        {"one short of two cards: the list gives it", 700, false, 250, {100, 100}, 120, {true, 119, 200, 700, false}},
        {"far short: the stack gives the cards its room", 600, false, 250, {120, 120}, 120, {false, std::nullopt, 250, 550, false}},
        {"not even beside the fixed rows: the whole face scrolls", 500, false, 250, {120, 120}, 120,
         {false, std::nullopt, 250, 550, true}},
        {"the first page a little short: the list gives", 480, false, 0, {}, 120, {true, 99, 0, 480, false}},
        {"far short: the list keeps a row, the face scrolls", 400, false, 0, {}, 120, {true, 36, 0, 417, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelLayout::Content content{c.room, c.tweak, c.page, 300, 40, 1, PanelLayout::Apps{40, c.list, 36}, c.rows};
        const PanelLayout::Plan plan = PanelLayout::plan(content);
        EXPECT_EQ(plan.bottom, c.plan.bottom);
        EXPECT_EQ(plan.listRoom, c.plan.listRoom);
        EXPECT_EQ(plan.pageArea, c.plan.pageArea);
        EXPECT_EQ(plan.column, c.plan.column);
        EXPECT_EQ(plan.wholeScrolls, c.plan.wholeScrolls);
    }
}

}  // namespace panel_column_test
}  // namespace
}  // namespace korvel::app
