// The panel's column gives its page area what the window leaves beside the pinned parts,
// and only when two closed sound cards fit there too; otherwise nothing is cut and the
// whole face scrolls.
#include <gtest/gtest.h>

#include "app/ui/panel/panel_column.h"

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

}  // namespace panel_column_test
}  // namespace
}  // namespace korvel::app
