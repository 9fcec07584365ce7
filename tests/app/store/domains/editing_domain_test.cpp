// The editing domain alone with the domains of the draft it reads (see `DraftDomains`):
// edits become undo steps (a gesture's grouped edits one step) that undo and redo walk,
// refused while a switch is on its way; the leave question is asked once over unsaved
// edits and its answer runs one way on; the editor keeps a band selected and removing a
// band moves the selection to its neighbour in display order.
#include <gtest/gtest.h>

#include "tests/app/store/domains/draft_domains.h"
#include "tests/app/store/preset_values.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::band;
using korvel::app::testing::preset;

namespace {

struct EditingAlone : ::testing::Test, korvel::app::testing::DraftDomains {
    // The editor open on the listed preset `shown`, chosen and its selection answered.
    void editorOn(const Preset& shown) {
        presets.addListed(shown);
        ASSERT_TRUE(presets.choose(shown.id));
        answer(200, "{}");
        editing.editorOpened();
    }
    double gainOf(int index) const { return presets.draft().peek()->bands.at(static_cast<std::size_t>(index)).gain; }
};

}  // namespace

TEST_F(EditingAlone, AGesturesEditsAreOneStepThatUndoAndRedoWalkAndNoneLandsDuringASwitch) {
    editorOn(preset("a", {band(100, 0)}));
    ASSERT_TRUE(editing.edit(true, [](Preset& p) { p.bands[0].gain = 1; }));
    main.advance(300ms);
    ASSERT_TRUE(editing.edit(true, [](Preset& p) { p.bands[0].gain = 2; }));  // the same gesture
    main.advance(1s);
    ASSERT_TRUE(editing.edit(true, [](Preset& p) { p.bands[0].gain = 3; }));  // a new one
    EXPECT_FALSE(editing.edit(false, [](Preset& p) { p.bands[0].gain = 3; }));  // no change
    EXPECT_EQ(editing.undoStacks().peek().at(Kind::parametric).size(), 2u);
    EXPECT_TRUE(presets.dirty().peek() || presets.saving().peek());
    EXPECT_TRUE(editing.hasChanges());

    editing.undo();
    EXPECT_EQ(gainOf(0), 2);
    editing.undo();
    EXPECT_EQ(gainOf(0), 0);
    EXPECT_FALSE(editing.canUndo());
    ASSERT_TRUE(editing.canRedo());
    editing.redo();
    EXPECT_EQ(gainOf(0), 2);

    presets.switchPending(1);  // a switch is on its way: edits, undo and redo wait
    EXPECT_FALSE(editing.canUndo());
    EXPECT_FALSE(editing.edit(false, [](Preset& p) { p.bands[0].gain = 9; }));
    editing.undo();
    EXPECT_EQ(gainOf(0), 2);
    presets.switchPending(-1);
    EXPECT_TRUE(editing.canUndo());
}

TEST_F(EditingAlone, TheLeaveQuestionIsAskedOnceOverUnsavedEditsAndItsAnswerGoesOneWay) {
    editorOn(preset("a", {band(100, 0)}));
    int left = 0, stayed = 0;
    editing.leave([&] { ++left; });
    EXPECT_EQ(left, 1);  // nothing unsaved: at once, without asking
    EXPECT_FALSE(editing.leaveQuestion().peek());

    ASSERT_TRUE(editing.edit(false, [](Preset& p) { p.name = "Desk"; }));
    editing.leave([&] { ++left; }, [&] { ++stayed; });
    ASSERT_TRUE(editing.leaveQuestion().peek());
    EXPECT_EQ(editing.leaveQuestion().peek()->name, "Desk");
    editing.leave([&] { ++left; }, [&] { ++stayed; });  // one question at a time
    EXPECT_EQ(stayed, 1);
    editing.answerLeave(LeaveAnswer::cancel);
    EXPECT_FALSE(editing.leaveQuestion().peek());
    EXPECT_EQ(left, 1);
    EXPECT_EQ(stayed, 2);
    editing.answerLeave(LeaveAnswer::save);  // no question: nothing
    EXPECT_EQ(left, 1);
    EXPECT_TRUE(editing.hasChanges());  // the edits are still there
}

TEST_F(EditingAlone, TheEditorKeepsABandSelectedAndARemovedBandsNeighbourTakesTheSelection) {
    editorOn(preset("a", {band(1000), band(100), band(5000)}));  // display order: 1, 0, 2
    EXPECT_EQ(editing.selectedBand().peek(), 1);  // the lowest first
    EXPECT_EQ(editing.bandOrder(), (std::vector<int>{1, 0, 2}));
    editing.selectBand(0);
    editing.removeBand(0);
    ASSERT_EQ(presets.draft().peek()->bands.size(), 2u);
    EXPECT_EQ(editing.selectedBand().peek(), 1);  // the 5 kHz band, now at index 1
    editing.addBand(250.4, 3);
    EXPECT_EQ(presets.draft().peek()->bands.back().frequency, 250);
    EXPECT_EQ(editing.selectedBand().peek(), 2);
    editing.selectListedBand(-1);
    EXPECT_EQ(editing.selectedBand().peek(), 0);  // 100 Hz before 250 Hz
    editing.selectListedBand(-1);
    EXPECT_EQ(editing.selectedBand().peek(), 0);  // no wrapping
}
