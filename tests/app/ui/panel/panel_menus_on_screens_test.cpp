// Every item of every pop-up list of the panel can be seen whole inside the screen, on a
// real screen of 1366 × 768 and of 1600 × 1000 under openbox, with 3 presets of the user's
// and with 1,000.
#include <QAbstractScrollArea>
#include <QScrollBar>

#include "app/ui/kit/popup/popup_list_host.h"
#include "tests/app/ui/panel/panel_on_screens.h"

namespace korvel::app {
namespace {
namespace editor_pages_test {

// Every pop-up list the panel opens (the auto presets' Assign Preset menu, the preset menu
// and the preset's actions), with the user's 3 presets and with 1,000: the list lies inside
// the window and the screen, and every one of its rows is shown whole inside the list at
// some point of its scroll, the last one at its end (reached with the End key too).
struct PanelMenusOnScreens : PanelOnScreens, ::testing::WithParamInterface<std::tuple<Screen, int>> {
    PanelMenusOnScreens() { presets = std::get<1>(GetParam()); }
};

TEST_P(PanelMenusOnScreens, EveryItemOfEveryMenuIsShownWholeInsideTheScreen) {
    const auto [size, count] = GetParam();
    if (korvel::testing::ranInAFreshProcess({"KORVEL_TEST_SCREEN=" + screenName(size) + "x24"})) return;
    ASSERT_NO_FATAL_FAILURE(openOnTheScreen(size));
    ASSERT_TRUE(until([&] {
        settleAll();
        return store->presets.presets().peek().size() >= static_cast<std::size_t>(count) && face().nowPlaying() &&
               face().nowPlayingRow()->isVisible();
    })) << store->presets.presets().peek().size() << " presets listed";
    ASSERT_NO_FATAL_FAILURE(settled("the first page"));
    const std::vector<std::pair<const char*, ui::PopUpListButton*>> menus{
        {"Assign Preset", &face().nowPlaying()->assignButton()},
        {"the preset menu", &bar().presetButton()},
        {"the preset's actions", &bar().actionsButton()}};
    for (const auto& [name, button] : menus) {
        SCOPED_TRACE(name);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settleAll();
        ui::PopUpListView* list = host().listView();
        ASSERT_TRUE(list) << "no list opened";
        const QRect frame = onScreen(*list);
        EXPECT_TRUE(screen.contains(frame)) << frame.y() << ", " << frame.height() << " px tall";
        EXPECT_TRUE(onScreen(window()).contains(frame));
        auto* scroll = list->findChild<QAbstractScrollArea*>();
        ASSERT_TRUE(scroll);
        QScrollBar* bar = scroll->verticalScrollBar();
        const QRect view = onScreen(*scroll->viewport()).intersected(frame);
        // A row per entry, made while in view.
        const std::vector<ui::PopUpRow*>& rows = list->rows();
        std::vector<bool> seen(rows.size(), false);
        // From the top to the end, as a wheel goes, and the end itself, by the list's
        // height less its tallest row made so far: a row no taller than that lies whole
        // in the list at one of those positions. A taller row made further down can
        // only be left unseen, which fails the case.
        int tallest = 0;
        auto look = [&] {
            settleAll();
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (!rows[i]) continue;
                const QRect at = onScreen(*rows[i]);
                tallest = std::max(tallest, at.height());
                if (view.contains(at) && screen.contains(at)) seen[i] = true;
            }
        };
        for (int at = bar->minimum(); at < bar->maximum(); at += std::max(1, view.height() - tallest)) {
            bar->setValue(at);
            look();
        }
        bar->setValue(bar->maximum());
        look();
        int unseen = 0;
        std::string first;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!seen[i] && ++unseen == 1) first = std::to_string(i) + " of " + std::to_string(rows.size());
        EXPECT_EQ(unseen, 0) << "rows never shown whole inside the screen, the first " << first;
        // The End key brings the last row whole into the list (it scrolls it as far as it goes).
        bar->setValue(bar->minimum());
        settleAll();
        QTest::keyClick(list, Qt::Key_End);
        settleAll();
        ASSERT_TRUE(rows.back()) << "after End the last row is not made";
        const QRect lastRow = onScreen(*rows.back());
        EXPECT_TRUE(view.contains(lastRow) && screen.contains(lastRow))
            << "after End the last row at " << lastRow.y() << ", " << lastRow.height() << " px tall; the list ends at "
            << view.bottom();
        QTest::keyClick(list, Qt::Key_Escape);
        settleAll();
        ASSERT_FALSE(host().listView());
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, PanelMenusOnScreens, ::testing::Combine(::testing::ValuesIn(screens), ::testing::Values(3, 1000)),
                         [](const auto& info) {
                             return "at" + screenName(std::get<0>(info.param)) + "With" +
                                    std::to_string(std::get<1>(info.param)) + "Presets";
                         });


}  // namespace editor_pages_test
}  // namespace
}  // namespace korvel::app
