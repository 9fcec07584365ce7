// The status menu's Presets list with a store of 10,000 presets on the real korveld, as the
// user meets it: opened from the menu with the keys, walked with the arrows, Page Down and
// End, scrolled by the wheel, chosen with Return and with a click; korveld plays what was
// chosen, and the tick follows a selection another client made; a screen reader reaches
// every row.
#include <filesystem>
#include <map>

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>
#include <QWidgetAction>

#include "app/ui/menu_bar/menu_rows_view.h"
#include "app/ui/menu_bar/status_menu_model.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "tests/zov/korveld/many_presets.h"

namespace korvel::app::testing {
namespace {

struct StatusMenuOfALargeStore : PanelOnKorveld {
    static constexpr int count = 10000;
    std::unique_ptr<QMenu> menu;

    void startDaemon() override {
        std::filesystem::create_directories(dir.path() / "data");
        kt::write_file(dir.path() / "data" / "zov.json", korvel::json::write(kt::many_presets_store(count, 1.0, false)));
        PanelOnKorveld::startDaemon();
    }
    void TearDown() override {
        if (menu) menu->hide();
        menu.reset();
        PanelOnKorveld::TearDown();
    }
    std::string selected() { return get("/state")["selected"].get<std::string>(); }
    void select(const std::string& id) {
        using Body = std::map<std::string, std::string>;
        ZovClient c = client;
        testing::run(main, c.revisioned<json::Value, Body>("POST", "/presets/select", Body{{"id", id}}));
    }
    // The preset ids in the list's order, as the menu's model lists them.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (const auto& entry : StatusMenuModel::presetEntries(store->presets.presets().peek(), store->presets.selectedID().peek()))
            if (const auto* item = std::get_if<StatusMenuModel::Item>(&entry.value))
                if (const auto* pick = item->action ? std::get_if<StatusMenuModel::SelectPreset>(&*item->action) : nullptr)
                    out.push_back(pick->id);
        return out;
    }
    static QMenu* shownPopUp() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
    // A key pressed on whatever the window system gives the keys: the popped-up menu.
    static void press(Qt::Key key) {
        QWidget* popUp = QApplication::activePopupWidget();
        ASSERT_TRUE(popUp && popUp->windowHandle());
        QTest::keyClick(popUp->windowHandle(), key);
        QCoreApplication::processEvents();
    }
    // Opens the status menu at the top left and its Presets submenu with the keys.
    MenuRowsView* openPresetsWithKeys() {
        menu = panel->menu();
        if (!menu) return nullptr;
        menu->popup(QPoint(10, 10));
        if (!QTest::qWaitForWindowExposed(menu.get(), 30000)) return nullptr;
        QAction* presets = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == "Presets") presets = action;
        // The level shown is the only one made: the Presets list waits for its first showing.
        EXPECT_TRUE(presets && presets->menu() && presets->menu()->actions().isEmpty());
        for (int i = 0; i < 2 && menu->activeAction() != presets; ++i) press(Qt::Key_Down);
        if (menu->activeAction() != presets) return nullptr;
        press(Qt::Key_Right);
        QMenu* sub = presets->menu();
        if (!QTest::qWaitFor([&] { return shownPopUp() == sub && sub->isVisible(); }, 30000)) return nullptr;
        return sub->findChild<MenuRowsView*>();
    }
};

TEST_F(StatusMenuOfALargeStore, KeysWalkTheListAndReturnPlaysTheRowTheyReached) {
    MenuRowsView* view = openPresetsWithKeys();
    ASSERT_TRUE(view) << "the status menu's Presets list was not shown as one view";
    const std::vector<std::string> ids = listed();
    ASSERT_EQ(view->count(), ids.size());
    ASSERT_GE(ids.size(), static_cast<std::size_t>(count));
    // The keys that opened the submenu lit its first row; its menu's entries are not one per preset.
    EXPECT_EQ(view->highlighted(), std::optional<std::size_t>(0));
    EXPECT_LT(view->parentWidget()->findChildren<QAction*>().size(), 10);
    for (int i = 0; i < 3; ++i) press(Qt::Key_Down);
    EXPECT_EQ(view->highlighted(), std::optional<std::size_t>(3));
    press(Qt::Key_PageDown);
    const std::size_t paged = 3 + view->shownRows() - 1;
    EXPECT_EQ(view->highlighted(), std::optional<std::size_t>(paged));
    EXPECT_TRUE(view->rowRect(paged)) << "the row reached is out of view";
    press(Qt::Key_End);
    EXPECT_EQ(view->highlighted(), std::optional<std::size_t>(ids.size() - 1));
    EXPECT_EQ(view->top() + view->shownRows(), ids.size());
    // Down past the last row leaves the list for the menu's own items, and Up comes back to it.
    QMenu* sub = qobject_cast<QMenu*>(view->parentWidget());
    press(Qt::Key_Down);
    EXPECT_EQ(view->highlighted(), std::nullopt);
    ASSERT_TRUE(sub && sub->activeAction());
    // (Without a name dialog here "Save Current as Preset…" is disabled, and the keys pass it.)
    EXPECT_EQ(sub->activeAction()->text(), "Manage Presets…");
    press(Qt::Key_Up);
    EXPECT_EQ(view->highlighted(), std::optional<std::size_t>(ids.size() - 1));
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    const std::string chosen = ids[ids.size() - 3];
    ASSERT_NE(chosen, selected());
    press(Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible() && !sub->isVisible(); }, 10000)) << "the menus stayed open";
    EXPECT_TRUE(until([&] { return selected() == chosen; })) << "korveld plays " << selected() << ", not " << chosen;
}

TEST_F(StatusMenuOfALargeStore, TheWheelScrollsItAndAClickPlaysTheRowUnderThePointer) {
    MenuRowsView* view = openPresetsWithKeys();
    ASSERT_TRUE(view);
    const std::vector<std::string> ids = listed();
    QWindow* window = view->window()->windowHandle();
    ASSERT_TRUE(window);
    const QPoint inside = view->mapTo(view->window(), view->rowRect(view->top() + 2)->center());
    QTest::mouseMove(window, inside);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->highlighted() == std::optional<std::size_t>(2); }, 10000))
        << "the pointer does not light the row under it";
    // Ten notches down: thirty rows on, and the row under the pointer lit.
    for (int notch = 0; notch < 10; ++notch) {
        QWheelEvent wheel(QPointF(view->rowRect(view->top() + 2)->center()), QPointF(view->mapToGlobal(inside)),
                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
    }
    EXPECT_EQ(view->top(), 30u);
    const std::size_t row = view->top() + 2;
    const std::string chosen = ids[row];
    ASSERT_NE(chosen, selected());
    QTest::mouseMove(window, inside + QPoint(1, 0));
    QTest::mouseClick(window, Qt::LeftButton, {}, inside + QPoint(1, 0));
    EXPECT_TRUE(until([&] { return selected() == chosen; })) << "korveld plays " << selected() << ", not " << chosen;
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(StatusMenuOfALargeStore, TheTickFollowsASelectionMadeElsewhere) {
    const std::vector<std::string> ids = listed();
    const std::string other = ids[5];
    ASSERT_NE(other, selected());
    select(other);
    ASSERT_TRUE(until([&] { return store->presets.selectedID().peek() == other; }));
    MenuRowsView* view = openPresetsWithKeys();
    ASSERT_TRUE(view);
    // The sixth row holds the tick, drawn: its check column differs from the row under it.
    QCoreApplication::processEvents();
    const QImage drawn = view->grab().toImage();
    auto checkColumn = [&](std::size_t row) { return drawn.copy(view->rowRect(row)->adjusted(0, 0, -view->width() + 28, 0)); };
    EXPECT_NE(checkColumn(5), checkColumn(6)) << "no tick drawn on the selected preset's row";
    EXPECT_EQ(checkColumn(6), checkColumn(7));
}

// Every row is an element of its own to a screen reader, named as the preset, in view or
// not; the row the keys are on has the focus, and pressing a row out of view plays it.
TEST_F(StatusMenuOfALargeStore, AScreenReaderReachesEveryRowAndPressesOne) {
    MenuRowsView* view = openPresetsWithKeys();
    ASSERT_TRUE(view);
    const std::vector<std::string> ids = listed();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->childCount(), static_cast<int>(ids.size()));
    auto named = [&](const std::string& id) {
        for (const Preset& p : store->presets.presets().peek())
            if (p.id == id) return QString::fromStdString(p.name);
        return QString();
    };
    for (const std::size_t row : {std::size_t{0}, std::size_t{1}, ids.size() / 2, ids.size() - 1}) {
        SCOPED_TRACE(row);
        QAccessibleInterface* element = list->child(static_cast<int>(row));
        ASSERT_TRUE(element);
        EXPECT_EQ(element->text(QAccessible::Name), named(ids[row]));
        EXPECT_EQ(element->role(), QAccessible::MenuItem);
        EXPECT_EQ(element->state().offscreen, !view->rowRect(row).has_value());
        EXPECT_EQ(element->state().focused, row == 0);
    }
    const std::size_t far = ids.size() - 10;
    ASSERT_NE(ids[far], selected());
    QAccessibleInterface* element = list->child(static_cast<int>(far));
    ASSERT_TRUE(element && element->actionInterface());
    element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(until([&] { return selected() == ids[far]; })) << "korveld plays " << selected() << ", not " << ids[far];
}

}  // namespace
}  // namespace korvel::app::testing
