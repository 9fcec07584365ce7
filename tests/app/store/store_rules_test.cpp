// The small rules the store's operations follow: card tips, what a deletion forgets, the
// output that loses its correction, plugin post bodies and the leave question.
#include <gtest/gtest.h>

#include "app/store/plugin_slot.h"
#include "app/store/store_editor_view.h"
#include "app/store/store_rules.h"
#include "tests/app/daemon_says.h"
#include "tests/app/scripted_store.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/preset_deletions.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/state_merge.h"

using namespace korvel::app;
using korvel::app::testing::ScriptedStore;
using korvel::app::testing::daemonLists;

namespace {
// Checks rules that decide what the store shows, sends, forgets or asks, some as plain function
// calls and the rest as sequences on a scripted store. The plain tests pass values in and compare
// the result, with this small struct taking the place of a full tip state. The StoreDeleting tests
// first build a history or an unsaved draft through the fixture's helpers, then call the operation
// and read the store's observable values. Requests stay unanswered until a test answers them,
// which is how a save is held in progress. Queued tasks move only when main is run.
struct TipStateStandIn {
    std::optional<std::string> card;
    int shared = 7;
};
}  // namespace

TEST(StoreRules, CardsWithoutTheirPluginsSettingsGetNoTipAndKeepTheirOrder) {
    // The settings below are filled in a different order from this list, and convolver and tone
    // get none. The result must follow this list: crossfeed, linear phase, DAC sync.
    const std::vector<SoundCard> all = {SoundCard::convolver, SoundCard::crossfeed, SoundCard::linearPhase,
                                        SoundCard::dacSync, SoundCard::tone};
    // Plugins not known at all give no states, the same as no card having settings.
    EXPECT_TRUE(cardStates(all, std::nullopt, TipStateStandIn{}).empty());
    Plugins p;
    p.crossfeed = CrossfeedSettings{};  // no level at all still counts
    p.dacSync = DacSyncSettings{};
    p.linearPhase = Toggled{};
    auto states = cardStates(all, p, TipStateStandIn{});
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0].first, SoundCard::crossfeed);
    EXPECT_EQ(states[1].second.card, "linear-phase");
    EXPECT_EQ(states[2].second.card, "dac-sync");
    // The state passed in is copied for each card and only its card name is filled in, so the
    // other fields, here the 7, come through.
    EXPECT_EQ(states[2].second.shared, 7);
}

TEST(StoreRules, AFollowUpBodyLeavesOutWhatTheInFlightPostSendsAlike) {
    const json::Value inFlight = json::Value::parse(R"({"level":1,"name":"a","bands":[1,2],"on":true})");
    // Level 1 and 1.0 compare equal as numbers, so the key is dropped along with the equal bands.
    // The name and the switch differ and "extra" is not in flight at all, so these three remain to
    // be sent.
    const json::Value merged =
        json::Value::parse(R"({"level":1.0,"name":"b","bands":[1,2],"on":false,"extra":3})");
    EXPECT_EQ(followUpBody(merged, inFlight), json::Value::parse(R"({"name":"b","on":false,"extra":3})"));
    // With nothing in flight there is nothing to leave out, and the merged body goes whole.
    EXPECT_EQ(followUpBody(merged, json::Value::object()), merged);
}

TEST(StoreRules, SyncedKeysAreLeftOutOnlyForASyncedPostOnceTheSyncAdoptedASnapshot) {
    // The last member lists the keys the sync carries itself. Before a snapshot is adopted the
    // full body goes out and `keyed` stays empty; afterwards "enabled" is taken out, the ceiling
    // remains, and `keyed` reports which field the sync has to send.
    PluginPost post{SyncField::limiter, json::Value::parse(R"({"enabled":true,"ceiling":-1})"), {"enabled"}};
    std::optional<SyncField> keyed;
    EXPECT_EQ(bodyToSend(post, false, keyed), post.body);
    EXPECT_FALSE(keyed);
    EXPECT_EQ(bodyToSend(post, true, keyed), json::Value::parse(R"({"ceiling":-1})"));
    EXPECT_EQ(keyed, SyncField::limiter);
    // The same key list without a sync field has no effect: nobody else would send "enabled", so
    // it must stay in the body.
    PluginPost unsynced{std::nullopt, post.body, {"enabled"}};
    std::optional<SyncField> untouched;
    EXPECT_EQ(bodyToSend(unsynced, true, untouched), post.body);
    EXPECT_FALSE(untouched);
    EXPECT_EQ(syncedSwitches().size(), 2u);
    EXPECT_FALSE(syncedSwitches().contains("loudness"));
    EXPECT_FALSE(syncedSwitches().contains("per-device"));
    EXPECT_EQ(syncedSwitches().at("linear-phase"), SyncField::linearPhase);
}

namespace {
struct StoreDeleting : ScriptedStore {
    // An edit session on "a" whose draft was renamed since: there is something to save or
    // discard. The editor closes first, so that each call opens a session of its own.
    void unsavedEdits() {
        store->editing.editorClosed();
        daemonLists(*store, {Preset{.id = "a", .name = "Couch"}});
        // The preset has to be selected before the editor opens, since the session is about the
        // selected preset.
        store->stateMerge.select("a");
        store->editing.editorOpened();
        // The new name "Desk" is what the leave question later shows. A failed ASSERT returns from
        // this helper only, so the calling test carries on after it.
        ASSERT_TRUE(store->edit(false, [](Preset& p) { p.name = "Desk"; }));
        ASSERT_TRUE(store->editing.hasChanges());
    }
    // Edits the listed preset `id` once: the draft before it becomes an undo step.
    void editOnce(const std::string& id) {
        store->stateMerge.select(id);
        ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands.push_back(Band{}); }));
    }
};
}  // namespace

TEST_F(StoreDeleting, ADeletionRemovesEveryCopyOfTheIdAndTheHistoryThatRefersToIt) {
    struct Case {
        const char* what;
        std::string first;             // the kind's first selection: its last one, kept
        std::vector<std::string> edited;  // the presets edited, in order: the undo steps
        bool historyGoes, lastStays;
    };
    // Two edits, of "x" and then "gone", make two undo steps, and the one naming "gone" takes the
    // whole kind's history with it. In the second case the last selection goes too, although "y"
    // was selected first.
    const std::vector<Case> cases = {
        {"a step of the preset", "x", {"x", "gone"}, true, true},
        // The built-in's edited copy is "gone": its step names the copy.
        {"a step whose copy it was", "y", {"builtin"}, true, false},
        {"the kind's last selection", "gone", {"x"}, true, false},
        {"nothing refers to it", "x", {"x"}, false, true},
    };
    // In the list below only the name links this preset to the built-in "Warm". It is listed twice
    // there, so removing just the first match would leave one behind.
    const Preset copy{.id = "gone", .name = "Warm (Edited)"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework sets the fixture up once per test, so each case rebuilds the store by
        // hand; otherwise the stacks and last selections of the case before would count here.
        TearDown();
        SetUp();
        daemonLists(*store, {copy, Preset{.id = "x"}, copy, Preset{.id = "y"},
                             Preset{.id = "builtin", .name = "Warm", .builtin = true},
                             Preset{.id = "g", .kind = Kind::graphic}});
        // The first selection of a kind is the one remembered as its last. The selections
        // editOnce() makes later for listed parametric presets do not replace it, which is why
        // this comes before the edits.
        store->stateMerge.select(c.first);
        editOnce("g");  // another kind's history
        for (const std::string& id : c.edited) editOnce(id);
        // This extra edit is undone at once, so the undo stack returns to the size of c.edited and
        // the redo stack holds one step. For the first case that is three steps, then two and one.
        editOnce("x");
        store->editing.undo();  // a redo step of "x"
        ASSERT_EQ(store->editing.undoStacks().peek().at(Kind::parametric).size(), c.edited.size());
        ASSERT_EQ(store->editing.redoStacks().peek().at(Kind::parametric).size(), 1u);
        store->presets.forgetDeleted(Preset{.id = "gone", .kind = Kind::parametric});
        std::vector<std::string> ids;
        for (const Preset& p : store->presets.presets().peek()) ids.push_back(p.id);
        EXPECT_EQ(ids, (std::vector<std::string>{"x", "y", "builtin", "g"}));
        // The kind's entry is gone from the map altogether, steps of surviving presets included,
        // and the redo steps follow the same fate as the undo steps.
        EXPECT_EQ(!store->editing.undoStacks().peek().contains(Kind::parametric), c.historyGoes);
        EXPECT_EQ(!store->editing.redoStacks().peek().contains(Kind::parametric), c.historyGoes);
        EXPECT_TRUE(store->editing.undoStacks().peek().contains(Kind::graphic));  // another kind keeps its own
        EXPECT_EQ(store->presets.lastSelected().peek().contains(Kind::parametric), c.lastStays);
    }
}

TEST_F(StoreDeleting, TheOutputThatLosesItsCorrectionIsNamedOrCalledThisOutput) {
    daemonLists(*store, {Preset{.id = "c1"}});
    store->stateMerge.select("c1");
    // No output has been adopted yet, so there is none that could lose a correction.
    EXPECT_FALSE(store->presetDeletions.correctionLost());
    // The daemon's output, as its reads report it.
    store->sound.adoptOutput(OutputProfile{.uid = "usb-1", .name = "Desk DAC", .correction = "c1"}, 1);
    EXPECT_EQ(store->presetDeletions.correctionLost()->english, "Desk DAC has no correction now.");
    // The output has no name this time, so the sentence falls back to "This output".
    store->sound.adoptOutput(OutputProfile{.uid = "usb-1", .correction = "c1"}, 2);
    EXPECT_EQ(store->presetDeletions.correctionLost()->english, "This output has no correction now.");
    // The output is corrected by another preset, so deleting the selected "c1" costs it nothing.
    store->sound.adoptOutput(OutputProfile{.uid = "usb-1", .correction = "other"}, 3);
    EXPECT_FALSE(store->presetDeletions.correctionLost());
}

TEST_F(StoreDeleting, TheLeaveQuestionRunsOneWayOnOnceWithTheOutcomeOfTheAnswer) {
    struct Case {
        const char* what;
        EQStore::LeaveAnswer answer;
        bool stepSucceeds;
        bool goesOn;
    };
    const std::vector<Case> cases = {
        {"cancel", EQStore::LeaveAnswer::cancel, true, false},
        {"a save that works", EQStore::LeaveAnswer::save, true, true},
        {"a save that fails", EQStore::LeaveAnswer::save, false, false},
        {"a discard that works", EQStore::LeaveAnswer::discard, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int then = 0, cancelled = 0;
        // A failing step throws instead of returning false. The coroutine reads `ok` through its
        // closure, so the copy stored in the store must stay in place until the task ends; main
        // runs idle before the next case replaces it.
        auto outcome = [ok = c.stepSucceeds]() -> Task<bool> {
            if (!ok) throw std::runtime_error("the disk is full");
            co_return true;
        };
        store->editing.saveEdits = outcome;
        store->editing.discardEdits = outcome;
        unsavedEdits();
        store->editing.leave([&] { ++then; }, [&] { ++cancelled; });
        EXPECT_EQ(store->editing.leaveQuestion().peek(), EQStore::LeaveQuestion{"Desk"});
        // The refused call runs its own cancel callback immediately and leaves the first question
        // standing, which accounts for the one cancellation counted here.
        store->editing.leave([&] { ++then; }, [&] { ++cancelled; });  // one question at a time
        EXPECT_EQ(cancelled, 1);
        store->editing.answerLeave(c.answer);
        store->editing.answerLeave(c.answer);  // a second answer finds nothing to run
        main.runUntilIdle();
        EXPECT_EQ(then, c.goesOn ? 1 : 0);
        // One cancellation comes from the refused second call. An answer that does not lead on
        // adds the first call's, so a cancel and a failed save both end at two.
        EXPECT_EQ(cancelled, c.goesOn ? 1 : 2);
        EXPECT_FALSE(store->editing.afterAnswer());
        EXPECT_FALSE(store->editing.leaveQuestion().peek());
    }
}

TEST_F(StoreDeleting, LeavingAsksOnlyAboutUnsavedEditsAndNeverWhileASaveRuns) {
    // Nothing unsaved: on at once, no question.
    bool went = false;
    store->editing.leave([&] { went = true; });
    EXPECT_TRUE(went);
    // Starts an asynchronous leave and hands back a shared slot: empty while the caller still
    // waits, true or false once it has been answered. Store and slot are passed as parameters
    // because they then live in the coroutine's frame, while captures would die with the temporary
    // lambda.
    auto may = [&] {
        auto answer = std::make_shared<std::optional<bool>>();
        spawn(main, [](EQStore* store, std::shared_ptr<std::optional<bool>> answer) -> Task<void> {
            auto leaving = store->editing.mayLeave();
            *answer = co_await std::move(leaving);
        }(store.get(), answer));
        main.runUntilIdle();
        return answer;
    };
    EXPECT_EQ(*may(), true);
    EXPECT_FALSE(store->editing.leaveQuestion().peek());

    // Unsaved edits: the asynchronous caller waits for the answer.
    unsavedEdits();
    store->editing.saveEdits = []() -> Task<bool> { co_return true; };
    auto saved = may();
    // This checks that the slot is still empty, meaning no answer yet. The comparisons with false
    // further down check for an actual refusal.
    EXPECT_FALSE(*saved);
    ASSERT_TRUE(store->editing.leaveQuestion().peek());
    EXPECT_EQ(*may(), false);  // a second question is refused at once
    store->editing.answerLeave(EQStore::LeaveAnswer::save);
    main.runUntilIdle();
    EXPECT_EQ(*saved, true);

    auto dropped = may();
    store->editing.editorClosed();  // the editor closed under the question
    main.runUntilIdle();
    EXPECT_EQ(*dropped, false);

    // While a save runs (its upload unanswered), leaving is refused without a question.
    TearDown();
    SetUp();
    unsavedEdits();
    store->editorView().save();
    main.runUntilIdle();
    ASSERT_TRUE(store->editing.sessionBusy().peek());
    EXPECT_EQ(*may(), false);
    EXPECT_FALSE(store->editing.leaveQuestion().peek());
}

TEST_F(StoreDeleting, AnEndedSaveResumesOnlyTheExportsOfExactlyThatPreset) {
    Preset pressed;
    pressed.id = "p";
    pressed.name = "Desk";
    pressed.global = -1.5;
    // Same id and name with a different preamp: a wait is matched on the whole preset, not on its
    // id.
    Preset changed = pressed;
    changed.global = -1.25;
    // Two saves of the preset went out before the exports wait.
    daemonLists(*store, {pressed});
    store->stateMerge.select("p");
    // Each round marks the preset unsaved, syncs and answers until nothing is parked, so the save
    // record counts two sends before the first wait begins.
    for (int i = 0; i < 2; ++i) {
        store->presets.setUnsaved(true);
        store->presets.sync();
        main.runUntilIdle();
        while (!fake.shared->parked.empty()) {
            // Picks the oldest unanswered request: with five sent and two still parked it is index
            // 3. The upload to /presets is answered with the preset itself, the others with an
            // empty object.
            const auto& request = fake.shared->sent.at(fake.shared->sent.size() - fake.shared->parked.size());
            answer(200, request.url.path() == "/presets" ? json::encode(pressed) : "{}");
        }
    }
    ASSERT_FALSE(store->presets.saving().peek());
    std::vector<std::string> resumed;
    auto wait = [&](std::string what, Preset preset) {
        store->presets.waitForSave(preset, [&, what](PressedSave save) {
            resumed.push_back(what + (save.outcome == PressedSave::Case::landed ? " landed"
                                      : save.outcome == PressedSave::Case::failed ? " failed"
                                                                                  : " never"));
            if (save.record) {
                EXPECT_EQ(save.record->sends, 2);
            }
        });
    };
    wait("first", pressed);
    wait("changed", changed);
    wait("second", pressed);
    // Both waits for this exact preset resume, in the order they were made. The wait for the
    // changed one stays, as the count of one shows.
    store->presets.pressedSaveEnded(pressed, pressed);
    EXPECT_EQ(resumed, (std::vector<std::string>{"first landed", "second landed"}));
    EXPECT_EQ(store->presets.pressedWaits().size(), 1u);
    // An end without a stored preset counts as a failure, and the wait is still resumed and
    // removed.
    store->presets.pressedSaveEnded(changed, std::nullopt);
    EXPECT_EQ(resumed.back(), "changed failed");
    EXPECT_EQ(store->presets.pressedWaits().size(), 0u);
}
