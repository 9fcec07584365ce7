// The store's editing state and its merge of the daemon's snapshots, with a scripted
// transport and virtual time.
#include <gtest/gtest.h>

#include "app/store/eq_store.h"
#include "app/runtime/virtual_executor.h"
#include "tests/app/fake_transport.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeTransport;

namespace {

// The bandwidth is fixed at 1, so two bands made from the same arguments compare equal and a test
// can set an unchanged draft again.
Band band(double frequency, double gain = 0, std::int64_t type = 0) {
    Band b;
    b.type = type;
    b.frequency = frequency;
    b.gain = gain;
    b.bandwidth = 1;
    return b;
}

// The name is built from the id, so calling preset("a") twice gives equal presets, while
// preset("b") differs in both fields. The id is copied, not moved, because the next line still
// reads it.
Preset preset(std::string id, std::vector<Band> bands = {}, Kind kind = Kind::parametric) {
    Preset p;
    p.id = id;
    p.name = "Preset " + id;
    p.kind = kind;
    p.bands = std::move(bands);
    return p;
}

struct StoreEditing : ::testing::Test {
    VirtualExecutor main;
    FakeTransport fake;
    std::unique_ptr<EQStore> store;
    std::vector<std::string> logged;

    void SetUp() override {
        ZovClient client;
        client.transport = fake.transport();
        store = std::make_unique<EQStore>(client, main);
        store->log = [this](const std::string& line) { logged.push_back(line); };
    }
    void TearDown() override {
        // Destroying the store first and then running the executor dry lets work it left behind
        // finish while the executor and the transport still exist.
        store.reset();
        main.runUntilIdle();
    }
    // Runs the queued work first, since a request may still wait on the executor, then renders
    // each request as method, path and query. The transport's list is not cleared here, so the
    // result covers the test from its start.
    std::vector<std::string> sent() {
        main.runUntilIdle();
        std::vector<std::string> out;
        for (const auto& r : fake.shared->sent) {
            std::string line = r.method + " " + r.url.path().toStdString();
            if (r.url.hasQuery()) line += "?" + r.url.query().toStdString();
            out.push_back(line);
        }
        return out;
    }
    // Puts up a readout by hand so that a test can see whether the next change drops it.
    void showGain() { store->engineGain.set(EngineGain{3.0, std::nullopt, 1}); }
    // A snapshot as the daemon would send it.
    EQState state(std::string selected, std::optional<std::int64_t> revision, bool withPlugins = true) {
        EQState s;
        s.enabled = true;
        s.selected = std::move(selected);
        s.revision = revision;
        // Without plugins the snapshot is a partial one, as
        // APartialSnapshotLeavesWhatOnlyFullOnesCarry needs after its full one.
        if (withPlugins) s.plugins = Plugins{};
        return s;
    }
};

}  // namespace

TEST_F(StoreEditing, OnlyARealChangeOfTheListOrDraftDropsTheReadout) {
    store->presets.set({preset("a"), preset("b")});
    showGain();
    const auto listChanges = store->presetsChanges;
    // Equal content still moves the change counter, yet the readout stays: the counter follows the
    // writes, the readout follows the values.
    store->presets.set({preset("a"), preset("b")});
    EXPECT_EQ(store->presetsChanges, listChanges + 1);
    EXPECT_TRUE(store->engineGain.peek());
    // The same two presets in swapped order: order is part of the list's value, so this is a real
    // change.
    store->presets.set({preset("b"), preset("a")});
    EXPECT_FALSE(store->engineGain.peek());

    store->draft.set(preset("a"));
    EXPECT_TRUE(store->hasDraft.peek());
    // The swap above took the readout away, so it has to go up again before an equal draft can
    // show that it stays.
    showGain();
    int hasDraftSets = 0;
    Observation counted = store->hasDraft.observe([&] { ++hasDraftSets; });
    const auto draftChanges = store->draftChanges;
    // An equal draft moves draftChanges but must not wake the observers of hasDraft, as a draft
    // was there before and still is.
    store->draft.set(preset("a"));
    EXPECT_EQ(store->draftChanges, draftChanges + 1);
    EXPECT_EQ(hasDraftSets, 0);
    EXPECT_TRUE(store->engineGain.peek());
    store->draft.set(std::nullopt);
    EXPECT_FALSE(store->hasDraft.peek());
    EXPECT_FALSE(store->engineGain.peek());
}

TEST_F(StoreEditing, TheEditorAlwaysKeepsABandOfAParametricDraftSelected) {
    // The rule holds with the editor open. With it closed a cleared selection stays cleared, which
    // SteppingThroughTheListStopsAtItsEnds relies on.
    store->editorOpen = true;
    // By frequency the indexes run 2, 0, 1, 3 (50, 100, 1000, 5000), so index 2 is picked.
    store->draft.set(preset("a", {band(100), band(1000), band(50), band(5000)}));
    EXPECT_EQ(store->selectedBand.peek(), 2);  // the lowest band comes first in display order
    store->selectedBand.set(1);
    store->selectedBand.set(std::nullopt);
    EXPECT_EQ(store->selectedBand.peek(), 1);  // the previous index again
    store->selectedBand.set(6);
    store->selectedBand.set(std::nullopt);
    EXPECT_EQ(store->selectedBand.peek(), 2);  // no band 6: the first in display order

    // A graphic draft may stay without a selection; a missing draft leaves it alone.
    store->draft.set(preset("g", {band(100), band(200)}, Kind::graphic));
    store->selectedBand.set(std::nullopt);
    EXPECT_EQ(store->selectedBand.peek(), std::nullopt);
    store->draft.set(preset("a", {band(100)}));
    store->selectedBand.set(0);
    store->draft.set(std::nullopt);
    EXPECT_EQ(store->selectedBand.peek(), 0);
}

TEST_F(StoreEditing, BandsAreListedByFrequencyUnlessADragHoldsTheirOrder) {
    store->draft.set(preset("a", {band(1000), band(100), band(1000), band(10)}));
    EXPECT_EQ(store->bandOrder(), (std::vector<int>{3, 1, 0, 2}));  // equal frequencies in index order
    store->draft.set(preset("a", {band(10), band(20), band(30)}));
    // By frequency the order would be 0, 1, 2, so this result can come only from the held order.
    store->heldOrder.set(std::vector<int>{2, 0, 1});
    EXPECT_EQ(store->bandOrder(), (std::vector<int>{2, 0, 1}));
    // Two bands stand against three held entries, so the sort decides again: 20 at index 1, then
    // 30 at index 0.
    store->draft.set(preset("a", {band(30), band(20)}));  // a band went: the held order no longer fits
    EXPECT_EQ(store->bandOrder(), (std::vector<int>{1, 0}));
}

// Steps count positions in display order, not band indexes. With no selection, a step back lands
// on the last listed band and a step forward on the first.
TEST_F(StoreEditing, SteppingThroughTheListStopsAtItsEnds) {
    store->draft.set(preset("a", {band(30), band(10), band(20)}));  // order: 1, 2, 0
    store->selectListedBand(-1);
    EXPECT_EQ(store->selectedBand.peek(), 0);  // nothing selected: the last
    store->selectedBand.set(std::nullopt);
    store->selectListedBand(1);
    EXPECT_EQ(store->selectedBand.peek(), 1);  // the first
    store->selectedBand.set(2);                // the second of three
    // Band 2 is at position 1 of the list 1, 2, 0; 1 + 5 = 6 is cut to the last position, 2, where
    // band 0 is.
    store->selectListedBand(5);
    EXPECT_EQ(store->selectedBand.peek(), 0);  // the third, no wrap-around
}

TEST_F(StoreEditing, MovingTheSelectionOffASoloedBandEndsTheSolo) {
    store->draft.set(preset("a", {band(100), band(200)}));
    store->selectedBand.set(0);
    store->soloBand.set(0);
    // Selecting the soloed band again is not a move, so the solo stays and nothing is sent.
    store->selectedBand.set(0);
    EXPECT_EQ(store->soloBand.peek(), 0);
    EXPECT_TRUE(sent().empty());
    store->selectedBand.set(1);
    EXPECT_EQ(store->soloBand.peek(), std::nullopt);
    EXPECT_EQ(sent(), std::vector<std::string>{"DELETE /audition?owner=" + store->auditionOwner});
}

TEST_F(StoreEditing, EndingASoloSendsOnlyWhenThereIsSomethingToEnd) {
    // An empty result goes with no request. Further down, the auditionClear flag alone is enough
    // for unsolo() to send one, even with soloBand unset.
    EXPECT_EQ(store->unsolo(), std::nullopt);
    EXPECT_TRUE(sent().empty());
    store->auditionClear = true;  // owed from before, with no solo
    EXPECT_TRUE(store->unsolo());
    EXPECT_EQ(sent().size(), 1u);
    // The owner is a UUID in upper-case text.
    EXPECT_EQ(store->auditionOwner.size(), 36u);
    EXPECT_EQ(QString::fromStdString(store->auditionOwner).toUpper().toStdString(), store->auditionOwner);
}

TEST_F(StoreEditing, UndoWaitsForPendingSwitchesAndComparingNeedsASession) {
    store->draft.set(preset("a", {band(100, 3)}));
    store->undoStacks.set({{Kind::parametric, {UndoStep{preset("a")}}}});
    EXPECT_TRUE(store->canUndo());
    EXPECT_FALSE(store->canRedo());
    // The recorded step is still in the stack; the pending count alone blocks the undo.
    store->switchesPending.set(1);
    EXPECT_FALSE(store->canUndo());
    store->switchesPending.set(0);

    EXPECT_FALSE(store->canCompare());  // no session
    Preset opened = preset("a", {band(100, 3)});
    opened.autoPreamp = true;
    opened.global = -2;
    store->session.set(EditSession{opened, {}, {}, "a"});
    // This copy ends up differing from the opened preset in global alone, -5 against -2, which is
    // ignored with autoPreamp on. Only the band's gain going from 3 to 4 gives something to
    // compare.
    Preset automatic = *store->draft.peek();
    automatic.autoPreamp = true;
    automatic.global = -5;  // the daemon's own preamp: not a difference
    store->draft.set(automatic);
    EXPECT_FALSE(store->canCompare());
    automatic.bands[0].gain = 4;
    store->draft.set(automatic);
    EXPECT_TRUE(store->canCompare());
}

TEST_F(StoreEditing, OnlyWhatSavingWritesCountsAsAChangeOfTheSession) {
    Preset b = preset("b", {band(100)});
    store->presets.set({preset("a"), b});
    store->draft.set(preset("a"));
    // The map in the session holds b as it was, and hasChanges() measures the list's b against
    // that copy.
    store->session.set(EditSession{preset("a"), {}, {{"b", b}}, "a"});
    Preset described = b;
    described.description = "warmer";
    described.kind = Kind::graphic;
    store->presets.set({preset("a"), described});
    EXPECT_FALSE(store->hasChanges());
    // Starts again from b, so the name is the sole difference and must be what counts.
    Preset renamed = b;
    renamed.name = "Renamed";
    store->presets.set({preset("a"), renamed});
    EXPECT_TRUE(store->hasChanges());
}

TEST_F(StoreEditing, ADraftThatLeavesTheComparedEditsReleasesTheCompare) {
    Preset edits = preset("a", {band(100, 3)});
    store->draft.set(edits);
    store->comparing.set(preset("a"));
    // The draft is measured against this copy. While they are equal the compare lives on; the
    // first difference, gain 5 against 3, clears both fields and sends the DELETE.
    store->comparedEdits = edits;
    showGain();
    store->draft.set(edits);  // still matches
    EXPECT_TRUE(store->comparing.peek());
    EXPECT_TRUE(sent().empty());
    edits.bands[0].gain = 5;
    store->draft.set(edits);
    EXPECT_FALSE(store->comparing.peek());
    EXPECT_FALSE(store->comparedEdits);
    EXPECT_EQ(sent(), std::vector<std::string>{"DELETE /presets/compare"});
}

TEST_F(StoreEditing, AnyChangeOfTheDraftButADragStepEndsTheDrag) {
    store->draft.set(preset("a", {band(100)}));
    int owner = 0;
    store->drag.holdForDrag(0, &owner);
    ASSERT_TRUE(store->drag.dragHold.peek());
    store->draft.set(preset("a", {band(100)}));  // the same draft: the drag goes on
    EXPECT_TRUE(store->drag.dragHold.peek());
    // Drafts are compared by value: 200 against 100 is a real change that no drag step made, so
    // the hold is released.
    store->draft.set(preset("a", {band(200)}));
    EXPECT_FALSE(store->drag.dragHold.peek());
}

TEST_F(StoreEditing, AnOlderSnapshotChangesOnlyStatusClippingAndTheSolo) {
    store->presets.set({preset("a"), preset("b")});
    store->apply(state("a", 42), true);
    ASSERT_EQ(store->selectedID.peek(), "a");
    // Revision 41 is below the applied 42, so this snapshot is late. Its selection and enabled
    // flag differ from the store's, so either one leaking through would fail the checks below.
    EQState old = state("b", 41);
    old.enabled = false;
    DeviceStatus status;
    status.outputName = "DAC";
    old.status = status;
    old.clipping = Clipping{};
    store->soloBand.set(1);
    store->apply(old, true);
    EXPECT_EQ(store->status.peek().outputName, "DAC");
    EXPECT_TRUE(store->clipping.peek());
    EXPECT_EQ(store->soloBand.peek(), std::nullopt);  // another's (no) audition ends the solo
    EXPECT_TRUE(store->enabled.peek());
    EXPECT_EQ(store->selectedID.peek(), "a");
    EXPECT_EQ(store->stateRevision, 42);
}

TEST_F(StoreEditing, APartialSnapshotLeavesWhatOnlyFullOnesCarry) {
    EQState full = state("a", 1);
    // Safe mode, output and overlay are filled in so that there is something to lose. The partial
    // snapshot sets none of them, and the store must take that as not reported, not as cleared.
    full.safeMode = "crashed twice";
    OutputProfile output;
    output.uid = "dac";
    full.output = output;
    full.overlay = ContextOverlay{"b", "track-1"};
    store->apply(full, false);
    EQState partial = state("a", 2, false);
    store->apply(partial, false);
    EXPECT_EQ(store->safeMode.peek(), "crashed twice");
    EXPECT_TRUE(store->output.peek());
    EXPECT_TRUE(store->overlay.peek());  // replaced only by a snapshot that carries one
    // Raised to 3 so that this snapshot is newer than the one before. Its overlay is taken even
    // though the snapshot is partial.
    partial.revision = 3;
    partial.overlay = ContextOverlay{"c", "track-2"};
    store->apply(partial, false);
    EXPECT_EQ(store->overlay.peek()->preset, "c");
}

TEST_F(StoreEditing, ANewerToneReplacesTheShownOneOnceUnlessAWriteIsOnItsWay) {
    EQState s = state("a", 5);
    ToneSettings tone;
    tone.bass = 3;
    s.plugins->tone = tone;
    store->apply(s, false);
    EXPECT_EQ(store->toneReplaced.peek(), 1);
    EXPECT_EQ(store->plugins.peek()->tone, tone);
    // The same snapshot at the same revision: toneReplaced counts actual replacements, so it stays
    // at 1.
    store->apply(s, false);
    EXPECT_EQ(store->toneReplaced.peek(), 1);

    // While the tone sender writes, the daemon's newer tone waits in `heldTone`.
    store->toneSending = true;
    EQState newer = state("a", 6);
    ToneSettings other;
    other.bass = -2;
    newer.plugins->tone = other;
    store->apply(newer, false);
    EXPECT_EQ(store->plugins.peek()->tone, tone);
    // Asserted because the next lines read through it. The held tone keeps the revision it came
    // with, 6.
    ASSERT_TRUE(store->heldTone);
    EXPECT_EQ(store->heldTone->tone, other);
    EXPECT_EQ(store->heldTone->revision, 6);

    // A snapshot no newer than the written tone keeps the shown tone.
    store->toneSending = false;
    // Revision 8 is newer than the snapshots applied before, 5 and 6, but below the written tone's
    // 9, so taking its tone would put an older value over the written one.
    store->toneRevision = 9;
    newer.revision = 8;
    store->apply(newer, false);
    EXPECT_EQ(store->plugins.peek()->tone, tone);
}

TEST_F(StoreEditing, AnUnsavedEditHoldsTheDaemonsSelection) {
    store->presets.set({preset("a"), preset("b")});
    store->apply(state("a", 1), true);
    store->dirty.set(true);
    // The daemon's move to b is put aside in heldSelection, since following it would replace the
    // edited draft.
    store->apply(state("b", 2), true);
    EXPECT_EQ(store->selectedID.peek(), "a");
    EXPECT_EQ(store->draft.peek()->id, "a");
    ASSERT_TRUE(store->heldSelection);
    EXPECT_EQ(store->heldSelection->id, "b");
    // The daemon is back on the preset being edited, so there is no move left to hold.
    store->apply(state("a", 3), true);
    EXPECT_FALSE(store->heldSelection);
    store->dirty.set(false);
    store->apply(state("b", 4), true);
    EXPECT_EQ(store->draft.peek()->id, "b");
    EXPECT_EQ(store->lastSelected.peek().at(Kind::parametric), "a");  // the first of its kind stays
}

TEST_F(StoreEditing, TheDaemonPlayingOurAuditionWithoutASoloIsToldToStop) {
    // Queued before apply(), because the DELETE that apply() starts takes this reply.
    fake.shared->replies.push_back(FakeTransport::reply(200, "{}"));
    EQState s = state("a", 1);
    // The owner is this store's own while soloBand is empty: the daemon plays an audition that no
    // solo here stands for, so apply() sends the stop by itself.
    s.audition = Audition{1000, 1, store->auditionOwner};
    store->apply(s, false);
    // Checked before sent() runs the executor, so it shows what apply() itself left.
    EXPECT_TRUE(store->auditionInstalled);
    EXPECT_EQ(sent(), std::vector<std::string>{"DELETE /audition?owner=" + store->auditionOwner});

    // Another owner's audition ends a solo, except while auditioning or a solo is newer.
    s.audition->owner = "SOMEONE-ELSE";
    s.revision = 2;
    store->soloBand.set(0);
    // The third argument keeps the solo in spite of the other owner; the same snapshot without it
    // ends the solo.
    store->apply(s, false, true);
    EXPECT_EQ(store->soloBand.peek(), 0);
    store->apply(s, false);
    EXPECT_EQ(store->soloBand.peek(), std::nullopt);
}

TEST_F(StoreEditing, TheDaemonsBuildIsLoggedOncePerBuild) {
    store->appBuild = "1.0+a";
    store->noteBuild("1.0+b");
    // Repeating the build noted last adds no line, so the three calls leave two lines.
    store->noteBuild("1.0+b");
    store->noteBuild("");
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "korvel: zov build 1.0+b, app build 1.0+a: korvel's sound engine is from another version "
                          "(1.0+b, this app 1.0+a). Restart korvel.",
                          "korvel: zov build unknown (older zov), app build 1.0+a: korvel's sound engine is from an "
                          "older version (this app 1.0+a). Restart korvel."}));
}

TEST_F(StoreEditing, TheDaemonChangingTheEditedPresetRetiresStepsWithoutACopy) {
    // A step is retired when the preset's id matches, its content differs and the step names no
    // copy. The first two calls below each miss a condition; the third leaves only the step with
    // a-copy.
    std::vector<UndoStep> steps = {UndoStep{preset("a")}, UndoStep{preset("a"), "a-copy"}};
    store->undoStacks.set({{Kind::parametric, steps}});
    store->retireHistory(preset("a"), preset("b", {band(1)}));  // another preset
    store->retireHistory(preset("a"), preset("a"));            // unchanged
    EXPECT_EQ(store->undoStacks.peek().at(Kind::parametric).size(), 2u);
    store->retireHistory(preset("a"), preset("a", {band(1)}));
    ASSERT_EQ(store->undoStacks.peek().at(Kind::parametric).size(), 1u);
    EXPECT_EQ(store->undoStacks.peek().at(Kind::parametric)[0].copy, "a-copy");
}

TEST_F(StoreEditing, AReadAfterAReconnectKeepsAnEditedDraftAndTheDaemonsCopyApart) {
    Preset a = preset("a", {band(100, 1)});
    store->presets.set({a, preset("b")});
    store->selectedID.set("a");
    Preset edited = a;
    edited.bands[0].gain = 6;
    // The draft and the daemon's copy differ in one gain, 6 against 1, which tells them apart in
    // the checks below.
    store->draft.set(edited);
    store->dirty.set(true);
    // The scripted replies name no path, so their order matches them to the requests: the state
    // first, then the list.
    fake.shared->replies.push_back(FakeTransport::reply(200, R"({"enabled":true,"selected":"b"})"));
    fake.shared->replies.push_back(FakeTransport::reply(200, "[" + json::encode(a) + "," + json::encode(preset("b")) + "]"));
    // The handle is local to the test body, so it is gone before TearDown destroys the store.
    ScopedJob reading(spawn(main, store->refresh()));
    main.runUntilIdle();  // the state and the list are read; the side reads wait
    ASSERT_EQ(store->readsShown, 1);
    EXPECT_EQ(store->draft.peek(), edited);            // nothing of the edit is lost
    EXPECT_EQ(store->presets.peek()[0], edited);       // and the list shows it
    EXPECT_EQ(store->confirmed.at("a"), a);            // the daemon's copy is kept beside it
    EXPECT_EQ(store->selectedID.peek(), "a");          // the daemon's selection does not move it
}
