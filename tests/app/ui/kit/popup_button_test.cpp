// The pop-up list button and its list as a user meets them: presses, drags, clicks and
// keys on the real widgets, the list a child overlay of the window.
#include <algorithm>
#include <map>

#include <QAccessible>
#include <QCursor>
#include <QFontMetricsF>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "tests/app/ui/kit/kit_fixture.h"

namespace korvel::app::ui {
namespace {
namespace popup_button_test {

struct PopUp : ::testing::Test {
    testing::Face face;
    PopUpListHost* host = PopUpListHost::install(&face);
    int choice = 0;
    PopUpListButton* button = nullptr;
    ActionButton* beside = nullptr;
    int besideClicks = 0;

    PopUp() {
        host->lists().afterRest = [](std::function<void()> task) { task(); };
        std::vector<std::pair<int, QString>> options{{0, "Flat"}, {1, "Bass boost"}, {2, "Vocal"}};
        Binding<int> selection{[this] { return choice; }, [this](const int& v) { choice = v; }};
        button = popUpPicker<int>("Preset", selection, options, PopUpStyle::Size::regular, true, "None", &face);
        button->move(20, 20);
        button->resize(button->sizeHint());
        beside = new ActionButton(ActionButton::Kind::control, "Beside", 28, false, &face);
        beside->move(20, 250);
        beside->resize(beside->sizeHint());
        beside->onActivate = [this] { ++besideClicks; };
        face.resize(400, 300);
        EXPECT_TRUE(testing::showActive(face));
    }
    // Where row `index` of the open list is, in the window.
    QPoint row(int index) const {
        QRectF frame = host->lists().rowFrames.at(index);
        return frame.center().toPoint();
    }
    void settleFocus() { QCoreApplication::processEvents(); }
};

TEST_F(PopUp, APressOpensTheListAndAReleaseOnTheSpotLeavesItOpen) {
    QPoint centre = button->rect().center();
    QTest::mousePress(button, Qt::LeftButton, {}, centre);
    EXPECT_TRUE(button->open());
    QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
    EXPECT_TRUE(button->open());
    ASSERT_TRUE(host->listView());
    EXPECT_TRUE(host->listView()->isVisible());
    EXPECT_EQ(host->listView()->parentWidget()->parentWidget(), &face);  // an overlay, not a window of its own
    EXPECT_FALSE(host->listView()->isWindow());
    // A click on a row picks it, closes the list and gives focus back to the button.
    QPoint target = row(1);
    QWidget* under = face.childAt(target);
    ASSERT_TRUE(under);
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(&face, target));
    EXPECT_EQ(choice, 1);
    EXPECT_FALSE(button->open());
    settleFocus();
    EXPECT_TRUE(button->hasFocus());
}

TEST_F(PopUp, OpeningGlidesThePressedLookAndSettlesOnTheManualClock) {
    face.grab();
    ASSERT_TRUE(face.clock.settle());  // whatever showing the window set moving
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(button->open());
    face.grab();  // the button draws its pressed look: the chrome starts moving
    EXPECT_TRUE(face.clock.busy());
    auto frames = face.clock.settle();
    ASSERT_TRUE(frames);
    EXPECT_GT(*frames, 0);
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    face.grab();
    EXPECT_TRUE(face.clock.settle());
    EXPECT_TRUE(button->open());
    EXPECT_TRUE(host->listView()->isVisible());
}

TEST_F(PopUp, PressDragOntoARowAndReleasePicksIt) {
    QPoint centre = button->rect().center();
    QTest::mousePress(button, Qt::LeftButton, {}, centre);
    ASSERT_TRUE(button->open());
    QPoint target = button->mapFrom(&face, row(2));
    QTest::mouseMove(button, target);
    EXPECT_EQ(host->lists().highlighted(), 2);
    QTest::mouseRelease(button, Qt::LeftButton, {}, target);
    EXPECT_EQ(choice, 2);
    EXPECT_FALSE(button->open());
}

TEST_F(PopUp, APressOutsideClosesTheListAndNothingUnderItActs) {
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(button->open());
    QPoint onBeside = beside->geometry().center();
    QWidget* under = face.childAt(onBeside);
    ASSERT_EQ(under, host);
    QTest::mouseClick(under, Qt::RightButton, {}, onBeside);
    EXPECT_FALSE(button->open());
    EXPECT_EQ(besideClicks, 0);
    // A press on the button of an open list closes it and does not open it again.
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(button->open());
    QPoint onButton = button->geometry().center();
    QTest::mouseClick(face.childAt(onButton), Qt::LeftButton, {}, onButton);
    EXPECT_FALSE(button->open());
}

TEST_F(PopUp, KeysOpenMoveTypePickAndEscapeGivesFocusBack) {
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Down);
    ASSERT_TRUE(button->open());
    QWidget* list = host->listView();
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(host->lists().highlighted(), 0);  // the ticked choice
    QTest::keyClicks(list, "vo");
    EXPECT_EQ(host->lists().highlighted(), 2);
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(button->open());
    settleFocus();
    EXPECT_TRUE(button->hasFocus());
    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_TRUE(button->open());
    QTest::keyClick(host->listView(), Qt::Key_Down);
    QTest::keyClick(host->listView(), Qt::Key_Return);
    EXPECT_EQ(choice, 1);
}

TEST_F(PopUp, AccessibilityReadsAPopUpButtonWithItsValueExpandedWhileOpen) {
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(element->text(QAccessible::Name), "Preset");
    EXPECT_EQ(element->text(QAccessible::Value), "Flat");
    EXPECT_FALSE(element->state().expanded);
    element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(element->state().expanded);
    // The rows are menu items named by their titles; the ticked one is selected; pressing one picks it.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(host->listView());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->text(QAccessible::Name), "Preset");
    auto* rowWidget = host->listView()->rows()[1];
    QAccessibleInterface* rowElement = QAccessible::queryAccessibleInterface(rowWidget);
    EXPECT_EQ(rowElement->role(), QAccessible::MenuItem);
    EXPECT_EQ(rowElement->text(QAccessible::Name), "Bass boost");
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(host->listView()->rows()[0])->state().selected);
    rowElement->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(choice, 1);
    EXPECT_FALSE(element->state().expanded);
    EXPECT_EQ(element->text(QAccessible::Value), "Bass boost");
}

TEST_F(PopUp, ASideListIsAMenuInsideItsRowToAccessibility) {
    QString picked;
    auto pickable = [&](QString title, bool ticked) {
        return PopUpEntry::item(PopUpItem{.title = title, .ticked = ticked, .action = [&picked, title] { picked = title; }});
    };
    auto* more = new PopUpListButton("More", Icon::more, [&] {
        return std::vector<PopUpEntry>{pickable("New", false),
                                       PopUpEntry::sideList("EQ Type", std::nullopt, std::nullopt,
                                                            {pickable("Parametric", true), pickable("10-Band", false)})};
    }, Theme::Menu::width, &face);
    more->move(200, 20);
    more->show();
    QAccessible::queryAccessibleInterface(more)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(more->open());
    settleFocus();  // the list lays out its rows
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(host->listView()->rows()[1]);
    EXPECT_EQ(row->role(), QAccessible::MenuItem);
    EXPECT_EQ(row->text(QAccessible::Name), "EQ Type");
    EXPECT_FALSE(row->state().expanded);
    EXPECT_EQ(row->childCount(), 0);
    // Pressing the row opens its side list, which is then the row's one child: a menu of its items.
    row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(host->sideView());
    EXPECT_TRUE(row->state().expanded);
    ASSERT_EQ(row->childCount(), 1);
    QAccessibleInterface* menu = row->child(0);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->role(), QAccessible::PopupMenu);
    EXPECT_EQ(menu->text(QAccessible::Name), "EQ Type");
    EXPECT_EQ(menu->parent()->object(), row->object());
    EXPECT_EQ(row->indexOfChild(menu), 0);
    ASSERT_EQ(menu->childCount(), 2);
    EXPECT_EQ(menu->child(0)->text(QAccessible::Name), "Parametric");
    EXPECT_TRUE(menu->child(0)->state().selected);
    EXPECT_EQ(menu->child(1)->role(), QAccessible::MenuItem);
    // The layer does not list the side list a second time.
    QAccessibleInterface* layer = QAccessible::queryAccessibleInterface(host);
    for (int i = 0; i < layer->childCount(); ++i) EXPECT_NE(layer->child(i)->object(), host->sideView());
    menu->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(picked, "10-Band");
    EXPECT_FALSE(more->open());
}

TEST_F(PopUp, AListIsAtLeastAsWideAsItsButtonAndShowsTheEntriesOfItsOpening) {
    int made = 0;
    auto* wide = new PopUpListButton("Wide", [] { return QString(400, 'w').left(60); }, [&] {
        ++made;
        return std::vector<PopUpEntry>{PopUpEntry::item(PopUpItem{.title = QString::number(made)})};
    }, PopUpListButton::Look::field(PopUpStyle::Size::compact), 50, &face);
    wide->move(20, 100);
    wide->resize(wide->sizeHint());
    wide->show();
    QTest::mouseClick(wide, Qt::LeftButton, {}, wide->rect().center());
    ASSERT_TRUE(wide->open());
    EXPECT_EQ(host->lists().shown()->width, wide->frame().width());
    EXPECT_EQ(host->listView()->rows()[0]->entry().asItem()->title, "1");
    wide->toggle();
    wide->toggle();
    EXPECT_EQ(host->listView()->rows()[0]->entry().asItem()->title, "2");
    // Another button's toggle replaces this list.
    button->toggle();
    EXPECT_TRUE(button->open());
    EXPECT_FALSE(wide->open());
}

// A list widens to show each of its lines whole, a long preset name and a long note alike,
// as far as its window allows; narrower than its lines, the window keeps it inside.
TEST_F(PopUp, AListWidensToShowItsLongestLineWholeWithinItsWindow) {
    const QString note = "Can't tell what's playing, so nothing is assigned.";
    const QString name = "Sennheiser HD 600 Parametric (AutoEq)";
    auto* assign = new PopUpListButton("Assign", [] { return QString("Assign Preset"); }, [&] {
        return std::vector<PopUpEntry>{PopUpEntry::note(note), PopUpEntry::heading("This track"),
                                       PopUpEntry::item(PopUpItem{.title = name})};
    }, PopUpListButton::Look::field(PopUpStyle::Size::regular), Theme::Menu::width, &face);
    for (int width : {420, 200}) {
        SCOPED_TRACE(width);
        face.resize(width, 300);
        assign->move(10, 100);
        assign->resize(assign->sizeHint());
        assign->show();
        QTest::mouseClick(assign, Qt::LeftButton, {}, assign->rect().center());
        ASSERT_TRUE(assign->open());
        QCoreApplication::processEvents();
        const QRect list = host->listView()->geometry();
        EXPECT_GE(list.width(), Theme::Menu::width > width - 8 ? width - 8 : Theme::Menu::width);
        EXPECT_LE(list.right(), width - 4) << "the list leaves its window";
        if (width == 420) {
            const auto& rows = host->listView()->rows();
            ASSERT_EQ(rows.size(), 3u);
            const double room = rows[2]->width() - Theme::Menu::textInset - Theme::Menu::trailingInset;
            QFont body = rows[2]->font();
            body.setPixelSize(static_cast<int>(Theme::TextSize::body));
            EXPECT_GE(room, QFontMetricsF(body).horizontalAdvance(name)) << "the name is cut";
            QFont small = rows[0]->font();
            small.setPixelSize(static_cast<int>(Theme::TextSize::callout));
            EXPECT_GE(rows[0]->width() - Theme::Menu::textInset - Theme::Menu::trailingInset,
                      QFontMetricsF(small).horizontalAdvance(note))
                << "the note is cut";
        }
        assign->toggle();
    }
}

TEST_F(PopUp, SteadyWidthKeepsTheButtonAsWideAsTheWidestName) {
    int before = button->sizeHint().width();
    choice = 1;
    EXPECT_EQ(button->sizeHint().width(), before);
    choice = 7;  // no option: the none title
    EXPECT_EQ(button->accessibleValue(), "None");
}

TEST_F(PopUp, ContentInsideAnotherHostSharesItUnlessItIsASheet) {
    auto* inner = new QWidget(&face);
    EXPECT_EQ(PopUpListHost::install(inner), host);
    auto* sheet = new QWidget(&face);
    PopUpListHost* own = PopUpListHost::install(sheet, true);
    EXPECT_NE(own, host);
    EXPECT_EQ(PopUpListHost::of(sheet), own);
}

// A list of a thousand rows makes only the rows in view, and the pointer moving down it
// redraws the rows it leaves and reaches, not the list: with the whole list redrawn per
// step, the pointer and the wheel crawl over a long list.
TEST_F(PopUp, MovingTheHighlightOfALongListRedrawsOnlyTheRowsItConcerns) {
    std::vector<std::pair<int, QString>> options;
    for (int i = 0; i < 1000; ++i) options.emplace_back(i, QString("Preset %1").arg(i));
    Binding<int> selection{[this] { return choice; }, [this](const int& v) { choice = v; }};
    auto* longer = popUpPicker<int>("Presets", selection, options, PopUpStyle::Size::regular, false, "None", &face);
    longer->move(200, 20);
    longer->resize(longer->sizeHint());
    longer->show();
    longer->setFocus();
    QTest::keyClick(longer, Qt::Key_Down);
    ASSERT_TRUE(longer->open());
    ASSERT_EQ(host->listView()->rows().size(), 1000u);
    const auto made = std::ranges::count_if(host->listView()->rows(), [](PopUpRow* r) { return r != nullptr; });
    EXPECT_GE(made, 5);
    EXPECT_LE(made, 2 + host->listView()->height() / static_cast<int>(Theme::Menu::row) + 2);

    struct Painted : QObject {
        std::map<int, int> counts;  // paints by row index
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++counts[static_cast<PopUpRow*>(watched)->index()];
            return false;
        }
    } painted;
    for (PopUpRow* row : host->listView()->rows())
        if (row) row->installEventFilter(&painted);
    const auto& rows = host->listView()->rows();
    // The list as it opened is drawn first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted.counts.count(1) > 0; }));
    QTest::mouseMove(rows[0], rows[0]->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->lists().highlighted() == 0; }));
    for (int step = 1; step <= 5; ++step) {
        QCoreApplication::processEvents();
        painted.counts.clear();
        QTest::mouseMove(rows[static_cast<std::size_t>(step)], rows[static_cast<std::size_t>(step)]->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return host->lists().highlighted() == step; })) << "step " << step;
        ASSERT_TRUE(QTest::qWaitFor([&] { return painted.counts.count(step) > 0; })) << "step " << step;
        QCoreApplication::processEvents();
        for (const auto& [index, count] : painted.counts)
            EXPECT_TRUE(index == step || index == step - 1) << "row " << index << " redrawn at step " << step;
    }
}

TEST_F(PopUp, AScreenReaderReachesEveryRowOfAListOfTenThousandAndMovesToAnyOfThem) {
    constexpr int kCount = 10000;
    int picked = -1;
    auto* many = new PopUpListButton(
        "Preset", [] { return QString("Many"); },
        [&picked] {
            std::vector<PopUpEntry> entries;
            for (int i = 0; i < kCount; ++i) {
                PopUpItem item;
                item.title = QString("Preset %1").arg(i);
                item.ticked = i == 5000;
                item.action = [&picked, i] { picked = i; };
                entries.push_back(PopUpEntry::item(std::move(item)));
            }
            return entries;
        },
        PopUpListButton::Look::field(PopUpStyle::Size::regular), Theme::Menu::width, &face);
    many->move(200, 20);
    many->resize(many->sizeHint());
    many->show();
    // The pointer rests away from the list: rows that scroll under it would take the highlight.
    QCursor::setPos(face.mapToGlobal(QPoint(5, 295)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == face.mapToGlobal(QPoint(5, 295)); }, 5000));
    ASSERT_TRUE(many->toggle());
    PopUpListView* view = host->listView();
    ASSERT_TRUE(view);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::PopupMenu);
    // Every row is a child, in view or not, named by its title; only a few have widgets.
    ASSERT_EQ(list->childCount(), kCount);
    EXPECT_LT(std::count_if(view->rows().begin(), view->rows().end(), [](PopUpRow* r) { return r != nullptr; }), 40);
    for (const int at : {0, 5000, kCount - 1}) {
        QAccessibleInterface* row = list->child(at);
        ASSERT_TRUE(row) << at;
        EXPECT_EQ(row->text(QAccessible::Name), QString("Preset %1").arg(at));
        EXPECT_EQ(row->role(), QAccessible::MenuItem);
        EXPECT_EQ(row->parent(), list);
        EXPECT_EQ(list->indexOfChild(row), at);
        EXPECT_EQ(row->state().selected, at == 5000) << at;
        EXPECT_EQ(row->state().offscreen, view->rows()[static_cast<std::size_t>(at)] == nullptr) << at;
    }
    // A row in view asked for through its widget is the same child.
    const auto inView = std::find_if(view->rows().begin(), view->rows().end(), [](PopUpRow* r) { return r != nullptr; });
    ASSERT_NE(inView, view->rows().end());
    QAccessibleInterface* widgetRow = QAccessible::queryAccessibleInterface(*inView);
    EXPECT_EQ(widgetRow->parent(), list);
    EXPECT_EQ(list->indexOfChild(widgetRow), (*inView)->index());
    // The keys move the focus: the list's focused child is the row they land on.
    const int from = host->lists().highlighted().value_or(-1);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    ASSERT_EQ(host->lists().highlighted(), from + 2);
    ASSERT_TRUE(list->focusChild());
    EXPECT_EQ(list->focusChild()->text(QAccessible::Name), QString("Preset %1").arg(from + 2));
    EXPECT_TRUE(list->child(from + 2)->state().focused);
    // Moving to the last row brings it into view; pressing a row out of view picks it.
    QAccessibleInterface* last = list->child(kCount - 1);
    last->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_EQ(host->lists().highlighted(), kCount - 1);
    EXPECT_TRUE(view->rows()[kCount - 1]);
    EXPECT_FALSE(last->state().offscreen);
    EXPECT_EQ(list->focusChild(), last);
    QAccessibleInterface* first = list->child(0);
    EXPECT_TRUE(first->state().offscreen);
    first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(picked, 0);
    EXPECT_FALSE(many->open());
}

}  // namespace popup_button_test
}  // namespace
}  // namespace korvel::app::ui
