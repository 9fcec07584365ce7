// The preset editor window and what is heard: compare held, the spectrum read while on
// screen, a graphic preset on its faders and the advice under them.
#include "tests/app/ui/editor/editor_window_fixture.h"

namespace korvel::app::ui {
namespace {
namespace editor_window_test {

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
    open(flatGraphic("editor-faders"));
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

// Under a 10-band preset's faders the advice line stands 12 points down, a blank line
// while there is nothing to say; a boost at 125 Hz brings the warning of the preset's peak
// and then its band's advice there.
TEST_F(EditorWindowOnKorveld, TheAdviceStandsUnderTheFadersAndNamesABoostedBand) {
    open(flatGraphic("editor-advice"));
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

}  // namespace editor_window_test
}  // namespace
}  // namespace korvel::app::ui
