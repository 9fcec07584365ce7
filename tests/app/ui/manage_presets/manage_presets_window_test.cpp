// The Manage Presets window as a user meets it, against the real korveld through the
// store: own presets in sections by kind with "Playing" on the one that plays, rows picked
// with clicks, Shift-clicks and the arrow keys, Delete asking once and then deleting the
// picked presets on korveld (a playing one's successor told in the notes), Escape closing.
#include <filesystem>
#include <map>

#include <QAbstractButton>
#include <QAccessible>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/manage_presets/manage_presets_window.h"
#include "tests/app/ui/editor/editor_fixture.h"
#include "tests/zov/korveld/many_presets.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/sources/manage_presets_source.h"

namespace korvel::app::ui {
namespace {
namespace manage_presets_window_test {

using testing::bell;

struct ManagePresetsOnKorveld : testing::EditorOnKorveld {
    std::unique_ptr<ManagePresetsWindow> window;

    // Stores the preset on korveld and waits until the store lists it; its id.
    std::string stored(const std::string& name, Kind kind) {
        Preset p;
        p.id = "manage-" + name;
        p.name = name;
        p.kind = kind;
        p.bands = {bell(1000, 2)};
        if (kind == Kind::graphic) {
            p.bands.clear();
            for (double hz : {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}) p.bands.push_back(bell(hz, 1));
        }
        std::string id;
        auto listed = [&] { return std::ranges::any_of(store->presets.presets().peek(), [&](const Preset& q) { return q.id == id; }); };
        for (int attempt = 0; attempt < 10 && (id.empty() || !listed()); ++attempt) {
            id = call<Preset, Upsert>("POST", "/presets", Upsert{p, false}).reply.id;
            until(listed, 3);
        }
        EXPECT_TRUE(listed()) << name;
        return id;
    }
    std::vector<std::string> daemonIDs() {
        std::vector<std::string> ids;
        for (const Preset& p : call<std::vector<Preset>>("GET", "/presets").reply) ids.push_back(p.id);
        return ids;
    }
    void TearDown() override {
        window.reset();
        EditorOnKorveld::TearDown();
    }
};

TEST_F(ManagePresetsOnKorveld, RowsArePickedByClicksAndKeysAndDeleteAsksThenDeletesOnKorveld) {
    const std::string bright = stored("Bright", Kind::parametric);
    const std::string warm = stored("Warm", Kind::parametric);
    const std::string faders = stored("Faders", Kind::graphic);
    Preset playing;
    playing.id = "manage-playing";
    playing.name = "Playing one";
    playing.bands = {bell(500, -2)};
    choose(playing);
    const std::string playingID = store->presets.draft().peek()->id;

    window = std::make_unique<ManagePresetsWindow>(store->managePresetsSource(), main);
    ASSERT_TRUE(testing::showActive(*window));
    settle();
    for (const auto& id : {bright, warm, faders, playingID}) ASSERT_TRUE(window->row(id)) << id;
    EXPECT_EQ(window->row(playingID)->detail(), "Playing");
    EXPECT_EQ(window->row(bright)->detail(), "");
    // To accessibility a row is its preset's name, "Playing" as its value on the one that plays.
    auto readOut = [&](const std::string& id, QAccessible::Text text) {
        return QAccessible::queryAccessibleInterface(window->row(id))->text(text).toStdString();
    };
    EXPECT_EQ(readOut(playingID, QAccessible::Name), "Playing one");
    EXPECT_EQ(readOut(playingID, QAccessible::Value), "Playing");
    EXPECT_EQ(readOut(bright, QAccessible::Value), "");
    ActionButton& remove = window->deleteButton();
    EXPECT_FALSE(remove.isEnabled());
    EXPECT_EQ(remove.text(), "Delete");

    // A click picks a row, a Shift-click spans to another, an arrow key moves the pick.
    QTest::mouseClick(window->row(bright), Qt::LeftButton, Qt::NoModifier, window->row(bright)->rect().center());
    settle();
    EXPECT_TRUE(window->row(bright)->picked());
    EXPECT_EQ(remove.text(), "Delete 1 Preset");
    QTest::keyClick(window.get(), Qt::Key_Down);
    settle();
    EXPECT_FALSE(window->row(bright)->picked());
    // The row below the clicked one is picked in its place.
    const std::vector<std::string> order = window->model().order();
    const auto below = std::next(std::ranges::find(order, bright));
    ASSERT_NE(below, order.end());
    EXPECT_EQ(window->model().picked(), std::vector<std::string>{*below});
    EXPECT_TRUE(window->row(*below)->picked());
    QTest::mouseClick(window->row(bright), Qt::LeftButton, Qt::NoModifier, window->row(bright)->rect().center());
    QTest::mouseClick(window->row(warm), Qt::LeftButton, Qt::ShiftModifier, window->row(warm)->rect().center());
    settle();
    const auto picked = window->model().picked();
    EXPECT_TRUE(std::ranges::find(picked, bright) != picked.end() && std::ranges::find(picked, warm) != picked.end());
    EXPECT_FALSE(window->row(faders)->picked());
    const std::string title = "Delete " + std::to_string(picked.size()) + " Presets";
    EXPECT_EQ(remove.text().toStdString(), title);

    // Delete asks once; its Delete removes exactly the picked presets on korveld.
    QTest::mouseClick(&remove, Qt::LeftButton, Qt::NoModifier, remove.rect().center());
    settle();
    ASSERT_TRUE(window->question());
    // Whole in the title bar too: the box is wide enough for its title.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->question(), 30000));
    EXPECT_EQ(window->question()->windowTitle().toStdString(), "Delete " + std::to_string(picked.size()) + " presets?");
    EXPECT_GE(window->question()->width(), ManagePresetsWindow::titleRoom(window->question()->windowTitle()));
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* b : window->question()->buttons())
        if (b->text() == "Delete") confirm = b;
    ASSERT_TRUE(confirm);
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_TRUE(until([&] {
        settle();
        const auto ids = daemonIDs();
        return std::ranges::none_of(picked, [&](const std::string& id) { return std::ranges::find(ids, id) != ids.end(); });
    }));
    EXPECT_TRUE(until([&] {
        settle();
        return !window->row(bright) && !window->row(warm);
    }));
    const auto ids = daemonIDs();
    EXPECT_NE(std::ranges::find(ids, faders), ids.end());
    EXPECT_NE(std::ranges::find(ids, playingID), ids.end());
    EXPECT_TRUE(window->model().picked().empty());
    EXPECT_FALSE(remove.isEnabled());

    // The playing preset deleted: the notes say what plays now; Escape closes and empties them.
    QTest::mouseClick(window->row(playingID), Qt::LeftButton, Qt::NoModifier, window->row(playingID)->rect().center());
    settle();
    QTest::keyClick(window.get(), Qt::Key_Delete);
    settle();
    ASSERT_TRUE(window->question());
    window->confirmDelete();
    ASSERT_TRUE(until([&] {
        settle();
        return !window->model().notes.peek().empty();
    }));
    EXPECT_NE(window->model().notes.peek().front().find("Playing one was playing."), std::string::npos)
        << window->model().notes.peek().front();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->model().notes.peek().empty());
}

TEST_F(ManagePresetsOnKorveld, ArrowKeysBringTheirRowIntoViewAndClicksLeaveTheListWhereItIs) {
    // More own presets than the window shows at once.
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) names.push_back("Long list " + std::string(i < 10 ? "0" : "") + std::to_string(i));
    for (const auto& name : names) {
        Preset p;
        p.id = "manage-long-" + name.substr(name.size() - 2);
        p.name = name;
        p.bands = {bell(1000, 2)};
        call<Preset, Upsert>("POST", "/presets", Upsert{p, false});
    }
    ASSERT_TRUE(until([&] {
        return std::ranges::count_if(store->presets.presets().peek(), [](const Preset& p) { return p.name.starts_with("Long list "); }) ==
               static_cast<long>(names.size());
    }));
    window = std::make_unique<ManagePresetsWindow>(store->managePresetsSource(), main);
    ASSERT_TRUE(testing::showActive(*window));
    settle();
    const std::vector<std::string> order = window->model().order();
    ASSERT_GE(order.size(), names.size());
    QScrollBar& bar = *window->list().verticalScrollBar();
    ASSERT_GT(bar.maximum(), 0) << "the list fits the window";
    QWidget& viewport = *window->list().viewport();
    // A row out of view is not made at all.
    auto inView = [&](const std::string& id) {
        const ListRow* r = window->row(id);
        if (!r) return false;
        const QRect place(r->mapTo(&viewport, QPoint(0, 0)), r->size());
        return viewport.rect().contains(place);
    };

    // Down from the first row to the last: every row the keys land on is in view.
    QTest::mouseClick(window->row(order.front()), Qt::LeftButton, Qt::NoModifier, window->row(order.front())->rect().center());
    settle();
    EXPECT_EQ(bar.value(), 0);
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(window.get(), Qt::Key_Down);
        settle();
        ASSERT_EQ(window->model().picked(), std::vector<std::string>{order[i]});
        EXPECT_TRUE(inView(order[i])) << order[i];
    }
    EXPECT_GT(bar.value(), 0);

    // The user scrolls back up and clicks a row there: the list stays where they put it,
    // and the keys' last row is left out of view.
    bar.setValue(0);
    settle();
    ASSERT_FALSE(inView(order.back()));
    QTest::mouseClick(window->row(order[1]), Qt::LeftButton, Qt::NoModifier, window->row(order[1])->rect().center());
    settle();
    EXPECT_EQ(window->model().picked(), std::vector<std::string>{order[1]});
    EXPECT_EQ(bar.value(), 0);
    // Shift-clicking the second row up to the first changes the pick only.
    QTest::mouseClick(window->row(order[0]), Qt::LeftButton, Qt::ShiftModifier, window->row(order[0])->rect().center());
    settle();
    EXPECT_EQ(window->model().picked().size(), 2u);
    EXPECT_EQ(bar.value(), 0);
    // Up from the first row stays there, in view.
    QTest::keyClick(window.get(), Qt::Key_Up);
    QTest::keyClick(window.get(), Qt::Key_Up);
    settle();
    EXPECT_EQ(window->model().picked(), std::vector<std::string>{order[0]});
    EXPECT_TRUE(inView(order[0]));
}

// korveld started over a store of 10,000 presets of the user's own.
struct ManagePresetsOfALargeStore : ManagePresetsOnKorveld {
    static constexpr int count = 10000;
    std::unique_ptr<korvel::testing::DaemonProcess> launchDaemon() override {
        std::filesystem::create_directories(dir.path() / "data");
        korvel::testing::write_file(dir.path() / "data" / "zov.json",
                                    korvel::json::write(korvel::testing::many_presets_store(count, 1.0, false)));
        return korvel::testing::DaemonProcess::start_listening(dir.path() / "data", daemonArguments());
    }
    // Every row the window holds (shown or not).
    std::vector<ListRow*> made() const {
        std::vector<ListRow*> rows;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (auto* r = dynamic_cast<ListRow*>(w)) rows.push_back(r);
        return rows;
    }
};

// The list of 10,000 presets is made of the rows in view: at the top, scrolled to the
// middle and after korveld deletes one of those shown, the window holds about a
// viewport's rows, each showing its own preset where the list has it; the deletion makes
// and drops no row, and the row below the deleted one moves up into its place; a rename
// shows in that row where it stands.
TEST_F(ManagePresetsOfALargeStore, TenThousandPresetsAreShownThroughTheRowsInViewAndADeletionMakesNone) {
    window = std::make_unique<ManagePresetsWindow>(store->managePresetsSource(), main);
    ASSERT_TRUE(testing::showActive(*window));
    ASSERT_TRUE(until([&] {
        settle();
        return window->model().order().size() == static_cast<std::size_t>(count);
    }));
    QScrollBar& bar = *window->list().verticalScrollBar();
    QWidget& viewport = *window->list().viewport();
    const int fits = viewport.height() / ManagePresetsWindow::rowHeight + 2;
    // Every row made stands for a listed preset in view, under its own name, in list order.
    auto shownInOrder = [&](const std::vector<std::string>& order) {
        std::vector<std::pair<int, std::string>> seen;
        for (ListRow* r : made()) {
            if (r->isHidden()) continue;
            const QRect place(r->mapTo(&viewport, QPoint(0, 0)), r->size());
            EXPECT_TRUE(place.intersects(viewport.rect())) << r->text().toStdString() << " is out of view";
            const std::string id = r->objectName().toStdString();
            const auto at = std::ranges::find(order, id);
            EXPECT_NE(at, order.end()) << id;
            EXPECT_EQ(r->text().toStdString(), "Preset " + std::to_string(std::stoi(id.substr(id.size() - 12))));
            seen.emplace_back(place.top(), id);
        }
        std::ranges::sort(seen);
        for (std::size_t i = 1; i < seen.size(); ++i)
            EXPECT_LT(std::ranges::find(order, seen[i - 1].second), std::ranges::find(order, seen[i].second));
        return seen;
    };
    std::vector<std::string> order = window->model().order();
    EXPECT_LE(made().size(), static_cast<std::size_t>(fits + 2));
    auto top = shownInOrder(order);
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.front().second, order.front());

    bar.setValue(bar.maximum() / 2);
    settle();
    const auto middle = shownInOrder(order);
    ASSERT_GE(middle.size(), 3u);
    const std::size_t at = static_cast<std::size_t>(std::ranges::find(order, middle[1].second) - order.begin());
    EXPECT_NEAR(static_cast<double>(at), count / 2.0, count / 50.0);
    const auto rowsBefore = made();
    EXPECT_LE(rowsBefore.size(), static_cast<std::size_t>(fits + 2));

    // korveld deletes the second preset in view.
    const std::string gone = middle[1].second;
    const QRect place(window->row(gone)->mapTo(&viewport, QPoint(0, 0)), window->row(gone)->size());
    call<json::Value>("DELETE", "/presets/" + gone);
    ASSERT_TRUE(until([&] {
        settle();
        return window->model().order().size() == static_cast<std::size_t>(count - 1);
    }));
    EXPECT_EQ(window->row(gone), nullptr);
    order = window->model().order();
    shownInOrder(order);
    auto rowsAfter = made();
    std::ranges::sort(rowsAfter);
    auto before = rowsBefore;
    std::ranges::sort(before);
    EXPECT_EQ(rowsAfter, before) << "the deletion made or dropped rows";
    ListRow* moved = window->row(order[at]);
    ASSERT_TRUE(moved);
    EXPECT_EQ(QRect(moved->mapTo(&viewport, QPoint(0, 0)), moved->size()), place);

    // korveld renames that preset: its row shows the new name where it stands, and the
    // other rows stay as they were.
    const Preset* listed = store->presets.presets().peek().find(order[at]);
    ASSERT_TRUE(listed);
    Preset renamed = *listed;
    renamed.name = "Renamed while listed";
    std::map<ListRow*, QString> others;
    for (ListRow* r : made())
        if (r != moved && !r->isHidden()) others[r] = r->text();
    call<Preset, Upsert>("POST", "/presets", Upsert{renamed, false});
    ASSERT_TRUE(until([&] {
        settle();
        return moved->text() == "Renamed while listed";
    })) << moved->text().toStdString();
    EXPECT_EQ(window->row(order[at]), moved);
    EXPECT_EQ(QRect(moved->mapTo(&viewport, QPoint(0, 0)), moved->size()), place);
    EXPECT_EQ(window->model().order(), order);
    for (const auto& [r, text] : others) EXPECT_EQ(r->text(), text);
}

// A screen reader reaches every one of the 10,000 rows, though only those in view have
// widgets: names and marks, the keys' focus as it moves, and a move to a row out of
// view that brings it there.
TEST_F(ManagePresetsOfALargeStore, AScreenReaderReachesEveryRowAndFollowsTheKeys) {
    window = std::make_unique<ManagePresetsWindow>(store->managePresetsSource(), main);
    ASSERT_TRUE(testing::showActive(*window));
    ASSERT_TRUE(until([&] {
        settle();
        return window->model().order().size() == static_cast<std::size_t>(count);
    }));
    const std::vector<std::string> order = window->model().order();
    QWidget* rows = window->list().widget();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(rows);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), count);
    auto name = [](const std::string& id) { return "Preset " + std::to_string(std::stoi(id.substr(id.size() - 12))); };
    for (const int at : {0, count / 2, count - 1}) {
        QAccessibleInterface* row = list->child(at);
        ASSERT_TRUE(row) << at;
        EXPECT_EQ(row->text(QAccessible::Name).toStdString(), name(order[static_cast<std::size_t>(at)]));
        EXPECT_EQ(row->parent(), list);
        EXPECT_EQ(row->state().offscreen, window->row(order[static_cast<std::size_t>(at)]) == nullptr) << at;
    }
    // korveld's store selects its last preset: the last row reads "Playing".
    EXPECT_EQ(list->child(count - 1)->text(QAccessible::Value), "Playing");
    EXPECT_EQ(list->child(0)->text(QAccessible::Value), "");
    // Down twice from nothing: the second row, focused and picked.
    QTest::keyClick(window.get(), Qt::Key_Down);
    QTest::keyClick(window.get(), Qt::Key_Down);
    settle();
    ASSERT_TRUE(list->focusChild());
    EXPECT_EQ(list->focusChild()->text(QAccessible::Name).toStdString(), name(order[1]));
    EXPECT_TRUE(list->child(1)->state().selected);
    // Moving to the middle row picks it and brings it into view.
    QAccessibleInterface* middle = list->child(count / 2);
    ASSERT_TRUE(middle->state().offscreen);
    middle->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    settle();
    EXPECT_EQ(window->model().picked(), std::vector<std::string>{order[count / 2]});
    EXPECT_TRUE(window->row(order[count / 2]));
    EXPECT_FALSE(middle->state().offscreen);
    EXPECT_TRUE(middle->state().focused);
    EXPECT_TRUE(middle->state().selected);
}

}  // namespace manage_presets_window_test
}  // namespace
}  // namespace korvel::app::ui
