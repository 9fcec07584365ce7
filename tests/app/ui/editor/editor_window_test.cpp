// The preset editor window from the keyboard and the menus: the band cells take typed
// values and arrow keys, Ctrl+Z and Ctrl+Shift+Z undo and redo, the band list follows and
// picks the selection, the frame is kept, and closing over unsaved edits asks first.
#include "tests/app/ui/editor/editor_window_fixture.h"

namespace korvel::app::ui {
namespace {
namespace editor_window_test {

TEST_F(EditorWindowOnKorveld, TheCellsTakeTypedValuesAndArrowKeysAndTheListFollows) {
    open(mine({bell(100, 2), bell(3000, -4)}));
    // The rows are in frequency order and pick the band.
    ASSERT_TRUE(window->bandRow(1));
    EXPECT_EQ(window->bandRow(1)->text(), "2 Bell");
    window->bandRow(1)->press();
    settle();
    EXPECT_EQ(store->editing.selectedBand().peek(), 1);
    type(window->cell(0), "1.5k");
    EXPECT_EQ(band(1).frequency, 1500);
    type(window->cell(1), "6 db");
    EXPECT_EQ(band(1).gain, 6);
    type(window->cell(2), "2.5");
    EXPECT_EQ(band(1).q, 2.5);
    // Escape leaves the value alone.
    window->cell(1).setFocus();
    QTest::keyClick(&window->cell(1), Qt::Key_Return);
    QTest::keyClicks(window->cell(1).field(), "9");
    QTest::keyClick(window->cell(1).field(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(band(1).gain, 6);
    // Arrow keys: a coarse gain step, a frequency step of about a tenth of an octave.
    QTest::keyClick(&window->cell(1), Qt::Key_Down);
    settle();
    EXPECT_EQ(band(1).gain, 5.5);
    window->cell(0).setFocus();
    QTest::keyClick(&window->cell(0), Qt::Key_Right);
    settle();
    EXPECT_EQ(band(1).frequency, 1600);
    // The row shows the new values, and reads them out as its value, picked.
    EXPECT_EQ(window->bandRow(1)->detail(), "1.6 kHz +5.5");
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(window->bandRow(1));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(QAccessible::Name), "2 Bell");
    EXPECT_EQ(row->text(QAccessible::Value), "1.6 kHz +5.5");
    EXPECT_TRUE(row->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(window->bandRow(0))->state().selected);
}

// A value typed after a click on the frequency readout leaves the track as it was: the
// accent ring round the track (the keyboard's focus mark) stays off, since the pointer
// began it; an arrow key then brings the ring.
TEST_F(EditorWindowOnKorveld, AValueTypedAfterAClickLeavesTheTrackWithoutTheFocusRing) {
    open(mine({bell(100, 2), bell(3000, -4)}));
    window->bandRow(1)->press();
    settle();
    BandCell& cell = window->cell(0);
    // Pixels of the track that are reddish (the ring's accent), the knob and ticks aside.
    auto ringPixels = [&] {
        const QImage drawn = cell.grab().toImage();
        const QRect track = cell.trackFrame().toAlignedRect();
        int reddish = 0;
        for (int y = track.top(); y <= track.bottom(); ++y)
            for (int x = track.left(); x <= track.right(); ++x) {
                const QColor p = drawn.pixelColor(x, y);
                reddish += p.red() - p.blue() > 50;
            }
        return reddish;
    };
    const int before = ringPixels();
    EXPECT_LT(before, 40);
    QTest::mouseClick(&cell, Qt::LeftButton, {}, cell.readoutFrame().center().toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell.field() && cell.field()->hasFocus(); }, 5000));
    QTest::keyClicks(cell.field(), "2k");
    QTest::keyClick(cell.field(), Qt::Key_Return);
    settle();
    EXPECT_EQ(band(1).frequency, 2000);
    EXPECT_TRUE(cell.hasFocus());
    EXPECT_LT(ringPixels(), 40) << "the track turned to the ring's accent after typing";
    QTest::keyClick(&cell, Qt::Key_Right);
    settle();
    EXPECT_GT(ringPixels(), 200) << "the keyboard shows no focus";
}

TEST_F(EditorWindowOnKorveld, UpAndDownOnTheBandListMoveTheSelectionInFrequencyOrderWithoutWrapping) {
    // Bands 1, 2, 0 from low to high.
    open(mine({bell(3000, -4), bell(100, 2), bell(1000, 1)}));
    ASSERT_TRUE(window->bandRow(1));
    window->bandRow(1)->press();
    settle();
    ASSERT_EQ(store->editing.selectedBand().peek(), 1);
    struct Step {
        Qt::Key key;
        int selected;
    };
    for (const Step& step : {Step{Qt::Key_Down, 2}, Step{Qt::Key_Down, 0}, Step{Qt::Key_Down, 0},
                             Step{Qt::Key_Up, 2}, Step{Qt::Key_Up, 1}, Step{Qt::Key_Up, 1}}) {
        ASSERT_TRUE(window->focusWidget());
        QTest::keyClick(window->focusWidget(), step.key);
        settle();
        EXPECT_EQ(store->editing.selectedBand().peek(), step.selected);
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(window->bandRow(step.selected))->state().selected);
    }
}

TEST_F(EditorWindowOnKorveld, CtrlZUndoesAndCtrlShiftZRedoesTheEdits) {
    open(mine({bell(1000, 0)}));
    store->editing.selectBand(0);
    settle();
    // Typed a while apart: two undo steps (values set within 0.6 s of each other join one).
    type(window->cell(1), "3");
    main.advance(std::chrono::seconds(1));
    type(window->cell(1), "-2");
    ASSERT_EQ(band(0).gain, -2);
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(band(0).gain, 3);
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(band(0).gain, 0);
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(band(0).gain, 3);
    // While a value is typed, Ctrl+Z undoes the typing only.
    window->cell(1).setFocus();
    QTest::keyClick(&window->cell(1), Qt::Key_Return);
    QLineEdit* field = window->cell(1).field();
    ASSERT_TRUE(field);
    field->selectAll();
    QTest::keyClicks(field, "7");
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(band(0).gain, 3);
    EXPECT_NE(field->text(), "7");
    QTest::keyClick(field, Qt::Key_Escape);
}

// The Edit menu: Undo and Redo are enabled exactly when the preset's history has a step
// that way (none at first), choosing them undoes and redoes, and while a value is typed the
// field's own typing decides.
TEST_F(EditorWindowOnKorveld, TheEditMenuValidatesUndoAndRedoAndRunsThem) {
    open(mine({bell(1000, 0)}));
    store->editing.selectBand(0);
    settle();
    QAction& undo = window->undoItem();
    QAction& redo = window->redoItem();
    EXPECT_EQ(undo.text(), "Undo");
    EXPECT_EQ(undo.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(redo.shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    // The menu as a user opens it: its title in the window's bar, then the item.
    auto choose = [&](QAction& item) {
        QMenuBar& bar = window->menuBar();
        QAction* edit = bar.actions().value(0);
        ASSERT_TRUE(edit && edit->menu());
        EXPECT_EQ(edit->text(), "Edit");
        QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.actionGeometry(edit).center());
        QMenu* menu = edit->menu();
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
        const bool enabled = item.isEnabled();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(&item).center());
        if (!enabled) QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }));
        settle();
    };
    EXPECT_FALSE(undo.isEnabled()) << "nothing to undo";
    EXPECT_FALSE(redo.isEnabled()) << "nothing to redo";
    choose(undo);
    EXPECT_EQ(band(0).gain, 0);
    type(window->cell(1), "4");
    window->setFocus();
    settle();
    EXPECT_TRUE(undo.isEnabled());
    EXPECT_FALSE(redo.isEnabled());
    choose(undo);
    EXPECT_EQ(band(0).gain, 0);
    EXPECT_FALSE(undo.isEnabled());
    EXPECT_TRUE(redo.isEnabled());
    choose(redo);
    EXPECT_EQ(band(0).gain, 4);
    EXPECT_TRUE(undo.isEnabled());
    EXPECT_FALSE(redo.isEnabled());
    // A value being typed: the field's own undo decides, and it has nothing yet.
    window->cell(1).setFocus();
    QTest::keyClick(&window->cell(1), Qt::Key_Return);
    QLineEdit* field = window->cell(1).field();
    ASSERT_TRUE(field && field->hasFocus());
    settle();
    EXPECT_FALSE(undo.isEnabled()) << "the fresh field has nothing to undo";
    QTest::keyClicks(field, "7");
    choose(undo);
    EXPECT_NE(field->text(), "7") << "Undo in the menu undoes the typing";
    EXPECT_EQ(band(0).gain, 4) << "and only the typing";
    QTest::keyClick(field, Qt::Key_Escape);
}

TEST_F(EditorWindowOnKorveld, TheFrameIsKeptAndComesBackOnAVisibleScreen) {
    open(mine({bell(1000, 0)}));
    window->move(130, 90);
    window->resize(700, 620);
    settle();
    ASSERT_TRUE(defaults.text(EditorWindow::frameKey));
    window.reset();
    window = std::make_unique<EditorWindow>(store->editorSource(), main, defaults);
    window->show();
    settle();
    EXPECT_EQ(window->size(), QSize(700, 620));
    // A frame saved on a screen that is gone comes back on this one.
    window->close();
    window->move(5000, 4000);
    defaults.set(EditorWindow::frameKey, window->saveGeometry().toBase64().toStdString());
    window.reset();
    window = std::make_unique<EditorWindow>(store->editorSource(), main, defaults);
    window->show();
    settle();
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().intersects(window->frameGeometry()));
}

// The toolbar's import is the file chooser the application installs in the store: without
// one the button is off and a click does nothing; with one a click runs it, once.
TEST_F(EditorWindowOnKorveld, ImportRunsTheChooserTheApplicationInstalledAndIsOffWithoutOne) {
    int chosen = 0;
    auto importButton = [&]() -> ActionButton& {
        auto* button =
            window->toolbar().findChild<ActionButton*>(EditorToolbar::importFile, Qt::FindDirectChildrenOnly);
        EXPECT_TRUE(button);
        return *button;
    };
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "none installed");
        store->editorView().chooseImportFile = installed ? std::function<void()>([&] { ++chosen; }) : nullptr;
        open(mine({bell(1000, 0)}));
        ActionButton& button = importButton();
        EXPECT_EQ(button.isEnabled(), installed);
        QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
        settle();
        EXPECT_EQ(chosen, installed ? 1 : 0);
    }
}

TEST_F(EditorWindowOnKorveld, ClosingOverUnsavedEditsAsksAndCancelKeepsTheWindow) {
    open(mine({bell(1000, 0)}));
    store->editing.selectBand(0);
    settle();
    type(window->cell(1), "4");
    ASSERT_TRUE(store->editing.hasChanges());
    window->close();
    settle();
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(window->question());
    EXPECT_EQ(window->question()->text(), "Save changes to “Editor test”?");
    QTest::keyClick(window->question(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(band(0).gain, 4);
    EXPECT_FALSE(window->question()) << "the sheet goes once the store has the answer";
}

// The program can take the window down while it still asks (korvel quitting): the sheet goes
// with it, and the edits stay with the store, still asked about.
TEST_F(EditorWindowOnKorveld, AWindowTakenDownWhileItAsksLeavesTheEditsAsked) {
    QPointer<LeaveQuestion> question = closeOverAnEdit(mine({bell(1000, 0)}));
    ASSERT_TRUE(question);
    window.reset();
    settle();
    EXPECT_FALSE(question);
    EXPECT_TRUE(store->editing.hasChanges());
    EXPECT_TRUE(store->editing.leaveQuestion().peek());
}

// Ctrl+D answers "Discard": at once every button waits and the spinner turns (a second
// answer, Return, does nothing); once korveld has the preset back as it was opened the
// sheet goes and the window closes.
TEST_F(EditorWindowOnKorveld, DiscardingFromTheQuestionWaitsThenClosesWithThePresetAsOpened) {
    QPointer<LeaveQuestion> question = closeOverAnEdit(mine({bell(1000, 0)}));
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->saveButton().isEnabled());
    EXPECT_FALSE(question->spinner().isVisibleTo(question));
    QTest::keyClick(question, Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->answered());
    for (ActionButton* b : {&question->saveButton(), &question->discardButton(), &question->cancelButton()})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(question->spinner().isVisibleTo(question));
    QTest::keyClick(question, Qt::Key_Return);
    ASSERT_TRUE(until([&] {
        settle();
        return !window->isVisible();
    }));
    EXPECT_FALSE(window->question()) << "the sheet went with the question";
    EXPECT_TRUE(!question || !question->isVisible());
    EXPECT_TRUE(until([&] {
        const auto presets = call<std::vector<Preset>>("GET", "/presets").reply;
        const auto at = std::ranges::find_if(presets, [](const Preset& p) { return p.id == "editor-test"; });
        return at != presets.end() && at->bands.size() == 1 && at->bands[0].gain == 0;
    }));
}

}  // namespace editor_window_test
}  // namespace
}  // namespace korvel::app::ui
