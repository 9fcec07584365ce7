// The store's editing state and its merge of the daemon's snapshots, with a scripted
// transport and virtual time.
#include <gtest/gtest.h>

#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/drag_hold.h"
#include "app/store/sources/editor_source.h"
#include "app/store/state_merge.h"
#include "app/runtime/virtual_executor.h"
#include "tests/app/daemon_says.h"
#include "tests/app/fake_transport.h"
#include "tests/app/read_engine_gain.h"
#include "tests/app/store/preset_values.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::band;
using korvel::app::testing::daemonLists;
using korvel::app::testing::preset;
using korvel::app::testing::daemonReads;

namespace {


struct StoreEditing : ::testing::Test {
    VirtualExecutor main;
    FakeTransport fake;
    std::unique_ptr<EQStore> store;
    std::vector<std::string> logged;

    void SetUp() override {
        ZovClient client;
        client.transport = fake.transport();
        store = std::make_unique<EQStore>(client, main);
        store->outside.log = [this](const std::string& line) { logged.push_back(line); };
    }
    void TearDown() override {
        store.reset();
        main.runUntilIdle();
    }
    std::vector<std::string> sent() {
        main.runUntilIdle();
        return fake.sentLines();
    }
    // An engine-gain readout the daemon gave: a cut of 3 dB.
    void showGain() {
        korvel::app::testing::readEngineGain(*store, main, fake, 3.0, std::nullopt);
        ASSERT_TRUE(store->volumes.engineGain().peek());
    }
    // Answers the newest save of the draft (POST /presets), every request so far parked,
    // with the preset it sent, at `revision`.
    void answerSave(std::int64_t revision) {
        main.runUntilIdle();
        ASSERT_EQ(fake.shared->parked.size(), fake.shared->sent.size());
        for (std::size_t i = fake.shared->sent.size(); i-- > 0;) {
            const HttpRequest& r = fake.shared->sent[i];
            if (r.method != "POST" || r.url.path() != "/presets") continue;
            fake.shared->parked[i].resolve(
                FakeTransport::reply(200, *r.body, {{"Korvel-Revision", std::to_string(revision)}}));
            main.runUntilIdle();
            return;
        }
        FAIL() << "no save was sent";
    }
    // A snapshot as the daemon would send it.
    EQState state(std::string selected, std::optional<std::int64_t> revision, bool withPlugins = true) {
        EQState s;
        s.enabled = true;
        s.selected = std::move(selected);
        s.revision = revision;
        if (withPlugins) s.plugins = Plugins{};
        return s;
    }
};

}  // namespace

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
    EXPECT_EQ(store->presets.confirmed().at("a"), a);            // the daemon's copy is kept beside it
    EXPECT_EQ(store->presets.selectedID().peek(), "a");          // the daemon's selection does not move it
}

namespace {

Plugins limiterSwitched(bool on) {
    Plugins p;
    p.limiter = Toggled{.enabled = on};
    return p;
}

}  // namespace

// How a held setting meets the daemon's states is the plugin chain's (PluginsAlone.*); the
// merge adds that a synced setting the adopted ledger still uploads counts as sending.
TEST_F(StoreEditing, ASettingWaitingToUploadToICloudCountsAsSending) {
    auto sync = std::make_shared<SyncCoordinator>();
    sync->keys = std::make_shared<SyncKeyApplier>();
    SyncKeyLedger::Key key;
    key.pending = SyncWrite{SyncWrite::Kind::set};
    key.upload = true;
    sync->keys->ledger.keys[SyncTarget::setting(SyncField::limiter)] = key;
    sync->keys->local = [](SyncField, const json::Value&) {};
    store->attach(sync);
    sync->keys->adopted = "epoch-1";  // the key sync adopted the daemon's snapshot
    // The ledger carries the switch: its hold keeps the user's value, nothing is posted.
    store->plugins.setToggle(&Plugins::limiter, "limiter", AnalyticsSetting::limiter, true);
    main.runUntilIdle();
    ASSERT_EQ(store->plugins.pluginHolds().at("limiter").keyed, SyncField::limiter);
    EQState s = state("a", 3);
    s.plugins = limiterSwitched(false);
    // Not adopted yet: the keys do not hold the setting back.
    sync->keys->adopted.reset();
    store->stateMerge.apply(s, false);
    EXPECT_FALSE(store->plugins.limiterOn());
    EXPECT_FALSE(store->plugins.pluginHolds().at("limiter").held);
    sync->keys->adopted = "epoch-1";
    store->plugins.setToggle(&Plugins::limiter, "limiter", AnalyticsSetting::limiter, true);
    s.revision = 4;
    store->stateMerge.apply(s, false);
    EXPECT_TRUE(store->plugins.limiterOn());
    EXPECT_TRUE(store->plugins.pluginHolds().at("limiter").held);
}

TEST_F(StoreEditing, AssignmentsFollowTheirOwnRevisionAndShowPendingAndICloudWrites) {
    auto withContext = [&](std::int64_t revision, std::map<std::string, std::string> tracks) {
        EQState s = state("a", revision);
        s.plugins->contextEQ = ContextEQSettings{tracks, {}, {}};
        return s;
    };
    store->stateMerge.apply(withContext(5, {{"t1", "p1"}}), false);
    EXPECT_EQ(store->context.contextAssignments().peek().revision, 5);
    // A local edit lies over the daemon's assignments until it is sent.
    daemonReads(*store, {preset("p2")});
    store->context.assignContext(ContextScope::track, "t2", "p2");
    store->context.assignContext(ContextScope::track, "t9", "not-listed");  // refused: nothing changes
    store->stateMerge.apply(withContext(6, {{"t1", "p1"}}), false);
    EXPECT_EQ(store->plugins.plugins().peek()->contextEQ->tracks,
              (std::map<std::string, std::string>{{"t1", "p1"}, {"t2", "p2"}}));
    EXPECT_EQ(store->context.contextAssignmentNote()->english, "Saving auto presets\u2026");

    // The state revision moved on through another snapshot: an older context snapshot
    // leaves the assignments as they are.
    store->stateMerge.apply(withContext(9, {{"t1", "p1"}}), false);
    EXPECT_EQ(store->context.contextAssignments().peek().revision, 9);
    store->stateMerge.apply(withContext(8, {{"t3", "p3"}}), false);
    EXPECT_EQ(store->context.contextAssignments().peek().snapshot->tracks, (std::map<std::string, std::string>{{"t1", "p1"}}));

    // The iCloud keys, once adopted, show an upload waiting and a confirmation newer than
    // the daemon's assignments; an older confirmation or another epoch shows nothing.
    auto sync = std::make_shared<SyncCoordinator>();
    sync->keys = std::make_shared<SyncKeyApplier>();
    auto& ledger = sync->keys->ledger.keys;
    SyncKeyLedger::Key upload;
    upload.pending = SyncWrite{SyncWrite::Kind::assign, ContextScope::album, "a1", "p2"};
    upload.winner = SyncWrite{SyncWrite::Kind::assign, ContextScope::album, "a1", "p7"};
    upload.upload = true;
    ledger[SyncTarget::assignment(ContextScope::album, "a1")] = upload;
    SyncKeyLedger::Key removed;
    removed.confirmed = {SyncWrite{SyncWrite::Kind::unassign, ContextScope::track, "t1"}, "e1", 12};
    ledger[SyncTarget::assignment(ContextScope::track, "t1")] = removed;
    SyncKeyLedger::Key stale;
    stale.confirmed = {SyncWrite{SyncWrite::Kind::assign, ContextScope::artist, "r1", "p1"}, "e1", 3};
    ledger[SyncTarget::assignment(ContextScope::artist, "r1")] = stale;
    SyncKeyLedger::Key otherEpoch;
    otherEpoch.confirmed = {SyncWrite{SyncWrite::Kind::assign, ContextScope::artist, "r2", "p1"}, "e0", 30};
    ledger[SyncTarget::assignment(ContextScope::artist, "r2")] = otherEpoch;
    store->attach(sync);
    sync->keys->adopted = "e1";  // attached, it adopts the daemon's snapshot
    auto view = store->context.contextView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->tracks, (std::map<std::string, std::string>{{"t2", "p2"}}));
    EXPECT_EQ(view->albums, (std::map<std::string, std::string>{{"a1", "p7"}}));
    EXPECT_TRUE(view->artists.empty());

    // A snapshot without context EQ empties the pending edits.
    store->context.readStarted();  // a full read takes its assignments whatever their revision
    store->stateMerge.apply(state("a", 10), false);
    EXPECT_FALSE(store->context.contextAssignments().peek().hasPending());
    EXPECT_FALSE(store->context.contextView());
}

// Every choice reaches the sync ledger, whoever carries the rules to the daemon: before
// sync owns them the store sends the choice itself as well; once it owns them, only the
// ledger has it.
TEST_F(StoreEditing, EveryAssignmentReachesTheSyncLedgerAndTheStoreSendsUntilSyncOwnsTheRules) {
    EQState s = state("a", 5);
    s.plugins->contextEQ = ContextEQSettings{{}, {}, {}};
    store->stateMerge.apply(s, false);
    daemonReads(*store, {preset("p1"), preset("p2")});
    auto sync = std::make_shared<SyncCoordinator>();
    sync->keys = std::make_shared<SyncKeyApplier>();
    std::vector<std::string> heard;
    sync->keys->assigned = [&](ContextScope scope, const std::string& key, const std::optional<std::string>& preset) {
        heard.push_back(std::to_string(static_cast<int>(scope)) + " " + key + " " + preset.value_or("-"));
    };
    store->attach(sync);
    int sends = 0;
    store->context.sendContextAssignments = [&] { ++sends; };

    store->context.assignContext(ContextScope::track, "t1", "p1");
    store->context.assignContext(ContextScope::album, "a1", std::nullopt);
    EXPECT_EQ(heard, (std::vector<std::string>{std::to_string(static_cast<int>(ContextScope::track)) + " t1 p1",
                                               std::to_string(static_cast<int>(ContextScope::album)) + " a1 -"}));
    EXPECT_EQ(sends, 2) << "sync doesn't own the rules yet: the store sends them";
    EXPECT_TRUE(store->context.contextAssignments().peek().hasPending());

    sync->keys->adopted = "e1";
    store->context.assignContext(ContextScope::track, "t2", "p2");
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(sends, 2) << "sync owns the rules: nothing is sent from here";
}

TEST_F(StoreEditing, HeldAssignmentWritesGoOutAfterTheReadUnlessTheConnectionMovedOn) {
    int sends = 0;
    store->context.sendContextAssignments = [&] { ++sends; };
    store->plugins.showSettings(Plugins{});
    // The daemon's assignments, and a choice of the user's that waits to go out.
    store->context.adopt(ContextEQSettings{{{"t1", "p1"}}, {}, {}}, 3);
    store->context.assign(ContextScope::track, "t2", std::string("p2"));
    EXPECT_EQ(sends, 1);
    store->context.resumeAfterRead();  // not suspended: nothing
    main.runUntilIdle();
    EXPECT_EQ(sends, 1);

    store->context.readStarted();
    store->context.resumeAfterRead();
    EXPECT_FALSE(store->context.contextAssignmentsSuspended().peek());
    main.runUntilIdle();
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(store->plugins.plugins().peek()->contextEQ->tracks,
              (std::map<std::string, std::string>{{"t1", "p1"}, {"t2", "p2"}}));

    // A reconnect while the held writes wait: they are not sent into the new connection.
    store->context.readStarted();
    store->context.resumeAfterRead();
    store->replyGate().connection += 1;
    main.runUntilIdle();
    EXPECT_EQ(sends, 2);
}

TEST_F(StoreEditing, EverySnapshotTellsTheCloudSyncThatPresetsMayHaveChanged) {
    struct Core : SyncCoordinator {
        int changes = 0;
        void localChanged() override { ++changes; }
    };
    auto core = std::make_shared<Core>();
    auto cloud = std::make_shared<CloudSync>();
    store->stateMerge.apply(state("a", 1), false);  // no cloud sync: nothing to tell
    cloud->core = core;
    store->syncs.setCloud(cloud);
    store->stateMerge.apply(state("a", 2), false);
    store->stateMerge.apply(state("a", 3, false), false);
    store->stateMerge.apply(state("a", 1), false);  // older: stops before
    EXPECT_EQ(core->changes, 2);
    // The iCloud target is current only for the generation of an available account.
    store->attach(core);
    EXPECT_FALSE(store->replyGate().current(ReplyGate::Target::iCloud(0)));
    core->accountAvailable = true;
    EXPECT_TRUE(store->replyGate().current(ReplyGate::Target::iCloud(0)));
    EXPECT_FALSE(store->replyGate().current(ReplyGate::Target::iCloud(1)));
}

TEST_F(StoreEditing, AFittedCorrectionReplacesBandsAndPreampInOneGroupedEdit) {
    Preset draft = preset("hp", {band(100, 2), band(1000, -1)});
    draft.description = "AutoEq correction for Model X";
    draft.global = -4;
    daemonLists(*store, {draft});
    store->stateMerge.select(draft.id);
    // Each fit is answered at once; the save of the fitted draft waits.
    auto fitting = [&](double bass, std::string curve) {
        fake.shared->replies.push_back(FakeTransport::reply(200, curve));
        auto job = spawn(main, store->headphones.fitHeadphone("oratory/Model X", bass, 0.5));
        main.runUntilIdle();
        return job;
    };
    fitting(3, R"({"global":-6.5,"bands":[{"type":0,"bypass":false,"frequency":60,"gain":4,"bandwidth":1}]})");
    EXPECT_EQ(fake.shared->sent.at(0).body, R"({"path":"oratory/Model X","bass":3.0,"tilt":0.5})");
    const Preset& fitted = *store->presets.draft().peek();
    EXPECT_EQ(fitted.global, -6.5);
    ASSERT_EQ(fitted.bands.size(), 1u);
    EXPECT_EQ(fitted.bands[0].frequency, 60);
    EXPECT_TRUE(fitted.autoPreamp);
    EXPECT_EQ(fitted.description, "AutoEq correction for Model X");
    EXPECT_EQ(fake.shared->sent.at(1).url.path(), "/presets");  // the fitted draft is saved
    ASSERT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 1u);
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric)[0].preset, draft);
    // A second fit right after belongs to the same gesture: still one step.
    fitting(0, R"({"global":-2,"bands":[]})");
    EXPECT_TRUE(store->presets.draft().peek()->bands.empty());
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 1u);
    // Later, it is a step of its own; the same curve again edits nothing.
    main.advance(1s);
    fitting(0, R"({"global":-3,"bands":[]})");
    main.advance(1s);
    fitting(0, R"({"global":-3,"bands":[]})");
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 2u);
}

TEST_F(StoreEditing, AStatusReportsANewAudioErrorAndAnOutsideEqualisersDeviceOnce) {
    std::vector<AnalyticsEvent> captured;
    store->outside.analytics->capture = [&](const AnalyticsEvent& e) { captured.push_back(e); };
    DeviceStatus s;
    s.outputName = "Desk Speakers";
    store->stateMerge.setStatus(s);
    s.outputName = "EQMac Audio";
    store->stateMerge.setStatus(s);
    store->stateMerge.setStatus(s);
    s.error = "AudioDeviceStart failed: a value was of the wrong size or out of range (-50)";
    store->stateMerge.setStatus(s);
    store->stateMerge.setStatus(s);
    s.error = "Jane's headphones failed (status 1) at /dev/snd";
    store->stateMerge.setStatus(s);
    const std::vector<AnalyticsEvent> expected = {
        {"eqmac_detected"},
        {"audio_error", {{"error", "AudioDeviceStart failed: a value was of the wrong size or out of range (-50)"}}},
        {"audio_error", {{"error", "other"}}},  // nothing of a name or a path leaves
    };
    EXPECT_EQ(captured, expected);
    EXPECT_EQ(store->health.status().peek().error, s.error);
}

TEST_F(StoreEditing, AnOpenEditorsSessionFollowsThePresetThatPlays) {
    daemonReads(*store, {preset("a"), preset("b")});
    store->stateMerge.select("a");  // the editor is closed: no session
    EXPECT_FALSE(store->editing.session().peek());
    store->editing.editorOpened();
    store->stateMerge.select("b");
    ASSERT_TRUE(store->editing.session().peek());
    EXPECT_EQ(store->editing.session().peek()->plays, "b");
    const auto starts = store->editing.sessionStarts();
    store->editing.sessionEngineMoved();  // the same preset plays: the session stays
    EXPECT_EQ(store->editing.sessionStarts(), starts);
    store->stateMerge.apply(state("a", 1), true);  // the daemon selected another preset
    EXPECT_EQ(store->editing.session().peek()->plays, "a");
    EXPECT_EQ(store->editing.session().peek()->opened.id, "a");
    EXPECT_EQ(store->editing.sessionStarts(), starts + 1);
}

TEST_F(StoreEditing, AnAimedEditAppliesOnlyToItsDraftAndRunAndForksABuiltIn) {
    struct Case {
        const char* name;
        bool builtin;
        std::optional<EditTarget> target;  // run 0 is the store's current run
        bool edited;
    };
    const std::vector<Case> cases = {
        {"the draft aimed at", false, EditTarget{"a", 0}, true},
        {"no target: the draft as it is", false, std::nullopt, true},
        {"another preset", false, EditTarget{"b", 0}, false},
        {"an earlier session run", false, EditTarget{"a", -1}, false},
        {"a built-in", true, EditTarget{"a", 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Preset start = preset("a", {band(100, 1)});
        start.builtin = c.builtin;
        daemonLists(*store, {start});
        store->stateMerge.select(start.id);
        auto target = c.target;
        if (target) target->run += store->editing.sessionStarts();
        const bool edited = store->edit(target, nullptr, false, [](Preset& p) { p.bands[0].gain = 5; });
        EXPECT_EQ(edited, c.edited);
        const Preset& now = *store->presets.draft().peek();
        EXPECT_EQ(now.bands[0].gain, c.edited ? 5 : 1);
        EXPECT_EQ(store->presets.dirty().peek(), c.edited);
        EXPECT_FALSE(now.builtin);
        if (c.builtin) {
            EXPECT_NE(now.id, "a");
            EXPECT_EQ(now.name, "Preset a (Edited)");
            ASSERT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 1u);
            EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric)[0].preset, start);
        } else {
            EXPECT_EQ(now.id, "a");
            EXPECT_EQ(now.name, "Preset a");
        }
    }
}

TEST_F(StoreEditing, ABuiltInReusesItsListedEditedCopyAndANewCopyIsBornInTheSession) {
    std::vector<AnalyticsEvent> captured;
    store->outside.analytics->capture = [&](const AnalyticsEvent& e) { captured.push_back(e); };
    Preset rock = preset("rock", {band(100)});
    rock.name = "Rock";
    rock.builtin = true;
    Preset copy = preset("mine", {band(300)});
    copy.name = "Rock (Edited)";
    daemonLists(*store, {rock, copy});
    store->editing.editorOpened();
    store->stateMerge.select("rock");
    store->editing.startSession();
    ASSERT_TRUE(store->edit(true, [](Preset& p) { p.bands[0].gain = 2; }));
    EXPECT_EQ(store->presets.draft().peek()->id, "mine");
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).back().copy, "mine");
    EXPECT_EQ(store->editing.session().peek()->plays, "mine");
    EXPECT_EQ(store->editing.session().peek()->before.at("mine"), copy);
    // The reused copy is listed as the daemon has it, selected, and not counted as made.
    EXPECT_EQ(store->presets.presets().peek(), (std::vector<Preset>{rock, copy}));
    EXPECT_EQ(store->presets.selectedID().peek(), "mine");
    EXPECT_TRUE(captured.empty());

    // Without a listed copy, two built-in forks in a row get two new ids, each its own step.
    daemonLists(*store, {rock});
    store->stateMerge.select(rock.id);
    store->editing.startSession();
    ASSERT_TRUE(store->edit(true, [](Preset& p) { p.bands[0].gain = 2; }));
    const std::string first = store->presets.draft().peek()->id;
    EXPECT_TRUE(store->editing.session().peek()->created.contains(first));
    EXPECT_EQ(store->editing.session().peek()->plays, first);
    EXPECT_TRUE(store->editing.session().peek()->before.empty());
    EXPECT_FALSE(store->editing.undoStacks().peek().at(Kind::parametric).back().copy);
    EXPECT_EQ(captured.size(), 1u);
}

TEST_F(StoreEditing, ADragOnABuiltInFollowsItsEditedCopyAndAnotherOwnersEditEndsIt) {
    Preset rock = preset("rock", {band(100)});
    rock.builtin = true;
    daemonLists(*store, {rock});
    store->stateMerge.select(rock.id);
    int owner = 0, other = 0;
    store->drag.holdForDrag(0, &owner);
    const EditTarget first{"rock", store->editing.sessionStarts()};
    ASSERT_TRUE(store->edit(first, &owner, true, [](Preset& p) { p.bands[0].gain = 1; }));
    const std::string copy = store->presets.draft().peek()->id;
    ASSERT_NE(copy, "rock");
    EXPECT_TRUE(store->drag.dragHold.peek());
    EXPECT_EQ(store->drag.dragTarget, (EditTarget{copy, store->editing.sessionStarts()}));
    // The old target no longer matches; the new one does and keeps the hold.
    EXPECT_FALSE(store->edit(first, &owner, true, [](Preset& p) { p.bands[0].gain = 2; }));
    ASSERT_TRUE(store->edit(EditTarget{copy, store->editing.sessionStarts()}, &owner, true,
                            [](Preset& p) { p.bands[0].gain = 2; }));
    EXPECT_TRUE(store->drag.dragHold.peek());
    // The steps right after the fork share its undo step: undo goes back to the built-in.
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 1u);
    ASSERT_TRUE(store->edit(EditTarget{copy, store->editing.sessionStarts()}, &other, true,
                            [](Preset& p) { p.bands[0].gain = 3; }));
    EXPECT_FALSE(store->drag.dragHold.peek());
}

TEST_F(StoreEditing, EditingTheOutputsCorrectionBandsMarksItEdited) {
    Preset hp = preset("hp", {band(100)});
    daemonLists(*store, {hp});
    store->stateMerge.select(hp.id);
    OutputProfile out;
    out.uid = "usb-1";
    out.correction = "hp";
    store->sound.outputCame(out, std::nullopt);
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.name = "Renamed"; }));
    EXPECT_FALSE(store->presets.correctionEditedOn().peek());
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands[0].gain = 4; }));
    EXPECT_EQ(store->presets.correctionEditedOn().peek(), "usb-1");
}

TEST_F(StoreEditing, ANewEditedCopyIsListedSelectedAndCountedNamingOnlyPlainBuiltInIDs) {
    struct Case {
        std::string id;
        nlohmann::json sent;
    };
    const std::vector<Case> cases = {
        {"bass-boost-2", "bass-boost-2"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), nullptr},
        {"Bass-Boost", nullptr},
        {"bass boost", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TearDown();
        SetUp();
        std::vector<AnalyticsEvent> captured;
        store->outside.analytics->capture = [&](const AnalyticsEvent& e) { captured.push_back(e); };
        Preset builtin = preset(c.id, {band(100), band(1000)}, Kind::graphic);
        builtin.name = "Bass";
        builtin.builtin = true;
        daemonLists(*store, {builtin});
        store->stateMerge.select(builtin.id);
        ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands.pop_back(); }));
        const Preset& now = *store->presets.draft().peek();
        // The copy is listed with the built-in's content, not the edit's, and selected.
        ASSERT_EQ(store->presets.presets().peek().size(), 2u);
        Preset listed = builtin;
        listed.id = now.id;
        listed.name = "Bass (Edited)";
        listed.builtin = false;
        EXPECT_EQ(store->presets.presets().peek()[1], listed);
        EXPECT_EQ(now.bands.size(), 1u);
        EXPECT_EQ(store->presets.selectedID().peek(), now.id);
        EXPECT_EQ(store->presets.lastSelected().peek().at(Kind::graphic), now.id);
        // Its save, once the built-in's selection is answered, selects it on the daemon too.
        main.runUntilIdle();
        ASSERT_EQ(fake.shared->parked.size(), fake.shared->sent.size());
        for (std::size_t i = 0; i < fake.shared->sent.size(); ++i)
            if (fake.shared->sent[i].url.path() == "/presets/select")
                fake.shared->parked[i].resolve(FakeTransport::reply(200, "{}"));
        main.runUntilIdle();
        const HttpRequest& save = fake.shared->sent.back();
        ASSERT_EQ(save.url.path(), "/presets");
        EXPECT_EQ(nlohmann::json::parse(*save.body)["select"], true);
        const std::vector<AnalyticsEvent> expected = {
            {"preset_created", {{"kind", "graphic"}, {"source", "edited_builtin"}, {"preset", c.sent}, {"bands", 2}}},
        };
        EXPECT_EQ(captured, expected);
    }
}

TEST_F(StoreEditing, EachGestureIsSummedUpForTheUsageReportAndAPreampMoveCountsAsActing) {
    int acted = 0;
    store->notices.userActed = [&] { ++acted; };
    std::vector<AnalyticsEvent> captured;
    store->outside.analytics->capture = [&](const AnalyticsEvent& e) { captured.push_back(e); };
    daemonLists(*store, {preset("a", {band(100), band(1000)})});
    store->stateMerge.select("a");
    // One grouped gesture of three steps, then a rename, then the preamp.
    for (double gain : {1.0, 2.0, 3.0}) {
        ASSERT_TRUE(store->edit(true, [gain](Preset& p) { p.bands[1].gain = gain; }));
        main.advance(100ms);
    }
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.name = "Warm"; }));
    EXPECT_EQ(acted, 0);
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.global = -2; }));
    EXPECT_EQ(acted, 1);
    ASSERT_TRUE(store->editing.edits());
    EXPECT_EQ(store->editing.edits()->gestures, 3);
    EXPECT_EQ(store->editing.edits()->changes, (std::set<std::string>{"gain", "name", "preamp"}));
    // Editing while a band plays alone asks for the audition to be sent again.
    store->solo.toggleSolo(0);
    main.runUntilIdle();
    ASSERT_FALSE(store->solo.auditionDirty().peek());  // posted
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands[0].gain = 1; }));
    EXPECT_TRUE(store->solo.auditionDirty().peek());
    store->editing.sendEdits();
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0], (AnalyticsEvent{"band_soloed"}));
    EXPECT_EQ(captured[1], (AnalyticsEvent{"preset_edited", {{"kind", "parametric"},
                                                             {"gestures", 4},
                                                             {"changes", {"gain", "name", "preamp"}},
                                                             {"bands", 2}}}));
}

TEST_F(StoreEditing, RenamingABuiltInNamesItsNewCopy) {
    Preset rock = preset("rock", {band(100)});
    rock.name = "Rock";
    rock.builtin = true;
    daemonLists(*store, {rock});
    store->stateMerge.select(rock.id);
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.name = "Stage"; }));
    EXPECT_EQ(store->presets.draft().peek()->name, "Stage");
    EXPECT_NE(store->presets.draft().peek()->id, "rock");
    EXPECT_EQ(store->editing.edits()->changes, std::set<std::string>{"name"});
    // The listed copy has the built-in's content until the daemon confirms the edit.
    EXPECT_EQ(store->presets.presets().peek().back().name, "Rock (Edited)");
}
