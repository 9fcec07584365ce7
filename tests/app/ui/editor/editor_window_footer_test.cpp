// The preset editor window's footer and toolbar: the level row, the buttons under it
// when narrow, and the toolbar's undo, redo and equaliser switch.
#include "tests/app/ui/editor/editor_window_fixture.h"

namespace korvel::app::ui {
namespace {
namespace editor_window_test {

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

}  // namespace editor_window_test
}  // namespace
}  // namespace korvel::app::ui
