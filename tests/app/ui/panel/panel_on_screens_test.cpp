// The panel on a real screen of 1366 × 768 and of 1600 × 1000 under openbox, against the
// real korveld with six apps listed: the plugins page keeps the face whole and scrolls
// inside its page area; the apps' list is as tall as its rows up to its own ceiling, where
// the room allows.
#include <QAbstractScrollArea>
#include <QScrollBar>

#include "tests/app/ui/panel/panel_on_screens.h"

namespace korvel::app {
namespace {
namespace editor_pages_test {

struct PanelOnScreensAtSize : PanelOnScreens, ::testing::WithParamInterface<Screen> {
    // Runs the case in a process of its own on a screen of the case's size; false there.
    bool elsewhere() {
        return korvel::testing::ranInAFreshProcess({"KORVEL_TEST_SCREEN=" + screenName(GetParam()) + "x24"});
    }
};

// The plugins page: the whole face inside the screen, its header, graph and footer shown
// whole, nothing scrolling but the page area, which scrolls inside itself to its last card.
// Where the bottom stack shows, it shows whole; on the short screen it gives its room to the
// page's cards (they need two closed cards' room beside the rest).
TEST_P(PanelOnScreensAtSize, ThePluginsPageKeepsTheFaceWholeAndScrollsInsideItsPageArea) {
    if (elsewhere()) return;
    ASSERT_NO_FATAL_FAILURE(openOnTheScreen(GetParam()));
    ASSERT_TRUE(face().pluginsRow());
    press(face().pluginsRow()->plugins());
    ASSERT_EQ(face().page(), "sound");
    ASSERT_NO_FATAL_FAILURE(settled("the plugins page"));
    EXPECT_TRUE(screen.contains(window().frameGeometry()))
        << "framed at " << window().frameGeometry().y() << ", " << window().frameGeometry().height() << " px tall";
    EXPECT_FALSE(face().wholeScroll().scrolls()) << "the whole face scrolls";
    EXPECT_LE(face().height(), window().height());
    const QRect inside = onScreen(window());
    std::vector<std::pair<const char*, QWidget*>> parts{
        {"header", &face().header()}, {"graph", &face().pinned().graph()}, {"footer", &face().footer()},
        {"page area", &face().pageArea()}};
    if (face().volumeRow()->isVisible()) parts.emplace_back("volume row", face().volumeRow());
    if (face().apps()->isVisible()) parts.emplace_back("apps", face().apps());
    for (const auto& [name, part] : parts) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(whole(*part)) << "cut to " << part->visibleRegion().boundingRect().height() << " of "
                                  << part->height();
        EXPECT_TRUE(inside.contains(onScreen(*part)) && screen.contains(onScreen(*part)))
            << onScreen(*part).y() << ", " << part->height() << " px tall";
    }
    // The page area scrolls inside itself, down to the last card, shown whole inside it.
    auto* area = static_cast<QAbstractScrollArea*>(&face().pageArea());
    QScrollBar* bar = area->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0) << "the page area shows all " << face().pageArea().height() << " px";
    bar->setValue(bar->maximum());
    settleAll();
    const std::vector<SoundCardView*> cards = face().drawer().cards();
    ASSERT_FALSE(cards.empty());
    const QRect last = onScreen(*cards.back());
    EXPECT_TRUE(onScreen(*area->viewport()).contains(last)) << "the last card at " << last.y() << ", " << last.height()
                                                            << " px tall";
    // What the screen shows: the footer, at the face's foot, drawn there.
    expectTheScreenShows(face().footer(), "the footer");
}

// The apps' list with six rows: as tall as its rows, up to its own ceiling of 156 px (the
// list scrolls past it), where the screen has room; where the face would not fit the room
// (the short screen) the list gives its room, keeping one row or more, and the face stays
// whole. Every row can be scrolled to and shown whole; the screen shows the list drawn.
TEST_P(PanelOnScreensAtSize, TheAppsListIsAsTallAsItsRowsUpToItsCeilingWhereTheScreenHasRoom) {
    if (elsewhere()) return;
    ASSERT_NO_FATAL_FAILURE(openOnTheScreen(GetParam()));
    ASSERT_NO_FATAL_FAILURE(settled("the first page"));
    AppsSection& apps = *face().apps();
    ASSERT_TRUE(apps.isExpanded());
    const std::vector<AppRow*> rows = apps.rows();
    ASSERT_EQ(rows.size(), 6u);
    int tall = 0;
    for (AppRow* row : rows) tall += row->height();
    tall += 6 * 5;
    ui::PanelScroll& list = apps.list();
    const QRect room(QPoint(0, 0), window().size());
    const int spare = screen.bottom() + 1 - window().geometry().top() -
                      (face().height() - list.height());  // what the room leaves the list
    EXPECT_FALSE(face().wholeScroll().scrolls()) << "the whole face scrolls";
    EXPECT_TRUE(screen.contains(window().frameGeometry()));
    EXPECT_EQ(list.height(), std::min({tall, AppsSection::maxRowsHeight, spare}))
        << "rows " << tall << " px tall, " << spare << " px left by the room";
    EXPECT_GE(list.height(), rows.front()->height()) << "not even one row";
    EXPECT_TRUE(whole(list));
    EXPECT_TRUE(room.contains(QRect(list.mapTo(&window(), QPoint(0, 0)), list.size())));
    QScrollBar* bar = list.verticalScrollBar();
    EXPECT_EQ(bar->maximum(), tall - list.height());
    // Every row shown whole at some point of the list's scroll.
    for (AppRow* row : rows) {
        SCOPED_TRACE(row->name().toStdString());
        const int top = row->mapTo(list.widget(), QPoint(0, 0)).y();
        bar->setValue(std::clamp(top, bar->minimum(), bar->maximum()));
        settleAll();
        EXPECT_TRUE(onScreen(*list.viewport()).contains(onScreen(*row)));
        EXPECT_TRUE(screen.contains(onScreen(*row)));
    }
    bar->setValue(bar->maximum());
    settleAll();
    expectTheScreenShows(list, "the list at its end");
}

INSTANTIATE_TEST_SUITE_P(Screens, PanelOnScreensAtSize, ::testing::ValuesIn(screens),
                         [](const auto& info) { return "at" + screenName(info.param); });

}  // namespace editor_pages_test
}  // namespace
}  // namespace korvel::app
