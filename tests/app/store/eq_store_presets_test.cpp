// Choosing presets, the draft sync, undo and redo, and saving, discarding and deleting,
// with a scripted transport and virtual time: what goes to the daemon, in what order, and
// what the store shows when replies come late, fail or belong to an older connection.
#include <gtest/gtest.h>

#include "tests/app/store/held_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/preset_deletions.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/sources/presets_source.h"
#include "app/store/state_merge.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using namespace korvel::app::testing;

namespace {
struct StorePresets : HeldStore {};
}  // namespace

TEST_F(StorePresets, EditsMadeWhileASaveIsInFlightGoOutAsOneSaveOfTheNewestDraft) {
    listed({preset("a", {band(100)}), preset("b")}, "a");
    gain(1);
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /presets"}));
    EXPECT_EQ(body(0)["bands"][0]["gain"], 1.0);
    EXPECT_EQ(body(0)["select"], true);
    for (int i = 2; i <= 11; ++i) gain(i);
    EXPECT_EQ(sent().size(), 1u);  // one request of the path in flight
    answer("POST /presets", storedLast());
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(body(1)["bands"][0]["gain"], 11.0);
    answer("POST /presets", FakeTransport::reply(500, R"({"error":"disk full"})"));
    EXPECT_FALSE(store->presets.saving().peek());
    EXPECT_FALSE(store->presets.dirty().peek());
    EXPECT_TRUE(store->messages.lastError().peek());    // the failure is shown
    EXPECT_EQ(sent().back(), "GET /state");  // and the daemon read again
}

TEST_F(StorePresets, ASaveReplyAppliesOnlyWhileItsConnectionAndTheListAreCurrent) {
    struct Case {
        const char* name;
        std::int64_t listRevision;
        bool reconnect;
        bool shown;
    };
    const Case cases[] = {
        {"current", 5, false, true},
        {"older than the list shown", 15, false, false},
        {"from an earlier connection", 5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        listed({preset("a", {band(100)})}, "a");
        store->stateMerge.listRevision = c.listRevision;
        gain(3);
        main.runUntilIdle();
        if (c.reconnect) store->replyGate().connection += 1;
        answer("POST /presets", storedLast(12, -2.5));
        const Preset& listedNow = store->presets.presets().peek().at(0);
        EXPECT_EQ(listedNow.bands[0].gain == 3, c.shown);
        EXPECT_EQ(store->presets.draft().peek()->global == -2.5, c.shown);  // the preamp the daemon chose
        EXPECT_EQ(store->stateMerge.savedRevision, c.reconnect ? -1 : 12);
        EXPECT_EQ(store->presets.confirmed("a")->bands[0].gain == 3, !c.reconnect);
        EXPECT_FALSE(store->presets.saving().peek());
    }
}

TEST_F(StorePresets, AnEditOfABuiltInGoesToItsCopyAndADeletedPresetsEditsWait) {
    listed({builtin("flat", {band(100)}), preset("b")}, "flat");
    gain(2);
    ASSERT_EQ(sent().size(), 1u);
    const std::string copy = store->presets.draft().peek()->id;
    EXPECT_NE(copy, "flat");
    EXPECT_EQ(store->presets.selectedID().peek(), copy);
    EXPECT_EQ(body(0)["id"], copy);
    EXPECT_EQ(body(0)["name"], "Preset flat (Edited)");
    EXPECT_EQ(body(0)["select"], true);
    EXPECT_EQ(body(0)["builtin"], false);
    answer("POST /presets", storedLast());
    // While the copy is being deleted, its edits wait; once it is gone they never go out.
    auto& cleanup = run(store->presetDeletions.deletePreset(*store->presets.draft().peek()));
    EXPECT_EQ(sent().back(), "DELETE /presets/" + copy);
    const auto before = sent().size();
    gain(5);
    EXPECT_EQ(sent().size(), before);
    EXPECT_TRUE(store->presets.dirty().peek());
    answer("DELETE /presets/" + copy, state("b"));
    ASSERT_TRUE(cleanup);
    EXPECT_EQ(store->presets.draft().peek()->id, "b");
    EXPECT_FALSE(store->presets.dirty().peek());
    for (std::size_t i = before; i < sent().size(); ++i) EXPECT_NE(sent()[i], "POST /presets") << i;
}

TEST_F(StorePresets, ChoosingSendsTheSelectionAndOnlyTheNewestFailureIsShown) {
    listed({preset("a", {band(100)}), preset("b", {band(200)}), preset("g", {}, Kind::graphic)}, "a");
    gain(1);
    saveAll();
    ASSERT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 1u);
    // To the other kind and back to the last selected: the history stays.
    store->presets.choose("g");
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /presets", "POST /presets/select"}));
    EXPECT_EQ(lastBody()["id"], "g");
    store->presets.choose("a");
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 1u);
    store->presets.choose("b");
    EXPECT_FALSE(store->editing.undoStacks().peek().contains(Kind::parametric));
    EXPECT_EQ(store->presets.draft().peek()->id, "b");
    // One selection in flight; of the choices made meanwhile only the newest goes after it.
    EXPECT_EQ(sent().size(), 2u);
    // The older choice fails while a newer waits: only the newest's failure shows.
    answer("POST /presets/select", FakeTransport::reply(500, "{}"));
    EXPECT_FALSE(store->messages.lastError().peek());
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /presets", "POST /presets/select", "POST /presets/select"}));
    EXPECT_EQ(lastBody()["id"], "b");
    answer("POST /presets/select", FakeTransport::reply(409, R"({"error":"held"})"));
    EXPECT_TRUE(store->messages.lastError().peek());
    EXPECT_EQ(store->presets.selectedID().peek(), "b");  // nothing rolled back
    EXPECT_FALSE(store->presets.choose("gone"));
}

TEST_F(StorePresets, ChoicesLandOneAtATimeInTheOrderMadeAndNoOlderStateTakesTheNewestBack) {
    // Two selections in flight at once may land in either order, and then the older one
    // plays: the newer goes out once the older has its reply.
    listed({preset("a"), preset("b"), preset("c")}, "a");
    store->presets.choose("b");
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /presets/select"}));
    store->presets.choose("c");
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(lastBody()["id"], "b");
    answer("POST /presets/select", ok("{}", 5));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(lastBody()["id"], "c");
    // The first choice's state comes while the second is in flight (and is held), then a
    // state of before the second landed comes after it: neither takes the second back.
    store->stateMerge.follow("state", R"({"enabled":true,"selected":"b"})", 5);
    EXPECT_EQ(store->presets.draft().peek()->id, "c");
    answer("POST /presets/select", ok("{}", 7));
    EXPECT_EQ(store->presets.selectedID().peek(), "c");
    EXPECT_EQ(store->presets.draft().peek()->id, "c");
    store->stateMerge.follow("state", R"({"enabled":true,"selected":"b"})", 6);
    EXPECT_EQ(store->presets.draft().peek()->id, "c");
    // Its own state confirms it, and a later choice made elsewhere is followed.
    store->stateMerge.follow("state", R"({"enabled":true,"selected":"c"})", 7);
    EXPECT_EQ(store->presets.draft().peek()->id, "c");
    store->stateMerge.follow("state", R"({"enabled":true,"selected":"b"})", 9);
    EXPECT_EQ(store->presets.draft().peek()->id, "b");
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(StorePresets, ChoosingWithUnsavedEditsAsksFirstAndSwitchesOnlyAfterTheAnswer) {
    listed({preset("a", {band(100)}), preset("b")}, "a");
    store->editing.editorOpened();
    gain(3);
    saveAll();
    store->presetsSource()->select("b");
    ASSERT_TRUE(store->editing.leaveQuestion().peek());
    EXPECT_EQ(store->editing.leaveQuestion().peek()->name, "Preset a");
    store->editing.answerLeave(EQStore::LeaveAnswer::cancel);
    EXPECT_EQ(store->presets.selectedID().peek(), "a");
    store->presetsSource()->select("b");
    store->editing.answerLeave(EQStore::LeaveAnswer::save);
    main.runUntilIdle();
    EXPECT_EQ(store->presets.selectedID().peek(), "b");  // the save had nothing left to send
    EXPECT_FALSE(store->editing.leaveQuestion().peek());
}

TEST_F(StorePresets, GroupedEditsJoinOneUndoStepUpToSixTenthsOfASecondApart) {
    struct Case {
        std::chrono::milliseconds apart;
        std::size_t steps;
    };
    for (const Case& c : {Case{500ms, 1}, Case{600ms, 1}, Case{601ms, 2}, Case{700ms, 2}}) {
        SCOPED_TRACE(c.apart.count());
        SetUp();
        listed({preset("a", {band(100)})}, "a");
        gain(1, true);
        main.advance(c.apart);
        gain(2, true);
        EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), c.steps);
        EXPECT_EQ(sent().size(), 1u);  // one save in flight all along
    }
    // An ungrouped edit always opens a step, and so does the grouped one after it.
    gain(3, false);
    gain(4, true);
    EXPECT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), 4u);
}

TEST_F(StorePresets, UndoAndRedoRestoreSnapshotsAndSendThem) {
    listed({preset("a", {band(100), band(200)})}, "a");
    store->editing.editorOpened();
    store->editing.selectBand(1);
    store->edit(false, [](Preset& p) { p.bands.pop_back(); });
    store->edit(false, [](Preset& p) { p.name = "Renamed"; });
    saveAll();
    EXPECT_TRUE(store->editing.canUndo());
    store->editing.undo();
    EXPECT_EQ(store->presets.draft().peek()->name, "Preset a");
    store->editing.undo();
    EXPECT_EQ(store->presets.draft().peek()->bands.size(), 2u);
    EXPECT_FALSE(store->editing.canUndo());
    EXPECT_TRUE(store->editing.canRedo());
    saveAll();
    EXPECT_EQ(lastBody()["bands"].size(), 2u);
    store->editing.selectBand(1);
    store->editing.redo();
    EXPECT_EQ(store->presets.draft().peek()->bands.size(), 1u);
    EXPECT_EQ(store->editing.selectedBand().peek(), 0);  // it pointed past the end: the editor shows the first
    saveAll();
    EXPECT_EQ(lastBody()["bands"].size(), 1u);
    // While a save or discard runs (here one waiting for the draft sync), nothing moves.
    store->presets.setUnsaved(true);
    store->presets.sync();
    auto& saved = run(store->editing.saveEditsFor(store->editing.sessionStarts()));
    ASSERT_TRUE(store->editing.sessionBusy().peek());
    EXPECT_FALSE(saved);
    EXPECT_FALSE(store->editing.canRedo());
    store->editing.redo();
    EXPECT_FALSE(store->edit(false, [](Preset& p) { p.name = "During the save"; }));
    EXPECT_EQ(store->presets.draft().peek()->bands.size(), 1u);
}

TEST_F(StorePresets, UndoOfAForkOntoAListedCopyShowsTheBuiltInAgainAndRedoTheCopy) {
    Preset copy = preset("copy", {band(100, 9)});
    copy.name = "Preset flat (Edited)";
    listed({builtin("flat", {band(100)}), copy}, "flat");
    gain(2);
    EXPECT_EQ(store->presets.draft().peek()->id, "copy");
    saveAll();
    store->editing.undo();
    EXPECT_EQ(store->presets.draft().peek()->id, "flat");
    EXPECT_EQ(store->presets.selectedID().peek(), "flat");
    EXPECT_EQ(sent().back(), "POST /presets/select");
    answer("POST /presets/select", ok());
    store->editing.redo();
    EXPECT_EQ(store->presets.draft().peek()->id, "copy");
    answer("POST /presets/select", ok());
    // The copy deleted meanwhile: redo loses the step and changes nothing.
    store->editing.undo();
    answer("POST /presets/select", ok());
    store->presets.forgetDeleted(copy);
    store->editing.redo();
    EXPECT_EQ(store->presets.draft().peek()->id, "flat");
    EXPECT_FALSE(store->editing.canRedo());
}

TEST_F(StorePresets, SavingWaitsForTheSyncAndMakesTheSavedStateTheBaseline) {
    listed({preset("a", {band(100)})}, "a");
    store->editing.editorOpened();
    const auto run = store->editing.sessionStarts();
    gain(4);
    EXPECT_TRUE(store->editing.hasChanges());
    auto& saved = this->run(store->editing.saveEditsFor(run));
    EXPECT_TRUE(store->editing.sessionBusy().peek());
    EXPECT_FALSE(store->edit(false, [](Preset& p) { p.name = "Merged?"; }));  // refused
    EXPECT_FALSE(this->run(store->editing.saveEditsFor(run)).value());               // one at a time
    answer("POST /presets", storedLast());
    ASSERT_EQ(saved, true);
    EXPECT_FALSE(store->editing.sessionBusy().peek());
    EXPECT_FALSE(store->editing.hasChanges());
    EXPECT_EQ(store->editing.sessionStarts(), run + 1);

    // A failed save keeps the edits, tries once more, and says so.
    gain(5);
    auto& again = this->run(store->editing.saveEditsFor(run + 1));
    answer("POST /presets", FakeTransport::reply(500, "{}"));
    answer("POST /presets", FakeTransport::reply(500, "{}"));
    ASSERT_EQ(again, false);
    EXPECT_TRUE(store->editing.hasChanges());
    ASSERT_TRUE(store->editing.editFailure());
    EXPECT_EQ(store->editing.editFailure()->english, "Couldn't save. Your changes are still here.");

    // Closing the editor while a save waits ends it quietly.
    auto& closed = this->run(store->editing.saveEditsFor(store->editing.sessionStarts()));
    store->editing.editorClosed();
    answer("POST /presets", storedLast());
    EXPECT_EQ(closed, true);
    EXPECT_FALSE(store->editing.failed().peek());
}

TEST_F(StorePresets, DiscardPutsChangedPresetsBackAndDeletesTheCopyTheSessionMade) {
    listed({builtin("flat", {band(100)}), preset("b", {band(300)})}, "flat");
    store->editing.editorOpened();
    const auto run = store->editing.sessionStarts();
    gain(6);  // forks the built-in into a new copy
    const std::string copy = store->presets.draft().peek()->id;
    saveAll();
    auto& discarded = this->run(store->editing.discardEditsFor(run));
    // The built-in shows again (its selection goes out), then the copy is deleted.
    EXPECT_EQ(store->presets.draft().peek()->id, "flat");
    answer("POST /presets/select", ok());
    answer("DELETE /presets/" + copy, state("flat", 9));
    ASSERT_EQ(discarded, true);
    EXPECT_FALSE(playingPreset(store->presets.presets().peek(), copy));
    EXPECT_FALSE(store->editing.undoStacks().peek().contains(Kind::parametric));
    EXPECT_FALSE(store->editing.hasChanges());
    EXPECT_FALSE(store->editing.sessionBusy().peek());
}

TEST_F(StorePresets, DiscardRestoresEachChangedPresetAndShowsTheOpenedOneAgain) {
    listed({preset("a", {band(100)}), preset("b", {band(300)})}, "a");
    store->editing.editorOpened();
    const auto run = store->editing.sessionStarts();
    gain(-3);
    saveAll();
    store->editing.show(store->presets.presets().peek().at(1), store->presets.draft().peek());  // another view shows b
    answer("POST /presets/select", ok());
    gain(7);
    saveAll();
    auto& discarded = this->run(store->editing.discardEditsFor(run));
    EXPECT_EQ(lastBody()["id"], "a");
    EXPECT_EQ(lastBody()["bands"][0]["gain"], 0.0);
    answer("POST /presets", storedLast());
    EXPECT_EQ(lastBody()["id"], "b");
    EXPECT_EQ(lastBody()["bands"][0]["gain"], 0.0);
    answer("POST /presets", storedLast());
    EXPECT_EQ(sent().back(), "POST /presets/select");
    answer("POST /presets/select", ok());
    ASSERT_EQ(discarded, true);
    EXPECT_EQ(store->presets.draft().peek()->id, "a");
    EXPECT_FALSE(store->editing.hasChanges());
}

TEST_F(StorePresets, DeletingTheSelectedPresetSettlesTheSelectionAndTellsWhatElseChanged) {
    OutputProfile speakers;
    speakers.uid = "out";
    speakers.correction = "b";
    listed({builtin("flat"), preset("b"), preset("c"), preset("g", {}, Kind::graphic)}, "b");
    store->sound.outputCame(speakers, std::nullopt);
    store->presetDeletions.deleteSelected();
    store->presetDeletions.deleteSelected();  // joins the first: one request
    answer("DELETE /presets/b", state("flat", 3));
    // The output shown asked for its curves; the two deletions are one request.
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /response", "DELETE /presets/b"}));
    EXPECT_EQ(store->presets.draft().peek()->id, "flat");  // the daemon's selection
    ASSERT_TRUE(store->messages.notice().peek());
    EXPECT_EQ(store->messages.notice().peek()->english, "Deleted Preset b. This output has no correction now.");
    EXPECT_TRUE(store->presetDeletions.running().empty());
    EXPECT_EQ(captured.back().name, "preset_deleted");

    // Gone already (404) and the state can't be read: a preset of its kind takes over.
    store->presets.choose("c");
    store->presetDeletions.deleteSelected();
    answer("POST /presets/select", ok());  // the deletion goes out after the choice
    answer("DELETE /presets/c", FakeTransport::reply(404, R"({"error":"no such preset"})"));
    answer("GET /state", FakeTransport::reply(500, "{}"));
    EXPECT_EQ(store->presets.draft().peek()->id, "flat");  // every parametric one left is built-in
    ASSERT_TRUE(store->messages.notice().peek());
    EXPECT_NE(store->messages.notice().peek()->english.find("couldn't read the sound engine again"), std::string::npos);
    EXPECT_EQ(captured.back().name, "preset_deleted") << "a 404 records nothing new";
}

TEST_F(StorePresets, DeletingSeveralReportsEachAndGoesOnPastARefusal) {
    listed({builtin("flat"), preset("a"), preset("b"), preset("c")}, "a");
    auto& reports = run(store->presetDeletions.deletePresets({"flat", "a", "b", "a", "c", "nowhere"}));
    answer("DELETE /presets/a", state("c"));
    answer("DELETE /presets/b", FakeTransport::reply(409, R"({"error":"it is in use"})"));
    answer("DELETE /presets/c", state("flat"));
    ASSERT_TRUE(reports);
    ASSERT_EQ(reports->size(), 3u);
    EXPECT_EQ((*reports)[0].id, "a");
    EXPECT_EQ((*reports)[0].nowPlaying, "Preset c");
    EXPECT_EQ((*reports)[1].id, "b");
    EXPECT_TRUE((*reports)[1].kept);
    EXPECT_FALSE((*reports)[2].kept);
    EXPECT_EQ(sent(), (std::vector<std::string>{"DELETE /presets/a", "DELETE /presets/b", "DELETE /presets/c"}));
}

TEST_F(StorePresets, ADeletionThatCrossedAReconnectionWaitsForTheNewConnectionsList) {
    // The new connection's first list decides whether the preset is gone; without one in
    // `listWait` the deletion settles against what is shown and says so.
    struct Case {
        const char* name;
        bool listComes;
    };
    for (const Case& c : {Case{"a list comes", true}, Case{"no list comes", false}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<std::string> logged;
        store->outside.log = [&](const std::string& line) { logged.push_back(line); };
        listed({preset("a"), preset("b")}, "a");
        auto& reports = run(store->presetDeletions.deletePresets({"b"}));
        main.runUntilIdle();
        store->replyGate().connection += 1;  // the daemon was lost and found while it was out
        answer("DELETE /presets/b", state("a"));
        main.advance(store->presetDeletions.listWait - 1ms);
        main.runUntilIdle();
        EXPECT_FALSE(reports) << "settled before the new connection listed its presets";
        if (c.listComes) {
            run(store->connectionLoop.reread());
            answer("GET /state", state("a"));
            answer("GET /presets", ok("[" + json::encode(preset("a")) + "]"));
            ASSERT_TRUE(reports) << "the list came and the deletion still waits";
            EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                                    [](const std::string& l) { return l.starts_with("korvel: no preset list"); }),
                      0);
        } else {
            main.advance(1ms);
            main.runUntilIdle();
            ASSERT_TRUE(reports);
            EXPECT_EQ(logged, (std::vector<std::string>{
                                  "korvel: no preset list came after deleting b; the list shown stays"}));
        }
        ASSERT_EQ(reports->size(), 1u);
        EXPECT_EQ((*reports)[0].id, "b");
        ASSERT_EQ(store->presets.presets().peek().size(), 1u);
        EXPECT_EQ(store->presets.presets().peek()[0].id, "a");
        EXPECT_TRUE(store->presetDeletions.running().empty());
    }
}
