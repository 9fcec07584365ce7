// The preset editor window as a user meets it, against the real korveld through the
// store: the band cells take typed values and arrow keys, Ctrl+Z and Ctrl+Shift+Z undo and
// redo, the band list follows and picks the selection, the frame is kept, closing over
// unsaved edits asks first, and the window looks as its reviewed pictures do.
#include <cmath>
#include <csignal>

#include <QAccessible>
#include <QFontMetricsF>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include "app/support/defaults.h"
#include "app/ui/editor/band_cell.h"
#include "app/ui/editor/editor_footer.h"
#include "app/ui/kit/controls/spinner.h"
#include "app/ui/editor/editor_plugin_list.h"
#include "app/ui/editor/leave_question.h"
#include "app/ui/editor/editor_window.h"
#include "app/ui/graph/response_graph.h"
#include "app/support/format.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/popup/popup_lists.h"
#include "app/ui/editor/selected_band_cells.h"
#include "app/ui/panel/graphic_controls.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/level_line.h"
#include "app/ui/panel/level_safety_row.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/panel/advice_line.h"
#include "app/ui/panel/vertical_slider.h"
#include "app/store/store_editor_view.h"
#include "tests/app/ui/editor/editor_fixture.h"
#include "tests/app/ui/editor/band_title_check.h"
#include "tests/app/ui/kit/reference_image.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/drag_hold.h"
#include "app/store/sources/editor_source.h"
#include "app/store/sources/panel_source.h"
#include "app/store/sources/settings_source.h"

namespace korvel::app::ui {
namespace {
namespace editor_window_test {

using testing::bell;

// Counts the paint events a widget receives while it lives.
struct PaintCount : QObject {
    explicit PaintCount(QWidget& widget) { widget.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;
};

struct EditorWindowOnKorveld : testing::EditorOnKorveld {
    MemoryDefaults defaults;
    std::unique_ptr<EditorWindow> window;
    ManualFrameSource clock;

    void open(const Preset& preset) {
        choose(preset);
        window = std::make_unique<EditorWindow>(store->editorSource(), main, defaults);
        // A 10-band preset's faders, as the application gives them.
        window->graphicView = [this](QWidget* parent) -> QWidget* { return new GraphicControls(store->graphSource(), main, parent); };
        // The advice line, as the application gives it.
        window->adviceView = [this](QWidget* parent) -> QWidget* {
            return new AdviceLine(store->panelSource(), TipSurface{TipSurface::Kind::editor, {}}, main, parent);
        };
        // The footer's preamp and limiter row, as the application gives it.
        window->levelView = [this](QWidget* parent) -> QWidget* { return new LevelSafetyRow(store->panelSource(), main, parent, true); };
        FrameSource::install(window.get(), &clock);
        Appearances::force(window.get(), Appearance::light);
        ASSERT_TRUE(testing::showActive(*window));
        settle();
    }
    void TearDown() override {
        if (window) {
            store->presets.setUnsaved(false);
            window.reset();
        }
        EditorOnKorveld::TearDown();
    }
    Band band(int index) { return store->presets.draft().peek()->bands.at(static_cast<std::size_t>(index)); }
    void type(BandCell& cell, const QString& text) {
        cell.setFocus();
        QTest::keyClick(&cell, Qt::Key_Return);
        ASSERT_TRUE(cell.field());
        cell.field()->selectAll();
        QTest::keyClicks(cell.field(), text);
        QTest::keyClick(cell.field(), Qt::Key_Return);
        settle();
    }
    // The window closed over an unsaved edit of `preset`'s first band: the sheet it asks with.
    QPointer<LeaveQuestion> closeOverAnEdit(const Preset& preset) {
        open(preset);
        store->editing.selectBand(0);
        settle();
        type(window->cell(1), "4");
        window->close();
        settle();
        return window->question();
    }
};

Preset mine(std::vector<Band> bands, Kind kind = Kind::parametric) {
    Preset p;
    p.id = "editor-test";
    p.name = "Editor test";
    p.kind = kind;
    p.bands = std::move(bands);
    return p;
}

// Ten bells from 40 Hz to 15 kHz, up and down in turn, the fifth selected; settled.
void openTenBands(EditorWindowOnKorveld& t) {
    std::vector<Band> ten;
    const double hz[10] = {40, 90, 180, 350, 700, 1400, 2800, 5000, 9000, 15000};
    for (int i = 0; i < 10; ++i) ten.push_back(bell(hz[i], (i % 2 ? -1.0 : 1.0) * (2 + i % 4), 1.2));
    t.open(mine(ten));
    t.store->editing.selectBand(4);
    t.settle();
    t.clock.settle();
    t.settle();
}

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

TEST_F(EditorWindowOnKorveld, HoldingCompareHearsTheOpenedPresetUntilReleaseOrFocusLoss) {
    open(mine({bell(1000, 0)}));
    ActionButton& compare = window->compareButton();
    EXPECT_FALSE(compare.isEnabled());  // nothing to compare before an edit
    store->editing.selectBand(0);
    settle();
    type(window->cell(1), "6");
    ASSERT_TRUE(until([&] { return !store->presets.saving().peek() && !store->presets.dirty().peek(); }));
    ASSERT_TRUE(compare.isEnabled());

    const QPoint middle = compare.rect().center();
    QTest::mousePress(&compare, Qt::LeftButton, {}, middle);
    settle();
    ASSERT_TRUE(store->compare.comparing().peek());
    EXPECT_EQ(store->compare.comparing().peek()->bands.at(0).gain, 0);  // the preset as opened
    EXPECT_EQ(band(0).gain, 6);                                 // the draft keeps the edit
    QTest::mouseRelease(&compare, Qt::LeftButton, {}, middle);
    settle();
    EXPECT_FALSE(store->compare.comparing().peek());

    // Held while the window loses its focus: released.
    QTest::mousePress(&compare, Qt::LeftButton, {}, middle);
    settle();
    ASSERT_TRUE(store->compare.comparing().peek());
    QWidget other;
    ASSERT_TRUE(testing::showActive(other));
    settle();
    EXPECT_FALSE(store->compare.comparing().peek());
    QTest::mouseRelease(&compare, Qt::LeftButton, {}, middle);
    settle();
    EXPECT_FALSE(store->compare.comparing().peek());

    // To accessibility a press toggles the compare, read as selected while it is held.
    ASSERT_TRUE(testing::showActive(*window));
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&compare);
    ASSERT_TRUE(element);
    element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_TRUE(store->compare.comparing().peek());
    EXPECT_TRUE(element->state().selected);
    element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_FALSE(store->compare.comparing().peek());
    EXPECT_FALSE(element->state().selected);
}

// The live spectrum is read while the editor is on screen: not while it is minimised or
// closed. A failed save is told in an alert; dismissing it clears the failure.
TEST_F(EditorWindowOnKorveld, TheSpectrumIsReadWhileOnScreenAndFailuresAreTold) {
    open(mine({bell(1000, 0)}));
    SpectrumFeed& feed = store->levels.spectrum();
    EXPECT_TRUE(feed.reading());
    window->showMinimized();
    settle();
    EXPECT_FALSE(feed.reading());
    window->showNormal();
    settle();
    EXPECT_TRUE(feed.reading());

    // A save korveld refuses (a preamp past its range) is told. The save starts in the
    // edit's own turn: once korveld's refusal of the edit is back, the re-read it brings
    // takes the edit away and a later save would find nothing to refuse.
    ASSERT_TRUE(store->edit(false, [](Preset& p) {
        p.autoPreamp = false;
        p.global = 1000;
    }));
    auto save = [](EditingDomain& editing, std::int64_t run) -> Task<void> { co_await editing.saveEditsFor(run); };
    auto saving = store->start(save(store->editing, store->editing.sessionStarts()));
    ASSERT_TRUE(until([&] { return store->editing.failed().peek() == EditFailure::save; }));
    settle();
    ASSERT_TRUE(window->failureAlert());
    QMessageBox* alert = window->failureAlert();
    EXPECT_EQ(alert->text().toStdString(), store->editing.editFailure()->english);
    EXPECT_NE(alert->text(), "Couldn't go back. Your changes are still here.");
    QTest::keyClick(alert, Qt::Key_Return);
    settle();
    EXPECT_FALSE(window->failureAlert());
    EXPECT_FALSE(store->editing.failed().peek());

    // The refused edits stay unsaved: the session ends with them, so that closing asks
    // nothing.
    store->editing.editorClosed();
    window->close();
    settle();
    EXPECT_FALSE(feed.reading());
}

// A 10-band preset is edited on faders in the cells' place; a fader dragged up a quarter of
// its travel raises its band about 6 dB, on korveld.
TEST_F(EditorWindowOnKorveld, AGraphicPresetIsEditedOnItsFaders) {
    std::vector<Band> sliders;
    for (double hz : {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}) sliders.push_back(bell(hz, 0, 1.41));
    Preset graphic = mine(sliders, Kind::graphic);
    graphic.id = "editor-faders";
    open(graphic);
    auto* faders = dynamic_cast<GraphicControls*>(window->graphicControls());
    ASSERT_TRUE(faders);
    EXPECT_TRUE(faders->isVisible());
    EXPECT_FALSE(window->cell(1).isVisible());
    VerticalSlider& fader = *faders->columns().at(5).fader;  // 1 kHz
    const QPoint knob(fader.width() / 2, static_cast<int>(fader.yOf(fader.track().position(0))));
    const int quarter = static_cast<int>((fader.height() - 2 * VerticalSlider::inset) / 4);
    QTest::mousePress(&fader, Qt::LeftButton, {}, knob);
    for (int step = 1; step <= 4; ++step) QTest::mouseMove(&fader, knob - QPoint(0, quarter * step / 4));
    QTest::mouseRelease(&fader, Qt::LeftButton, {}, knob - QPoint(0, quarter));
    settle();
    const double moved = band(5).gain;
    EXPECT_NEAR(moved, 6, 0.6);
    EXPECT_TRUE(until([&] {
        const auto presets = call<std::vector<Preset>>("GET", "/presets").reply;
        const auto at = std::ranges::find_if(presets, [&](const Preset& p) { return p.id == store->presets.draft().peek()->id; });
        return at != presets.end() && at->bands.size() == 10 && at->bands[5].gain == moved;
    }));
}

// Where a child of the window stands, in the window's coordinates.
QRect placeOf(const QWidget& widget, const QWidget& in) { return QRect(widget.mapTo(&in, QPoint(0, 0)), widget.size()); }

// Under a 10-band preset's faders the advice line stands 12 points down, a blank line
// while there is nothing to say; a boost at 125 Hz brings the warning of the preset's peak
// and then its band's advice there.
TEST_F(EditorWindowOnKorveld, TheAdviceStandsUnderTheFadersAndNamesABoostedBand) {
    std::vector<Band> sliders;
    for (double hz : {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}) sliders.push_back(bell(hz, 0, 1.41));
    Preset graphic = mine(sliders, Kind::graphic);
    graphic.id = "editor-advice";
    open(graphic);
    AdviceLine* advice = nullptr;
    for (QWidget* child : window->findChildren<QWidget*>())
        if (!advice) advice = dynamic_cast<AdviceLine*>(child);
    ASSERT_TRUE(advice);
    ASSERT_TRUE(advice->isVisible());
    EXPECT_TRUE(advice->rows().empty());
    EXPECT_GT(advice->height(), 0) << "the blank line keeps its height";
    const QWidget* faders = window->graphicControls();
    ASSERT_TRUE(faders);
    EXPECT_EQ(placeOf(*advice, *window).top() - placeOf(*faders, *window).bottom() - 1, 12);
    const int blank = advice->height();
    store->edit(false, [](Preset& p) { p.bands[2].gain = 8; });
    settle();
    // The editor's own line tip (the boost's peak) first, then the band's advice.
    ASSERT_EQ(advice->rows().size(), 2u);
    EXPECT_TRUE(advice->rows()[0].first.startsWith("Peaks reach +")) << advice->rows()[0].first.toStdString();
    EXPECT_EQ(advice->rows()[1].first, "125 Hz: Getting boomy and may mask the mids. Boost less.");
    EXPECT_GE(advice->height(), blank);
    EXPECT_EQ(placeOf(*advice, *window).top() - placeOf(*faders, *window).bottom() - 1, 12);
}

// The footer as the application fills it: the preamp and limiter row on the left and the
// buttons at the trailing edge, on one line, 22 points in from either side; the row is
// live (its Auto pill sets the preset's automatic preamp). Where the line no longer fits
// (a longer translation; the test lowers the window's minimum width to get there) the
// buttons go under the row, still at the trailing edge, and the footer grows with nothing
// overlapping; widened again, one line again.
TEST_F(EditorWindowOnKorveld, TheFooterHoldsTheLevelRowAndPutsTheButtonsUnderItWhenNarrow) {
    open(mine({bell(1000, 0)}));
    EditorFooter& footer = window->footer();
    ASSERT_TRUE(footer.levelRow());
    auto* row = dynamic_cast<LevelSafetyRow*>(footer.levelRow());
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->isVisible());
    const QWidget& compare = window->compareButton();
    const QWidget& save = window->saveButton();

    auto oneLine = [&](const char* when) {
        SCOPED_TRACE(when);
        const QRect r = placeOf(*row, *window), c = placeOf(compare, *window), v = placeOf(save, *window);
        EXPECT_EQ(r.left(), 22);
        EXPECT_EQ(window->width() - 1 - v.right(), 22);
        EXPECT_LE(r.width(), 520);
        EXPECT_GE(c.left() - r.right() - 1, 8) << "room between the row and the buttons";
        EXPECT_EQ(v.left() - c.right() - 1, 8);
        EXPECT_NEAR(r.center().y(), c.center().y(), 1);
        EXPECT_NEAR(v.center().y(), c.center().y(), 1);
        // 25 points under the line, to the window's bottom.
        EXPECT_EQ(window->height() - 1 - std::max(r.bottom(), v.bottom()), 25);
    };
    // Wide enough for the line, whatever the texts' widths.
    const int lineNeeds = footer.sizeHint().width();
    ASSERT_GT(lineNeeds, 2 * 22 + row->sizeHint().width());
    const int wide = std::max(EditorWindow::defaultWidth, lineNeeds + 40);
    window->resize(wide, window->height());
    settle();
    oneLine("wide enough");
    const int wideHeight = footer.height();

    // A point narrower than the line needs: the buttons under the row.
    window->setMinimumWidth(0);
    window->resize(lineNeeds - 1, window->height());
    settle();
    ASSERT_EQ(window->width(), lineNeeds - 1) << "the rest of the window narrows that far";
    {
        SCOPED_TRACE("narrowed");
        const QRect r = placeOf(*row, *window), c = placeOf(compare, *window), v = placeOf(save, *window);
        EXPECT_EQ(r.left(), 22);
        EXPECT_LE(r.right(), window->width() - 1 - 22);
        EXPECT_EQ(window->width() - 1 - v.right(), 22) << "at the trailing edge";
        EXPECT_GE(c.top() - r.bottom() - 1, 22) << "room for the level line under the row";
        EXPECT_EQ(v.top(), c.top());
        EXPECT_GT(footer.height(), wideHeight);
        // Inside the window, under the graph's well, which keeps its least height.
        EXPECT_LE(v.bottom(), window->height() - 1 - 25);
        EXPECT_GE(window->graph().height(), 68);
        EXPECT_GE(r.top(), placeOf(window->graph(), *window).bottom());
    }
    window->resize(wide, window->height());
    settle();
    oneLine("widened again");
    EXPECT_EQ(footer.height(), wideHeight);

    // The row's Auto pill, clicked: the preset's preamp is set automatically.
    ASSERT_FALSE(band(0).bypass);
    ASSERT_FALSE(store->presets.draft().peek()->autoPreamp);
    QTest::mouseClick(&row->automatic(), Qt::LeftButton, {}, row->automatic().rect().center());
    settle();
    EXPECT_TRUE(store->presets.draft().peek()->autoPreamp);
}

// The toolbar: the undo and redo icons with their keys in their tips, enabled as the
// store can step; the equaliser's switch turns the sound off and on again on korveld.
TEST_F(EditorWindowOnKorveld, TheToolbarUndoesRedoesAndSwitchesTheEqualiserOnKorveld) {
    open(mine({bell(1000, 0)}));
    PlainIconButton& undo = window->undoButton();
    PlainIconButton& redo = window->redoButton();
    // Its items in their fixed order, left to right: the pair, import, then the switch at
    // the far end.
    EXPECT_EQ(window->toolbar().objectName(), "korvel.editor");
    std::vector<QWidget*> items;
    for (const char* name : EditorToolbar::items) {
        items.push_back(window->toolbar().findChild<QWidget*>(name, Qt::FindDirectChildrenOnly));
        ASSERT_TRUE(items.back()) << name;
    }
    EXPECT_TRUE(items[0]->isAncestorOf(&undo) && items[0]->isAncestorOf(&redo));
    EXPECT_EQ(items[2], &window->eqSwitch());
    for (std::size_t i = 1; i < items.size(); ++i) EXPECT_LT(items[i - 1]->geometry().right(), items[i]->geometry().left());
    EXPECT_GT(items[2]->geometry().left(), window->toolbar().width() / 2);
    EXPECT_EQ(undo.toolTip(), "Undo (Ctrl+Z)");
    EXPECT_EQ(redo.toolTip(), "Redo (Ctrl+Shift+Z)");
    EXPECT_FALSE(undo.isEnabled());
    store->editing.selectBand(0);
    settle();
    type(window->cell(1), "5");
    ASSERT_TRUE(undo.isEnabled());
    QTest::mouseClick(&undo, Qt::LeftButton, {}, undo.rect().center());
    settle();
    EXPECT_EQ(band(0).gain, 0);
    ASSERT_TRUE(redo.isEnabled());
    QTest::mouseClick(&redo, Qt::LeftButton, {}, redo.rect().center());
    settle();
    EXPECT_EQ(band(0).gain, 5);

    OnOffSwitch& eq = window->eqSwitch();
    EXPECT_EQ(eq.accessibleName(), "Equalizer");
    ASSERT_TRUE(eq.isOn());
    // An undo and a redo, each saved and answered by korveld, redraw the toolbar's steps
    // but leave the switch as it was drawn: it is not painted again for them; a click
    // that turns it is.
    auto saved = [&](double gain) {
        return until([&] {
            settle();
            return !store->presets.saving().peek() && band(0).gain == gain;
        });
    };
    PaintCount switchPaints(eq);
    window->undo();
    ASSERT_TRUE(saved(0));
    window->redo();
    ASSERT_TRUE(saved(5));
    EXPECT_EQ(switchPaints.count, 0) << "the switch was painted for an edit that left it alone";
    auto daemonOn = [&] { return call<EQState>("GET", "/state").reply.enabled; };
    for (const bool want : {false, true}) {
        switchPaints.count = 0;
        QTest::mouseClick(&eq, Qt::LeftButton, {}, eq.rect().center());
        settle();
        EXPECT_EQ(eq.isOn(), want);
        EXPECT_TRUE(until([&] { return daemonOn() == want; })) << want;
        EXPECT_GE(switchPaints.count, 1) << want;
    }
}

// The editor's level row carries more than the panel's: a wider slider, the output's level
// line along the slider's bottom edge with a gap where the knob stands (whatever the
// preamp: at either end and between), and the dB the limiter holds off hanging under the
// value text, inside the footer, on one line and stacked alike; it goes once the held
// reduction falls.
TEST_F(EditorWindowOnKorveld, TheLevelRowCarriesTheLevelLineAndTheLimitingReadout) {
    open(mine({bell(1000, 3)}));
    auto* row = dynamic_cast<LevelSafetyRow*>(window->footer().levelRow());
    ASSERT_TRUE(row);
    ui::DetentSlider& slider = row->slider();
    EXPECT_GE(slider.width(), LevelSafetyRow::editorSliderIdeal);
    LevelLine* line = row->levelLine();
    ASSERT_TRUE(line);
    ASSERT_TRUE(line->isVisible());
    const QRect s = placeOf(slider, *window), l = placeOf(*line, *window);
    EXPECT_EQ(l.height(), 6);
    EXPECT_EQ(l.bottom(), s.bottom()) << "along the slider's bottom edge";
    EXPECT_GE(l.left(), s.left());
    EXPECT_LE(l.right(), s.right());

    // The gap follows the knob as the preamp moves; the line is whole elsewhere.
    for (const double db : {-24.0, -6.5, 0.0, 24.0}) {
        SCOPED_TRACE(db);
        store->edit(false, [db](Preset& p) { p.global = db; });
        settle();
        clock.settle();
        settle();
        ASSERT_DOUBLE_EQ(store->presets.draft().peek()->global, db);
        const int knob = line->mapFrom(window.get(), slider.mapTo(window.get(), slider.knobRect().center().toPoint())).x();
        const int mid = line->height() / 2;
        const QRegion open = line->mask();
        EXPECT_FALSE(open.contains(QPoint(knob, mid))) << "no line under the knob at " << knob;
        for (const int x : {knob - 14, knob + 14}) {
            if (x >= 0 && x < line->width()) {
                EXPECT_TRUE(open.contains(QPoint(x, mid))) << "line beside the knob at " << x;
            }
        }
        if (db == -24) {
            EXPECT_FALSE(open.contains(QPoint(1, mid))) << "the gap at the left end";
        }
        if (db == 24) {
            EXPECT_FALSE(open.contains(QPoint(line->width() - 2, mid))) << "the gap at the right end";
        }
    }

    // 3.5 dB held off: the readout under the value text, its trailing edge on the text's.
    auto hangsUnderTheValue = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(row->limiting(), "-3.5 dB");
        InkText* readout = row->limitingReadout();
        ASSERT_TRUE(readout);
        ASSERT_TRUE(readout->isVisible());
        const QRect r = placeOf(*readout, *window), v = placeOf(row->valueText(), *window);
        const QRect footer = placeOf(window->footer(), *window);
        EXPECT_EQ(r.right(), v.right());
        EXPECT_EQ(r.top(), placeOf(slider, *window).bottom() + 1);
        EXPECT_GT(r.bottom(), placeOf(*row, *window).bottom()) << "below the row";
        EXPECT_LE(r.bottom(), footer.bottom()) << "inside the footer";
        EXPECT_FALSE(r.intersects(placeOf(window->compareButton(), *window)));
        EXPECT_GT(readout->grab().toImage().width(), 0);
    };
    store->levels.liveLevel(OutputLevel{-15.0, -6.0, true, 3.5});
    settle();
    hangsUnderTheValue("on one line");
    window->setMinimumWidth(0);
    window->resize(window->footer().sizeHint().width() - 1, window->height());
    settle();
    ASSERT_TRUE(window->footer().stacked());
    hangsUnderTheValue("stacked");

    // Once the reduction has fallen (no new level for long), the readout is unseen.
    for (int i = 0; i < 30 && !row->limiting().isEmpty(); ++i) {
        main.advance(std::chrono::seconds(1));
        settle();
    }
    EXPECT_EQ(row->limiting(), "");
}

// The inspector of the selected band, clicked as a user does: its header names the band
// by its place and region and sets its type (with the type's Q), channels, mute and
// isolation, and removes it; the caption says what the region does; the cells' reset and
// limits. Each header change is an undo step of its own, and korveld ends with the preset
// as edited.
TEST_F(EditorWindowOnKorveld, TheInspectorSetsTypeChannelsMuteIsolationAndRemovesTheBand) {
    Band highPass = bell(300, 0, 0.71);
    highPass.type = 4;
    open(mine({bell(100, 2), bell(3000, -4), highPass, bell(8000, 1)}));
    store->editing.selectBand(2);
    settle();
    // The inspector is the one whose cells the window offers.
    BandInspector* inspector = nullptr;
    for (QWidget* w = &window->cell(0); w && !inspector; w = w->parentWidget()) inspector = dynamic_cast<BandInspector*>(w);
    ASSERT_TRUE(inspector);
    ASSERT_TRUE(inspector->isVisible());
    PopUpListHost* host = PopUpListHost::of(window.get());
    ASSERT_TRUE(host);
    // Opens a pop-up and clicks its row titled `title`.
    auto choose = [&](PopUpListButton& button, const QString& title) {
        QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
        settle();
        auto& lists = host->lists();
        ASSERT_TRUE(lists.shown());
        const auto& entries = lists.shown()->entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const PopUpItem* item = entries[i].asItem();
            if (!item || item->title != title) continue;
            const auto frame = lists.rowFrames.find(static_cast<int>(i));
            ASSERT_NE(frame, lists.rowFrames.end());
            const QPoint at = frame->second.center().toPoint();
            QWidget* target = host->childAt(at);
            if (!target) target = host;
            QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(host, at));
            settle();
            return;
        }
        FAIL() << "no row " << title.toStdString();
    };
    auto press = [&](QWidget& control) {
        QTest::mouseClick(&control, Qt::LeftButton, {}, control.rect().center());
        settle();
    };
    auto pause = [&] { main.advance(std::chrono::seconds(1)); };

    // The third band stored is the second by frequency, at 300 Hz: a high pass, no gain.
    EXPECT_EQ(inspector->title().toStdString(), "Band 2 \u00B7 Low Mids");
    EXPECT_EQ(inspector->caption(), "Fullness of voices and guitars");
    EXPECT_FALSE(inspector->cell(BandCellKind::gain).isEnabled());
    EXPECT_EQ(inspector->channelPicker().accessibleValue(), "L + R");

    // Made a bell: Q 1.41, about an octave wide (the bandwidth of a Q of 1.41 in octaves,
    // 2/ln 2 · asinh(1/2.82) = 2.8854 · 0.34757 = 1.0029), frequency and gain kept; the
    // gain cell comes on.
    choose(inspector->typePicker(), "Bell");
    EXPECT_EQ(band(2).type, 0);
    EXPECT_EQ(band(2).q, 1.41);
    EXPECT_NEAR(band(2).bandwidth, 1.0029, 0.0005);
    EXPECT_EQ(band(2).frequency, 300);
    EXPECT_TRUE(inspector->cell(BandCellKind::gain).isEnabled());
    EXPECT_EQ(inspector->cell(BandCellKind::q).toolTip(), "About 1.00 octaves wide");
    EXPECT_EQ(inspector->typePicker().accessibleValue(), "Bell");

    // The left channel only, then muted: each its own step.
    choose(inspector->channelPicker(), "Left");
    EXPECT_EQ(band(2).channels, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(inspector->channelPicker().accessibleValue(), "Left");
    EXPECT_EQ(inspector->mute().toolTip(), "Mute band");
    press(inspector->mute());
    EXPECT_TRUE(band(2).bypass);
    EXPECT_EQ(inspector->mute().toolTip(), "Unmute band");
    window->undo();
    settle();
    EXPECT_FALSE(band(2).bypass);
    EXPECT_EQ(band(2).channels, (std::vector<std::int64_t>{0}));
    window->undo();
    settle();
    EXPECT_FALSE(band(2).channels);
    EXPECT_EQ(band(2).type, 0);
    window->redo();
    settle();

    // A shelf's width resets to Q 0.71; typed Qs stay within 0.1 and 40.
    choose(inspector->typePicker(), "Low Shelf");
    pause();
    type(inspector->cell(BandCellKind::q), "3");
    EXPECT_EQ(band(2).q, 3);
    pause();
    QTest::mouseDClick(&inspector->cell(BandCellKind::q), Qt::LeftButton, {},
                       inspector->cell(BandCellKind::q).trackFrame().center().toPoint());
    settle();
    EXPECT_EQ(band(2).q, 0.71);
    for (const auto& [typed, kept] : {std::pair{"50", 40.0}, std::pair{"0.05", 0.1}}) {
        pause();
        type(inspector->cell(BandCellKind::q), typed);
        EXPECT_EQ(band(2).q, kept) << typed;
        EXPECT_GE(band(2).bandwidth, 0.05);
        EXPECT_LE(band(2).bandwidth, 5.0);
    }

    // Isolation: only with the EQ on; on, the band plays alone.
    EXPECT_TRUE(inspector->isolate().isEnabled());
    EXPECT_EQ(inspector->isolate().toolTip(), "Isolate: hear only what this band covers");
    press(inspector->isolate());
    EXPECT_EQ(store->solo.soloBand().peek(), 2);
    press(inspector->isolate());
    EXPECT_EQ(store->solo.soloBand().peek(), std::nullopt);
    // The EQ switched off in the toolbar: no isolating.
    auto daemonOn = [&] { return call<EQState>("GET", "/state").reply.enabled; };
    press(window->eqSwitch());
    ASSERT_FALSE(store->health.enabled().peek());
    EXPECT_FALSE(inspector->isolate().isEnabled());
    EXPECT_EQ(inspector->isolate().toolTip(), "Turn the EQ on to isolate this band.");
    ASSERT_TRUE(until([&] { return !daemonOn(); }));
    press(window->eqSwitch());
    ASSERT_TRUE(until([&] {
        settle();
        return daemonOn() && store->health.enabled().peek();
    }));
    EXPECT_TRUE(inspector->isolate().isEnabled());

    // Removed: three bands left, and korveld's copy of the draft follows.
    press(inspector->removeButton());
    ASSERT_EQ(store->presets.draft().peek()->bands.size(), 3u);
    EXPECT_TRUE(std::ranges::none_of(store->presets.draft().peek()->bands, [](const Band& b) { return b.frequency == 300; }));
    const std::vector<Band> edited = store->presets.draft().peek()->bands;
    EXPECT_TRUE(until([&] {
        const auto presets = call<std::vector<Preset>>("GET", "/presets").reply;
        const auto at = std::ranges::find_if(presets, [&](const Preset& p) { return p.id == store->presets.draft().peek()->id; });
        return at != presets.end() && at->bands == edited;
    }));
}

// Save pressed over unsaved edits: while the save runs, a spinner stands beside Save and
// nothing reacts; once korveld has it, the spinner goes and Save is off (nothing unsaved).
TEST_F(EditorWindowOnKorveld, ASaveShowsTheSpinnerBesideSaveOnlyWhileItRuns) {
    open(mine({bell(1000, 0)}));
    Spinner& spinner = window->saveSpinner();
    EXPECT_FALSE(spinner.isVisible());
    store->editing.selectBand(0);
    settle();
    type(window->cell(1), "5");
    ASSERT_TRUE(until([&] { return !store->presets.saving().peek() && !store->presets.dirty().peek(); }));
    ASSERT_TRUE(window->saveButton().isEnabled());
    EXPECT_FALSE(spinner.isVisible()) << "edits alone show no spinner";

    // An edit is still on its way to the daemon when Save is pressed: the save waits for it.
    BandCell& gain = window->cell(1);
    gain.setFocus();
    QTest::keyClick(&gain, Qt::Key_Return);
    ASSERT_TRUE(gain.field());
    gain.field()->selectAll();
    QTest::keyClicks(gain.field(), "6");
    QTest::keyClick(gain.field(), Qt::Key_Return);
    ASSERT_TRUE(store->presets.dirty().peek() || store->presets.saving().peek());
    // korveld holds its answers while the spinner is looked at: a save answered within one
    // turn of the loop rightly shows no spinner at all.
    daemon->signal(SIGSTOP);
    struct Answering {
        korvel::testing::DaemonProcess& daemon;
        ~Answering() { daemon.signal(SIGCONT); }
    } answering{*daemon};
    QTest::mouseClick(&window->saveButton(), Qt::LeftButton, {}, window->saveButton().rect().center());
    // The moment the spinner shows, the save runs: it is what the spinner tells.
    ASSERT_TRUE(main.runUntil([&] { return spinner.isVisible(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(store->editing.sessionBusy().peek());
    EXPECT_FALSE(window->saveButton().isEnabled());
    const QRect s = placeOf(spinner, *window), v = placeOf(window->saveButton(), *window);
    EXPECT_EQ(v.left() - s.right() - 1, 8) << "beside Save, 8 points before it";
    EXPECT_NEAR(s.center().y(), v.center().y(), 1);
    EXPECT_GE(s.left() - placeOf(window->compareButton(), *window).right() - 1, 8);
    // It turns on the window's frames.
    const double before = spinner.turn();
    clock.advance(0.25);
    EXPECT_NEAR(std::fmod(spinner.turn() - before + 360, 360), 90, 1);

    daemon->signal(SIGCONT);
    ASSERT_TRUE(until([&] {
        settle();
        return !store->editing.sessionBusy().peek();
    }));
    settle();
    EXPECT_FALSE(spinner.isVisible());
    EXPECT_FALSE(store->editing.hasChanges());
    EXPECT_FALSE(window->saveButton().isEnabled());
    EXPECT_EQ(store->presets.draft().peek()->bands[0].gain, 6) << "the edit in flight is what was saved";
    EXPECT_TRUE(clock.settle().has_value()) << "a hidden spinner asks for no more frames";
}

// While a band is dragged on the graph, everything around the graph shows the preset as the
// drag began: korveld's automatic preamp for the raised band comes into the draft mid-drag,
// yet the level row keeps the preamp it showed and Save stays as it was; the dragged band's
// cells and row follow its live readout. Let go, they all show the edited preset.
TEST_F(EditorWindowOnKorveld, DuringABandDragTheControlsShowThePresetAsTheDragBegan) {
    Preset flat = mine({bell(1000, 0), bell(4000, -2)});
    flat.autoPreamp = true;
    open(flat);
    store->editing.selectBand(0);
    settle();
    auto* level = dynamic_cast<LevelSafetyRow*>(window->footer().levelRow());
    ASSERT_TRUE(level);
    const double before = store->presets.draft().peek()->global;
    const QString preamp = level->value();
    ASSERT_FALSE(window->saveButton().isEnabled());
    ResponseGraph& graph = window->graph();
    QPoint from;
    for (const auto& spot : graph.spots().bands)
        if (spot.index == 0) from = spot.at.toPoint();
    ASSERT_FALSE(from.isNull());
    QTest::mousePress(&graph, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 10; ++i) {
        const QPointF at = from + QPoint(0, -80) * i / 10;
        QMouseEvent move(QEvent::MouseMove, at, graph.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&graph, &move);
        clock.advance(1.0 / 60);
    }
    settle();
    ASSERT_TRUE(store->drag.dragHold.peek());
    ASSERT_GT(band(0).gain, 3);
    ASSERT_TRUE(until([&] { return store->presets.draft().peek()->global < before - 1; })) << store->presets.draft().peek()->global;
    // The readout follows the draft a few times a second: its next turn comes with the next
    // move of the hand.
    main.advance(std::chrono::milliseconds(200));
    const QPointF further = from + QPoint(0, -81);
    QMouseEvent move(QEvent::MouseMove, further, graph.mapToGlobal(further), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&graph, &move);
    clock.advance(1.0 / 60);
    settle();
    ASSERT_TRUE(store->drag.dragHold.peek()) << "the drag goes on while the button is held";
    EXPECT_EQ(level->value(), preamp) << "the preamp as the drag began";
    EXPECT_FALSE(window->saveButton().isEnabled()) << "nothing was unsaved when the drag began";
    EXPECT_FALSE(window->isWindowModified());
    const auto live = store->drag.shownBand(0);
    ASSERT_TRUE(live);
    EXPECT_GT(live->gain, 0);
    EXPECT_EQ(window->cell(1).value(), live->gain);
    EXPECT_EQ(window->bandRow(0)->detail(), QString::fromStdString(Format::hz(live->frequency, false, QLocale()) + " " +
                                                                   Format::db(live->gain, false, QLocale())));
    QTest::mouseRelease(&graph, Qt::LeftButton, {}, from + QPoint(0, -81));
    settle();
    ASSERT_FALSE(store->drag.dragHold.peek());
    EXPECT_EQ(level->value(), QString::fromStdString(Format::db(store->presets.draft().peek()->global, true, QLocale())));
    EXPECT_NE(level->value(), preamp);
    EXPECT_TRUE(window->saveButton().isEnabled());
    EXPECT_EQ(window->cell(1).value(), band(0).gain);
}

// What shows under the graph comes and goes on the window's frames: the band's inspector
// fades out when the Plugins side takes its place, and fades in again, after what it
// replaces has gone, when the Bands side comes back. A band whose frequency passes its
// neighbours' has its row glide to its new place. Under reduced motion both are instant.
TEST_F(EditorWindowOnKorveld, TheInspectorFadesThroughAndRowsGlideToTheirNewPlaces) {
    open(mine({bell(100, 2), bell(1000, 0), bell(5000, -3)}));
    store->editing.selectBand(2);
    settle();
    clock.settle();
    QWidget& inspector = window->inspector();
    ASSERT_TRUE(inspector.isVisible());
    QWidget* area = inspector.parentWidget();
    window->showSide(EditorWindow::Side::plugins);
    settle();
    EXPECT_FALSE(inspector.isVisible());
    ASSERT_NE(going(area), nullptr) << "the inspector fades out where it was";
    clock.settle();
    settle();
    EXPECT_EQ(going(area), nullptr);
    window->showSide(EditorWindow::Side::bands);
    settle();
    EXPECT_TRUE(inspector.isVisible());
    ASSERT_TRUE(revealing(&inspector));
    clock.advance(0.1);
    EXPECT_EQ(revealed(&inspector), 0) << "it waits for what it replaces to go";
    clock.advance(0.1);
    EXPECT_GT(revealed(&inspector), 0);
    EXPECT_LT(revealed(&inspector), 1);
    clock.settle();
    EXPECT_FALSE(revealing(&inspector));

    // The 5 kHz band typed down to 50 Hz: its row glides from the bottom to the top.
    const int top = window->bandRow(0)->y(), bottom = window->bandRow(2)->y();
    ASSERT_LT(top, bottom);
    type(window->cell(0), "50");
    ASSERT_EQ(band(2).frequency, 50);
    EXPECT_EQ(window->bandRow(2)->text(), "1 Bell");
    EXPECT_EQ(window->bandRow(2)->y(), bottom) << "it starts where it was";
    clock.advance(0.1);
    EXPECT_LT(window->bandRow(2)->y(), bottom);
    EXPECT_GT(window->bandRow(2)->y(), top);
    clock.settle();
    settle();
    EXPECT_EQ(window->bandRow(2)->y(), top);
    EXPECT_GT(window->bandRow(0)->y(), top);

    ControlEnvironment::setReduceMotion(true);
    type(window->cell(0), "8000");
    const bool glided = window->bandRow(2)->y() != bottom;
    window->showSide(EditorWindow::Side::plugins);
    settle();
    const bool faded = going(area) != nullptr;
    window->showSide(EditorWindow::Side::bands);
    settle();
    const bool revealedLater = revealing(&inspector);
    ControlEnvironment::setReduceMotion(false);
    EXPECT_FALSE(glided) << "the row is in its new place at once";
    EXPECT_FALSE(faded);
    EXPECT_FALSE(revealedLater);
    EXPECT_TRUE(inspector.isVisible());
}

// A band selected elsewhere (on the graph, say) has its row scrolled into view, with the
// least movement that shows it.
TEST_F(EditorWindowOnKorveld, TheSelectedBandsRowIsScrolledIntoView) {
    std::vector<Band> many;
    for (int i = 0; i < 30; ++i) many.push_back(bell(std::round(25 * std::pow(1.25, i)), 0));
    open(mine(many));
    store->editing.selectBand(0);
    settle();
    ListRow* first = window->bandRow(0);
    ListRow* last = window->bandRow(29);
    ASSERT_TRUE(first && last);
    EXPECT_FALSE(first->visibleRegion().isEmpty());
    ASSERT_TRUE(last->visibleRegion().isEmpty());
    store->editing.selectBand(29);
    settle();
    EXPECT_EQ(last->visibleRegion().boundingRect().height(), last->height()) << "all of it shows";
    EXPECT_TRUE(first->visibleRegion().isEmpty());
    EXPECT_FALSE(window->bandRow(25)->visibleRegion().isEmpty()) << "it is shown at the bottom";
}

// The pictures: a ten-band preset with a band selected, a graphic preset, and compare held.
using EditorWithPlugins = testing::WithPlugins<EditorWindowOnKorveld>;

TEST_F(EditorWithPlugins, ThePluginsSideListsTheCardsAndShowsThePickedCardsControls) {
    open(mine({bell(1000, 2)}));
    // The card controls, as the running program makes them: a switch of the card's own.
    std::vector<SoundCard> made;
    window->cardView = [&](SoundCard card, QWidget* parent) -> QWidget* {
        made.push_back(card);
        auto* on = new ActionButton(ActionButton::Kind::control, "Switch", 24, false, parent);
        on->onActivate = [this, card] { store->panelSource().cards->setCardOn(card, true); };
        return on;
    };
    // The switch: a click on its right half shows the Plugins side.
    QWidget& sideSwitch = window->sideSwitch();
    QTest::mouseClick(&sideSwitch, Qt::LeftButton, Qt::NoModifier,
                      QPoint(sideSwitch.width() * 3 / 4, sideSwitch.height() / 2));
    settle();
    ASSERT_EQ(window->side(), EditorWindow::Side::plugins);
    EditorPluginList& list = window->pluginList();
    EXPECT_TRUE(list.isVisible());
    EXPECT_FALSE(window->bandRow(0) && window->bandRow(0)->isVisible());
    // The drawer's groups and order; the limiter has no row.
    EXPECT_EQ(list.headings(), (std::vector<QString>{"Sound", "Correction", "Output"}));
    EXPECT_EQ(list.cards(), (std::vector<SoundCard>{SoundCard::tone, SoundCard::loudness, SoundCard::crossfeed,
                                                    SoundCard::widener, SoundCard::convolver, SoundCard::dacSync,
                                                    SoundCard::linearPhase}));
    EXPECT_EQ(list.row(SoundCard::crossfeed)->objectName(), "editor.sound-card.crossfeed");
    // Nothing picked yet: the first card is shown, and the graph edits the tone handles
    // once the tone plugin is on.
    EXPECT_EQ(window->shownPlugin(), SoundCard::tone);
    EXPECT_TRUE(list.row(SoundCard::tone)->picked());
    EXPECT_EQ(made, std::vector<SoundCard>{SoundCard::tone});
    ASSERT_TRUE(window->cardControls());
    EXPECT_FALSE(list.lit(SoundCard::tone));
    // The card's controls switch the tone on: korveld holds it, the row's dot lights and
    // the handles on the graph are the ones edited.
    QTest::mouseClick(window->cardControls(), Qt::LeftButton);
    ASSERT_TRUE(until([&] {
        settle();
        const auto tone = testing::daemonTone(*this);
        return tone && tone->enabled == true && list.lit(SoundCard::tone);
    }));
    EXPECT_TRUE(window->graph().editingTone());
    // A handle dragged on the editor's graph: the bass up by the height of 3 dB.
    ResponseGraph& graph = window->graph();
    QPoint bass;
    for (const auto& [handle, at] : graph.toneHandles())
        if (handle == ToneHandle::bass) bass = at.toPoint();
    const int up = static_cast<int>(std::round(3 * graph.height() / (2 * graph.scale().top)));
    QTest::mousePress(&graph, Qt::LeftButton, Qt::NoModifier, bass);
    for (int i = 1; i <= 5; ++i) QTest::mouseMove(&graph, bass - QPoint(0, up * i / 5));
    QTest::mouseRelease(&graph, Qt::LeftButton, Qt::NoModifier, bass - QPoint(0, up));
    EXPECT_TRUE(until([&] {
        const auto tone = testing::daemonTone(*this);
        return tone && tone->bass == 3.0;
    }));
    // Picking another row shows that card's controls instead; the bands stay as they were.
    list.row(SoundCard::widener)->press();
    settle();
    EXPECT_EQ(window->shownPlugin(), SoundCard::widener);
    EXPECT_TRUE(list.row(SoundCard::widener)->picked());
    EXPECT_FALSE(list.row(SoundCard::tone)->picked());
    EXPECT_EQ(made.back(), SoundCard::widener);
    EXPECT_EQ(band(0).gain, 2);
    // Switching the tone off elsewhere turns its dot to a ring; the pick stays.
    store->sound.setTone([](ToneSettings& t) { t.enabled = false; });
    settle();
    EXPECT_FALSE(list.lit(SoundCard::tone));
    EXPECT_EQ(window->shownPlugin(), SoundCard::widener);
    // "More plugins…": Settings on its Plugins tab, whichever tab it showed last.
    store->settingsSource().choices->showSettingsTab(SettingsTab::remote);
    int opened = 0;
    store->windows.openSettings = [&] { ++opened; };
    list.morePlugins().press();
    settle();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(store->windows.settingsTab().peek(), SettingsTab::plugins);
    // Back to the Bands side: the rows and the band's cells again, no card.
    QTest::mouseClick(&sideSwitch, Qt::LeftButton, Qt::NoModifier, QPoint(sideSwitch.width() / 4, sideSwitch.height() / 2));
    settle();
    EXPECT_EQ(window->side(), EditorWindow::Side::bands);
    EXPECT_EQ(window->shownPlugin(), std::nullopt);
    EXPECT_FALSE(window->cardControls());
}

// The window's sizes are those of what lies under its toolbar, and the graph takes every
// point of height the right column leaves: the column holds nothing else that stretches.
// No band point stands on a level's label: a label a point comes onto is left out, and
// comes back when the point goes.
TEST_F(EditorWindowOnKorveld, TheGraphTakesTheColumnsSpareHeightAndNoPointCoversALabel) {
    openTenBands(*this);
    EXPECT_EQ(window->body().size(), QSize(EditorWindow::defaultWidth, EditorWindow::defaultHeight));
    ResponseGraph& graph = window->graph();
    QWidget* well = graph.parentWidget();
    QWidget* column = well->parentWidget();
    // The column's height less its margins, its gaps and every other shown row's height.
    auto spare = [&] {
        int left = column->height() - 14 - 16, shown = 0;
        for (QWidget* row : column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!row->isVisible()) continue;
            ++shown;
            if (row != well) left -= row->height();
        }
        return left - (shown - 1) * 10;
    };
    EXPECT_EQ(graph.height(), spare());
    EXPECT_GT(graph.height(), 100) << "the graph is squeezed";
    store->editing.selectBand(4);
    settle();
    // At the least size the graph still has its least height.
    window->resize(EditorWindow::minWidth, window->minimumHeight());
    settle();
    EXPECT_EQ(window->body().height(), EditorWindow::minHeight);
    EXPECT_GE(graph.height(), EditorWindow::graphMinHeight);
    EXPECT_EQ(graph.height(), spare());

    auto labelsClear = [&](const char* when) {
        SCOPED_TRACE(when);
        clock.settle();
        settle();
        for (const auto& label : graph.levelLabels())
            for (const PointSpots::Spot& spot : graph.spots().bands) {
                const QRectF point(spot.at - QPointF(7, 7), QSizeF(14, 14));
                EXPECT_FALSE(point.intersects(label.box)) << label.text.toStdString() << " under band " << spot.index;
            }
    };
    auto labelled = [&](const QString& text) {
        const auto labels = graph.levelLabels();
        return std::ranges::any_of(labels, [&](const auto& label) { return label.text == text; });
    };
    // At the least size the "+6" label would reach into the region strip; at the first
    // size it shows, clear of the points.
    window->resize(EditorWindow::minWidth, window->minimumHeight());
    labelsClear("ten bands, the least size");
    window->resize(EditorWindow::defaultWidth, window->minimumHeight() + EditorWindow::defaultHeight - EditorWindow::minHeight);
    labelsClear("ten bands");
    EXPECT_TRUE(labelled("+6"));
    // The last band up at +3 dB leaves the "−6" label free; moved onto it, the label makes
    // way; moved off again, it is back.
    const QString minusSix = QLocale().toString(-6);
    Preset onto = *store->presets.draft().peek();
    onto.bands[9].gain = 3;
    store->presets.showDraft(onto);
    labelsClear("the band up at +3 dB");
    const auto labels = graph.levelLabels();
    const auto onLabel = std::ranges::find_if(labels, [&](const auto& l) { return l.text == minusSix; });
    ASSERT_NE(onLabel, labels.end());
    const GraphScale s = graph.scale();
    onto.bands[9].frequency = s.frequency(onLabel->box.center().x());
    onto.bands[9].gain = s.level(onLabel->box.center().y());
    store->presets.showDraft(onto);
    labelsClear("a band on the label");
    EXPECT_FALSE(labelled(minusSix));
    EXPECT_TRUE(labelled("+6"));
    onto.bands[9].frequency = 15000;
    onto.bands[9].gain = 3;
    store->presets.showDraft(onto);
    labelsClear("the band gone up");
    EXPECT_TRUE(labelled(minusSix));
}

// The inspector's title is one line: whole where the line beside the pop-ups and pills
// holds it; a longer one ends in an ellipsis and says itself whole as its tooltip.
TEST_F(EditorWindowOnKorveld, AnInspectorTitleTooLongForItsLineSaysItselfWholeAsItsTooltip) {
    openTenBands(*this);
    int whole = 0;
    for (int band = 0; band < 10; ++band) {
        store->editing.selectBand(band);
        settle();
        const BandInspector& inspector = window->inspector();
        QWidget& line = inspector.titleLine();
        SCOPED_TRACE(inspector.title().toStdString());
        const bool fits = line.width() >= line.fontMetrics().horizontalAdvance(inspector.title());
        EXPECT_EQ(inspector.titleElided(), !fits);
        QHelpEvent asked(QEvent::ToolTip, line.rect().center(), line.mapToGlobal(line.rect().center()));
        QApplication::sendEvent(&line, &asked);
        EXPECT_EQ(line.toolTip(), fits ? QString() : inspector.title());
        whole += fits;
    }
    QToolTip::hideText();
    EXPECT_GE(whole, 5);
}

// The inspector's title is drawn whole for a band in each region, the longest names at
// two-digit places: at the window's first size on the controls' line, which takes the
// tight pop-ups and pills for it, and at the least width too.
TEST_F(EditorWindowOnKorveld, TheInspectorsTitleIsDrawnWholeForEveryRegion) {
    std::vector<Band> bands;
    for (const auto& c : testing::titledBands()) bands.push_back(bell(c.hz, 3, 1.41));
    open(mine(bands));
    struct Size {
        const char* name;
        int width;
        bool oneLine;
    };
    for (const Size size : {Size{"first size", EditorWindow::defaultWidth, true}, Size{"least width", EditorWindow::minWidth, false}}) {
        SCOPED_TRACE(size.name);
        window->resize(size.width, window->height());
        settle();
        for (std::size_t place = 0; place < bands.size(); ++place) {
            const QString title = QString::fromUtf8(testing::titledBands()[place].title);
            ASSERT_TRUE(window->bandRow(static_cast<int>(place)));
            window->bandRow(static_cast<int>(place))->press();
            settle();
            clock.settle();
            settle();
            const BandInspector& inspector = window->inspector();
            EXPECT_TRUE(testing::titleDrawnWhole(inspector, title));
            EXPECT_TRUE(!size.oneLine || testing::oneLine(inspector)) << title.toStdString() << " over its controls";
        }
    }
}

// Each band row shows its title and its value whole in the column, a shelf's two-word
// name and a two-digit position included, while the list scrolls.
TEST_F(EditorWindowOnKorveld, EachBandRowShowsItsTitleAndValueWhole) {
    std::vector<Band> bands;
    for (int i = 0; i < 12; ++i) bands.push_back(bell(40.0 * (i + 1), i % 2 ? -12.0 : 3.0, 1));
    bands[0].type = static_cast<std::int64_t>(FilterType::lowShelf);
    open(mine(bands));
    settle();
    for (int i = 0; i < 12; ++i) {
        ListRow* row = window->bandRow(i);
        ASSERT_TRUE(row);
        SCOPED_TRACE(row->text().toStdString());
        const double room = row->frame().width() - 2 * ListRow::inset - Theme::Space::item;
        const double title = QFontMetricsF(row->font()).horizontalAdvance(row->text());
        const double value = QFontMetricsF(Theme::font(Theme::TextSize::small)).horizontalAdvance(row->detail());
        EXPECT_LE(title + value, room) << row->frame().width() << " px for " << row->detail().toStdString();
    }
    EXPECT_EQ(window->bandRow(0)->text(), "1 Low Shelf");
    EXPECT_EQ(window->bandRow(11)->text(), "12 Bell");
}

TEST_F(EditorWindowOnKorveld, LooksAsReviewed) {
    openTenBands(*this);
    testing::expectMatchesReference(window->grab().toImage(), "editor-ten-bands", 0.004, "editor");

    // Compare held: the curve of the preset as opened, the draft's line dashed over it.
    Preset edited = *store->presets.draft().peek();
    edited.bands[4].gain = 9;
    store->presets.showDraft(edited);
    store->compare.hold();
    ASSERT_TRUE(store->compare.comparing().peek());
    settle();
    clock.settle();
    settle();
    testing::expectMatchesReference(window->grab().toImage(), "editor-compare-held", 0.004, "editor");
    store->compare.release();

    std::vector<Band> sliders;
    const double centres[10] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (int i = 0; i < 10; ++i) sliders.push_back(bell(centres[i], (i - 4.5) * 1.2, 1.41));
    Preset graphic = mine(sliders, Kind::graphic);
    graphic.id = "editor-graphic";
    choose(graphic);
    settle();
    clock.settle();
    settle();
    testing::expectMatchesReference(window->grab().toImage(), "editor-graphic", 0.004, "editor");
}

}  // namespace editor_window_test
}  // namespace
}  // namespace korvel::app::ui
