// The store's editing state and its merge of the daemon's snapshots, with a scripted
// transport and virtual time: the selection, drags, solos, undo and the snapshots kept.
#include "tests/app/store/eq_store_editing_fixture.h"

TEST_F(StoreEditing, OnlyARealChangeOfTheListOrDraftDropsTheReadout) {
    daemonReads(*store, {preset("a"), preset("b")});
    showGain();
    const auto listChanges = store->presets.presetsChanges();
    daemonReads(*store, {preset("a"), preset("b")});
    EXPECT_EQ(store->presets.presetsChanges(), listChanges + 1);
    EXPECT_TRUE(store->volumes.engineGain().peek());
    daemonReads(*store, {preset("b"), preset("a")});
    EXPECT_FALSE(store->volumes.engineGain().peek());

    store->presets.showDraft(preset("a"));
    EXPECT_TRUE(store->presets.hasDraft().peek());
    showGain();
    int hasDraftSets = 0;
    Observation counted = store->presets.hasDraft().observe([&] { ++hasDraftSets; });
    const auto draftChanges = store->presets.draftChanges();
    store->presets.showDraft(preset("a"));
    EXPECT_EQ(store->presets.draftChanges(), draftChanges + 1);
    EXPECT_EQ(hasDraftSets, 0);
    EXPECT_TRUE(store->volumes.engineGain().peek());
    store->presets.showDraft(std::nullopt);
    EXPECT_FALSE(store->presets.hasDraft().peek());
    EXPECT_FALSE(store->volumes.engineGain().peek());
}

TEST_F(StoreEditing, TheEditorAlwaysKeepsABandOfAParametricDraftSelected) {
    store->editing.editorOpened();
    store->presets.showDraft(preset("a", {band(100), band(1000), band(50), band(5000)}));
    EXPECT_EQ(store->editing.selectedBand().peek(), 2);  // the lowest band comes first in display order
    store->editing.selectBand(1);
    store->editing.selectBand(std::nullopt);
    EXPECT_EQ(store->editing.selectedBand().peek(), 1);  // the previous index again
    store->editing.selectBand(6);
    store->editing.selectBand(std::nullopt);
    EXPECT_EQ(store->editing.selectedBand().peek(), 2);  // no band 6: the first in display order

    // A graphic draft may stay without a selection; a missing draft leaves it alone.
    store->presets.showDraft(preset("g", {band(100), band(200)}, Kind::graphic));
    store->editing.selectBand(std::nullopt);
    EXPECT_EQ(store->editing.selectedBand().peek(), std::nullopt);
    store->presets.showDraft(preset("a", {band(100)}));
    store->editing.selectBand(0);
    store->presets.showDraft(std::nullopt);
    EXPECT_EQ(store->editing.selectedBand().peek(), 0);
}

TEST_F(StoreEditing, BandsAreListedByFrequencyUnlessADragHoldsTheirOrder) {
    store->presets.showDraft(preset("a", {band(1000), band(100), band(1000), band(10)}));
    EXPECT_EQ(store->editing.bandOrder(), (std::vector<int>{3, 1, 0, 2}));  // equal frequencies in index order
    store->presets.showDraft(preset("a", {band(10), band(20), band(30)}));
    store->editing.holdOrder(std::vector<int>{2, 0, 1});
    EXPECT_EQ(store->editing.bandOrder(), (std::vector<int>{2, 0, 1}));
    store->presets.showDraft(preset("a", {band(30), band(20)}));  // a band went: the held order no longer fits
    EXPECT_EQ(store->editing.bandOrder(), (std::vector<int>{1, 0}));
}

// A held drag's steps change the draft, but neither the held order nor the bands shown as the
// drag began: what is bound to those does not run for a step, only for the dragged band's
// readout when it is due, and for everything when the drag ends.
TEST_F(StoreEditing, ADragsStepsRunNoBindingOfTheHeldOrderOrTheBandsNotDragged) {
    daemonLists(*store, {preset("a", {band(300), band(100), band(200)})});
    store->stateMerge.select("a");
    HeldView<GraphView> graph = store->graphSource();
    // Each read as a view binds it: the runs it has been told of since.
    struct Bound {
        std::function<void()> read;
        int runs = 0;
        void watch() {
            track(read, [this] {
                ++runs;
                watch();
            });
        }
    };
    Bound order{[&] { graph->bandOrder(); }}, dragged{[&] { graph->shownBand(1); }}, other{[&] { graph->shownBand(0); }};
    int owner = 0;
    store->editing.holdOrder(store->editing.bandOrder());
    store->drag.holdForDrag(1, &owner);
    for (Bound* b : {&order, &dragged, &other}) b->watch();
    auto step = [&](double gain) {
        ASSERT_TRUE(store->edit(*store->drag.dragTarget, &owner, true, [gain](Preset& p) {
            p.bands[1].gain = gain;
            p.bands[1].frequency = 400;  // past its neighbours: the held order stays
        }));
        store->drag.dragFrame();
    };
    step(2);
    step(3);
    EXPECT_EQ(store->presets.draft().peek()->bands[1].gain, 3);
    EXPECT_EQ(graph->bandOrder(), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(graph->shownBand(1)->gain, 0);  // the readout is not due yet
    EXPECT_EQ((std::vector<int>{order.runs, dragged.runs, other.runs}), (std::vector<int>{0, 0, 0}));
    main.advance(100ms);
    step(4);
    EXPECT_EQ(graph->shownBand(1)->gain, 4);
    EXPECT_EQ(graph->shownBand(0)->gain, 0);
    EXPECT_EQ((std::vector<int>{order.runs, dragged.runs, other.runs}), (std::vector<int>{0, 1, 0}));
    // The drag ends: the order follows the frequencies again, and every binding runs.
    auto ranAgain = [&](const std::vector<int>& before) {
        return order.runs > before[0] && dragged.runs > before[1] && other.runs > before[2];
    };
    std::vector<int> before{order.runs, dragged.runs, other.runs};
    store->drag.endDrag();
    EXPECT_EQ(graph->bandOrder(), (std::vector<int>{2, 0, 1}));
    EXPECT_TRUE(ranAgain(before));
    // Without a drag, a change of the draft is told to all of them.
    before = {order.runs, dragged.runs, other.runs};
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands[0].gain = 1; }));
    EXPECT_EQ(graph->shownBand(0)->gain, 1);
    EXPECT_TRUE(ranAgain(before));
}

TEST_F(StoreEditing, SteppingThroughTheListStopsAtItsEnds) {
    store->presets.showDraft(preset("a", {band(30), band(10), band(20)}));  // order: 1, 2, 0
    store->editing.selectListedBand(-1);
    EXPECT_EQ(store->editing.selectedBand().peek(), 0);  // nothing selected: the last
    store->editing.selectBand(std::nullopt);
    store->editing.selectListedBand(1);
    EXPECT_EQ(store->editing.selectedBand().peek(), 1);  // the first
    store->editing.selectBand(2);                // the second of three
    store->editing.selectListedBand(5);
    EXPECT_EQ(store->editing.selectedBand().peek(), 0);  // the third, no wrap-around
}

TEST_F(StoreEditing, MovingTheSelectionOffASoloedBandEndsTheSolo) {
    store->presets.showDraft(preset("a", {band(100), band(200)}));
    store->editing.selectBand(0);
    fake.shared->replies.push_back(FakeTransport::reply(200, "{}"));
    store->solo.toggleSolo(0);
    const std::vector<std::string> soloed{"POST /audition"};
    ASSERT_EQ(sent(), soloed);
    store->editing.selectBand(0);
    EXPECT_EQ(store->solo.soloBand().peek(), 0);
    EXPECT_EQ(sent(), soloed);
    store->editing.selectBand(1);
    EXPECT_EQ(store->solo.soloBand().peek(), std::nullopt);
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /audition", "DELETE /audition?owner=" + store->solo.auditionOwner}));
}

TEST_F(StoreEditing, EndingASoloSendsOnlyWhenThereIsSomethingToEnd) {
    EXPECT_EQ(store->solo.unsolo(), std::nullopt);
    EXPECT_TRUE(sent().empty());
    store->solo.startOwing();  // owed from before, with no solo
    EXPECT_TRUE(store->solo.unsolo());
    EXPECT_EQ(sent().size(), 1u);
    // The owner is a UUID in upper-case text.
    EXPECT_EQ(store->solo.auditionOwner.size(), 36u);
    EXPECT_EQ(QString::fromStdString(store->solo.auditionOwner).toUpper().toStdString(), store->solo.auditionOwner);
}

TEST_F(StoreEditing, UndoWaitsForPendingSwitchesAndComparingNeedsASession) {
    daemonLists(*store, {preset("a")});
    store->stateMerge.select("a");
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands.push_back(band(100, 3)); }));
    EXPECT_TRUE(store->editing.canUndo());
    EXPECT_FALSE(store->editing.canRedo());
    store->presets.switchPending(1);
    EXPECT_FALSE(store->editing.canUndo());
    store->presets.switchPending(-1);

    ASSERT_TRUE(store->edit(false, [](Preset& p) {
        p.autoPreamp = true;
        p.global = -2;
    }));
    EXPECT_FALSE(store->compare.canCompare());  // no session
    store->editing.editorOpened();
    EXPECT_FALSE(store->compare.canCompare());  // nothing changed since it opened
    // Under auto preamp the preamp is the daemon's own: not a difference.
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.global = -5; }));
    EXPECT_FALSE(store->compare.canCompare());
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands[0].gain = 4; }));
    EXPECT_TRUE(store->compare.canCompare());
}

TEST_F(StoreEditing, OnlyWhatSavingWritesCountsAsAChangeOfTheSession) {
    // A session opened on "a" in which "b" was shown, edited and put back, and "a" shown
    // again: "b" is one of the session's changed presets, as it was before the session.
    Preset b = preset("b", {band(100)});
    daemonReads(*store, {preset("a"), b});
    store->stateMerge.select("a");
    store->editing.editorOpened();
    store->editing.show(b, store->presets.draft().peek());
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.name = "Edited"; }));
    store->editing.undo();
    store->editing.show(preset("a"), store->presets.draft().peek());
    ASSERT_EQ(store->editing.session().peek()->before.at("b"), b);
    EXPECT_FALSE(store->editing.hasChanges());
    Preset described = b;
    described.description = "warmer";
    described.kind = Kind::graphic;
    daemonReads(*store, {preset("a"), described});
    EXPECT_FALSE(store->editing.hasChanges());
    Preset renamed = b;
    renamed.name = "Renamed";
    daemonReads(*store, {preset("a"), renamed});
    EXPECT_TRUE(store->editing.hasChanges());
}

TEST_F(StoreEditing, ADraftThatLeavesTheComparedEditsReleasesTheCompare) {
    // The editor opens on "a"; the daemon then lists it with a band, and the user holds to
    // compare with the preset as the session opened on it.
    daemonLists(*store, {preset("a")});
    store->stateMerge.select("a");
    store->editing.editorOpened();
    Preset edits = preset("a", {band(100, 3)});
    daemonLists(*store, {edits});
    ASSERT_EQ(store->presets.draft().peek(), edits);
    store->compare.hold();
    ASSERT_EQ(store->compare.comparing().peek(), preset("a"));
    ASSERT_EQ(sent(), std::vector<std::string>{"POST /presets/compare"});
    fake.shared->parked.front().resolve(FakeTransport::reply(200, "{}"));
    fake.shared->parked.pop_front();
    fake.shared->sent.clear();
    edits.name = "Renamed";
    daemonLists(*store, {edits});  // still matches: the same bands and preamp
    EXPECT_TRUE(store->compare.comparing().peek());
    EXPECT_TRUE(sent().empty());
    edits.bands[0].gain = 5;
    daemonLists(*store, {edits});
    EXPECT_FALSE(store->compare.comparing().peek());
    EXPECT_EQ(sent(), std::vector<std::string>{"DELETE /presets/compare"});
}

TEST_F(StoreEditing, AnyChangeOfTheDraftButADragStepEndsTheDrag) {
    store->presets.showDraft(preset("a", {band(100)}));
    int owner = 0;
    store->drag.holdForDrag(0, &owner);
    ASSERT_TRUE(store->drag.dragHold.peek());
    store->presets.showDraft(preset("a", {band(100)}));  // the same draft: the drag goes on
    EXPECT_TRUE(store->drag.dragHold.peek());
    store->presets.showDraft(preset("a", {band(200)}));
    EXPECT_FALSE(store->drag.dragHold.peek());
}

TEST_F(StoreEditing, AnOlderSnapshotChangesOnlyStatusClippingAndTheSolo) {
    daemonReads(*store, {preset("a"), preset("b")});
    store->stateMerge.apply(state("a", 42), true);
    ASSERT_EQ(store->presets.selectedID().peek(), "a");
    EQState old = state("b", 41);
    old.enabled = false;
    DeviceStatus status;
    status.outputName = "DAC";
    old.status = status;
    old.clipping = Clipping{};
    store->solo.toggleSolo(1);  // a band the draft does not have: nothing is posted
    ASSERT_TRUE(sent().empty());
    store->stateMerge.apply(old, true);
    EXPECT_EQ(store->health.status().peek().outputName, "DAC");
    EXPECT_TRUE(store->sound.clipping().peek());
    EXPECT_EQ(store->solo.soloBand().peek(), std::nullopt);  // another's (no) audition ends the solo
    EXPECT_TRUE(store->health.enabled().peek());
    EXPECT_EQ(store->presets.selectedID().peek(), "a");
    EXPECT_EQ(store->stateMerge.stateRevision, 42);
}

TEST_F(StoreEditing, APartialSnapshotLeavesWhatOnlyFullOnesCarry) {
    EQState full = state("a", 1);
    full.safeMode = "crashed twice";
    OutputProfile output;
    output.uid = "dac";
    full.output = output;
    full.overlay = ContextOverlay{"b", "track-1"};
    store->stateMerge.apply(full, false);
    EQState partial = state("a", 2, false);
    store->stateMerge.apply(partial, false);
    EXPECT_EQ(store->health.safeMode().peek(), "crashed twice");
    EXPECT_TRUE(store->sound.output().peek());
    EXPECT_TRUE(store->presets.overlay().peek());  // replaced only by a snapshot that carries one
    partial.revision = 3;
    partial.overlay = ContextOverlay{"c", "track-2"};
    store->stateMerge.apply(partial, false);
    EXPECT_EQ(store->presets.overlay().peek()->preset, "c");
}

TEST_F(StoreEditing, ANewerToneReplacesTheShownOneOnceUnlessAWriteIsOnItsWay) {
    EQState s = state("a", 5);
    ToneSettings tone;
    tone.bass = 3;
    s.plugins->tone = tone;
    store->stateMerge.apply(s, false);
    EXPECT_EQ(store->sound.toneReplaced().peek(), 1);
    EXPECT_EQ(store->plugins.plugins().peek()->tone, tone);
    store->stateMerge.apply(s, false);
    EXPECT_EQ(store->sound.toneReplaced().peek(), 1);

    // While the tone sender writes, the daemon's newer tone waits in `heldTone`.
    main.runUntilIdle();
    const std::size_t toneAt = fake.shared->parked.size();
    store->sound.setTone([](ToneSettings&) {});  // the shown tone written again, its answer parked
    main.runUntilIdle();
    ASSERT_EQ(fake.shared->parked.size(), toneAt + 1);
    ASSERT_EQ(fake.shared->sent.back().url.path().toStdString(), "/plugins/tone");
    EQState newer = state("a", 6);
    ToneSettings other;
    other.bass = -2;
    newer.plugins->tone = other;
    store->stateMerge.apply(newer, false);
    EXPECT_EQ(store->plugins.plugins().peek()->tone, tone);
    ASSERT_TRUE(store->sound.heldTone());
    EXPECT_EQ(store->sound.heldTone()->tone, other);
    EXPECT_EQ(store->sound.heldTone()->revision, 6);

    // A snapshot no newer than the written tone keeps the shown tone; the held one, older
    // than the write's answer, goes too.
    fake.shared->parked.at(toneAt).resolve(FakeTransport::reply(200, "{}", {{"Korvel-Revision", "9"}}));
    main.runUntilIdle();
    ASSERT_EQ(store->sound.toneRevision(), 9);
    EXPECT_FALSE(store->sound.heldTone());
    EXPECT_EQ(store->plugins.plugins().peek()->tone, tone);
    newer.revision = 8;
    store->stateMerge.apply(newer, false);
    EXPECT_EQ(store->plugins.plugins().peek()->tone, tone);
}

TEST_F(StoreEditing, AnUnsavedEditHoldsTheDaemonsSelection) {
    daemonLists(*store, {preset("a"), preset("b")});
    store->stateMerge.apply(state("a", 1), true);
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.name = "Warm"; }));  // its save waits
    store->stateMerge.apply(state("b", 2), true);
    EXPECT_EQ(store->presets.selectedID().peek(), "a");
    EXPECT_EQ(store->presets.draft().peek()->id, "a");
    ASSERT_TRUE(store->stateMerge.heldSelection);
    EXPECT_EQ(store->stateMerge.heldSelection->id, "b");
    store->stateMerge.apply(state("a", 3), true);
    EXPECT_FALSE(store->stateMerge.heldSelection);
    answerSave(3);
    ASSERT_FALSE(store->presets.dirty().peek());
    store->stateMerge.apply(state("b", 4), true);
    EXPECT_EQ(store->presets.draft().peek()->id, "b");
    EXPECT_EQ(store->presets.lastSelected().peek().at(Kind::parametric), "a");  // the first of its kind stays
}

TEST_F(StoreEditing, TheDaemonPlayingOurAuditionWithoutASoloIsToldToStop) {
    fake.shared->replies.push_back(FakeTransport::reply(200, "{}"));
    EQState s = state("a", 1);
    s.audition = Audition{1000, 1, store->solo.auditionOwner};
    store->stateMerge.apply(s, false);
    EXPECT_TRUE(store->solo.auditionInstalled());
    EXPECT_EQ(sent(), std::vector<std::string>{"DELETE /audition?owner=" + store->solo.auditionOwner});

    // Another owner's audition ends a solo, except while auditioning or a solo is newer.
    s.audition->owner = "SOMEONE-ELSE";
    s.revision = 2;
    store->solo.toggleSolo(0);  // no draft: nothing is posted
    main.runUntilIdle();
    store->stateMerge.apply(s, false, true);
    EXPECT_EQ(store->solo.soloBand().peek(), 0);
    store->stateMerge.apply(s, false);
    EXPECT_EQ(store->solo.soloBand().peek(), std::nullopt);
}

TEST_F(StoreEditing, TheDaemonsBuildIsLoggedOncePerBuild) {
    store->health.builtAs("1.0+a");
    store->stateMerge.noteBuild("1.0+b");
    store->stateMerge.noteBuild("1.0+b");
    store->stateMerge.noteBuild("");
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "korvel: zov build 1.0+b, app build 1.0+a: korvel's sound engine is from another version "
                          "(1.0+b, this app 1.0+a). Restart korvel.",
                          "korvel: zov build unknown (older zov), app build 1.0+a: korvel's sound engine is from an "
                          "older version (this app 1.0+a). Restart korvel."}));
}

TEST_F(StoreEditing, TheDaemonChangingTheEditedPresetRetiresStepsWithoutACopy) {
    // A built-in's edit goes to its listed copy (a step naming the copy), and the copy's
    // own edit is a step without one.
    Preset builtin = preset("a");
    builtin.builtin = true;
    Preset copy = preset("a-copy");
    copy.name = "Preset a (Edited)";
    daemonLists(*store, {builtin, copy});
    store->stateMerge.select("a");
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands.push_back(band(100)); }));
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands.push_back(band(200)); }));
    ASSERT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 2u);
    store->editing.retireHistory(preset("a"), preset("b", {band(1)}));  // another preset
    store->editing.retireHistory(preset("a"), preset("a"));            // unchanged
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 2u);
    store->editing.retireHistory(preset("a"), preset("a", {band(1)}));
    ASSERT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 1u);
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric)[0].copy, "a-copy");
}

TEST_F(StoreEditing, AReadAfterAReconnectKeepsAnEditedDraftAndTheDaemonsCopyApart) {
    Preset a = preset("a", {band(100, 1)});
    daemonReads(*store, {a, preset("b")});
    store->stateMerge.select("a");
    Preset edited = a;
    edited.bands[0].gain = 6;
    store->presets.showDraft(edited);
    store->presets.setUnsaved(true);
    fake.shared->replies.push_back(FakeTransport::reply(200, R"({"enabled":true,"selected":"b"})"));
    fake.shared->replies.push_back(FakeTransport::reply(200, "[" + json::encode(a) + "," + json::encode(preset("b")) + "]"));
    ScopedJob reading(spawn(main, store->connectionLoop.refresh()));
    main.runUntilIdle();  // the state and the list are read; the side reads wait
    ASSERT_EQ(store->connectionLoop.readsShown, 1);
    EXPECT_EQ(store->presets.draft().peek(), edited);            // nothing of the edit is lost
    EXPECT_EQ(store->presets.presets().peek()[0], edited);       // and the list shows it
    EXPECT_EQ(*store->presets.confirmed("a"), a);            // the daemon's copy is kept beside it
    EXPECT_EQ(store->presets.selectedID().peek(), "a");          // the daemon's selection does not move it
}
