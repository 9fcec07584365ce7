// The drag hold: what the interface shows while a band is dragged, and when it lets go.
#include <gtest/gtest.h>

#include "app/store/drag_hold.h"
#include "app/wire/edit_session.h"

using namespace korvel::app;

namespace {

Preset withBands(std::string id, int count, bool builtin = false) {
    Preset p;
    p.id = std::move(id);
    p.name = p.id;
    p.builtin = builtin;
    for (int i = 0; i < count; ++i) p.bands.push_back(Band{0, false, 100.0 * (i + 1), 0, 1});
    return p;
}

struct Drag : ::testing::Test {
    std::optional<Preset> draft = withBands("warm", 5);
    std::int64_t sessionStarts = 4;
    double uptime = 100;
    bool undoable = true;
    bool orderHeld = false;
    int orderCleared = 0;
    UndoHistory history;
    DragHolder holder{DragHolder::Store{
        [this]() -> const std::optional<Preset>& { return draft; },
        [this] { return draft; },
        [this] { return undoable; },
        [] { return false; },
        [] { return true; },
        [] { return true; },
        [this] { return sessionStarts; },
        [this] { return orderHeld; },
        [this] {
            ++orderCleared;
            orderHeld = false;
        },
        [this] { return uptime; }}};
    const int owner = 0, stranger = 0;

    // One drag step through the editing path: the draft changes, the drag re-targets.
    void step(double gain, std::optional<std::string> newId = std::nullopt) {
        bool isStep = holder.beginStep(&owner, *holder.dragTarget);
        auto before = draft;
        draft->bands[2].gain = gain;
        if (newId) draft->id = *newId;
        holder.draftChanged(before, draft);
        holder.endStep(isStep);
    }
};

}  // namespace

TEST_F(Drag, TheHoldKeepsWhatWasShownWhileTheDragEditsTheDraft) {
    holder.holdForDrag(2, &owner);
    ASSERT_TRUE(holder.dragHold.peek());
    EXPECT_EQ(holder.dragReadout.peek(), draft->bands[2]);
    undoable = false;
    EXPECT_TRUE(holder.canUndo());  // answered from the hold

    step(3.0);
    EXPECT_TRUE(holder.dragHold.peek());  // a drag step does not end it
    EXPECT_EQ(holder.shownBand(1), draft->bands[1]);
    EXPECT_EQ(holder.shownBand(2)->gain, 0.0);  // the readout is not due yet
    EXPECT_EQ(holder.shownBand(9), std::nullopt);

    // Anything else that changes the draft (undo, a pushed preset) ends the hold.
    auto before = draft;
    draft->bands[0].gain = -2;
    holder.draftChanged(before, draft);
    EXPECT_FALSE(holder.dragHold.peek());
    EXPECT_FALSE(holder.dragReadout.peek());
    EXPECT_FALSE(holder.canUndo());
}

TEST_F(Drag, ABuiltInTurningIntoItsCopyKeepsTheHold) {
    draft = withBands("rock", 5, true);
    holder.holdForDrag(2, &owner);
    step(2.0, "rock-copy");
    EXPECT_EQ(holder.dragTarget, (EditTarget{"rock-copy", 4}));
    EXPECT_TRUE(holder.dragLive(&owner, false));
    EXPECT_TRUE(holder.dragHold.peek());
}

TEST_F(Drag, ThePointerLetGoForTwoFramesEndsTheDrag) {
    bool pressed = true;
    holder.pointerHeld = [&] { return pressed; };
    holder.holdForDrag(2, &owner);
    orderHeld = true;

    EXPECT_FALSE(holder.dragLive(&stranger, false));  // not the owner: nothing happens
    EXPECT_TRUE(holder.dragHold.peek());

    pressed = false;
    EXPECT_TRUE(holder.dragLive(&owner, false));  // one frame of grace
    pressed = true;
    EXPECT_TRUE(holder.dragLive(&owner, false));
    pressed = false;
    EXPECT_TRUE(holder.dragLive(&owner, true));  // letting go keeps it live
    EXPECT_TRUE(holder.dragLive(&owner, false));
    EXPECT_FALSE(holder.dragLive(&owner, false));
    EXPECT_FALSE(holder.dragHold.peek());
    EXPECT_EQ(orderCleared, 1);

    holder.endDrag();  // twice: nothing more
    EXPECT_EQ(orderCleared, 1);
}

TEST_F(Drag, ADragOnAMissingBandShowsNothing) {
    holder.holdForDrag(7, &owner);
    EXPECT_FALSE(holder.dragReadout.peek());
    EXPECT_EQ(holder.shownBand(7), std::nullopt);
}

TEST_F(Drag, TheReadoutFollowsTheDraftAboutTenTimesASecond) {
    holder.holdForDrag(2, &owner);  // due at 100.1
    int readouts = 0;
    Observation seen = holder.dragReadout.observe([&] { ++readouts; });
    step(1.0);
    uptime = 100.05;
    EXPECT_TRUE(holder.dragFrame());  // differs, not due: nothing changes
    EXPECT_EQ(readouts, 0);
    uptime = 100.15;
    EXPECT_FALSE(holder.dragFrame());
    EXPECT_EQ(holder.dragReadout.peek()->gain, 1.0);
    EXPECT_EQ(readouts, 1);
    EXPECT_FALSE(holder.dragFrame());  // the same again: nothing to do

    // The next refresh is due at the later of due + 0.1 and now + 0.075: 100.225.
    step(2.0);
    uptime = 100.22;
    EXPECT_TRUE(holder.dragFrame());
    uptime = 100.23;
    EXPECT_FALSE(holder.dragFrame());
    EXPECT_EQ(readouts, 2);
}

TEST_F(Drag, ATargetThatNoLongerMatchesEndsTheDrag) {
    holder.holdForDrag(2, &owner);
    ++sessionStarts;  // the editor closed and opened again
    EXPECT_FALSE(holder.dragLive(&owner, false));
    EXPECT_FALSE(holder.dragHold.peek());
}
