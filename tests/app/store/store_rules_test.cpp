// The small rules the store's operations follow: card tips, what a deletion forgets, the
// output that loses its correction, plugin post bodies and the leave question.
#include <gtest/gtest.h>

#include "app/store/plugin_slot.h"
#include "app/store/store_rules.h"
#include "tests/app/scripted_store.h"

using namespace korvel::app;
using korvel::app::testing::ScriptedStore;

namespace {
struct TipStateStandIn {
    std::optional<std::string> card;
    int shared = 7;
};
}  // namespace

TEST(StoreRules, CardsWithoutTheirPluginsSettingsGetNoTipAndKeepTheirOrder) {
    const std::vector<SoundCard> all = {SoundCard::convolver, SoundCard::crossfeed, SoundCard::linearPhase,
                                        SoundCard::dacSync, SoundCard::tone};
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
    EXPECT_EQ(states[2].second.shared, 7);
}

TEST(StoreRules, AFollowUpBodyLeavesOutWhatTheInFlightPostSendsAlike) {
    const json::Value inFlight = json::Value::parse(R"({"level":1,"name":"a","bands":[1,2],"on":true})");
    const json::Value merged =
        json::Value::parse(R"({"level":1.0,"name":"b","bands":[1,2],"on":false,"extra":3})");
    EXPECT_EQ(followUpBody(merged, inFlight), json::Value::parse(R"({"name":"b","on":false,"extra":3})"));
    EXPECT_EQ(followUpBody(merged, json::Value::object()), merged);
}

TEST(StoreRules, SyncedKeysAreLeftOutOnlyForASyncedPostOnceTheSyncAdoptedASnapshot) {
    PluginPost post{SyncField::limiter, json::Value::parse(R"({"enabled":true,"ceiling":-1})"), {"enabled"}};
    std::optional<SyncField> keyed;
    EXPECT_EQ(bodyToSend(post, false, keyed), post.body);
    EXPECT_FALSE(keyed);
    EXPECT_EQ(bodyToSend(post, true, keyed), json::Value::parse(R"({"ceiling":-1})"));
    EXPECT_EQ(keyed, SyncField::limiter);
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
    // An edit session whose draft is another preset than the one it opened on: there is
    // something to save or discard.
    void unsavedEdits() {
        Preset opened;
        opened.id = "a";
        Preset edited;
        edited.id = "b";
        edited.name = "Desk";
        store->draft.set(edited);
        store->editingDomain.session.set(EditSession{opened, {}, {}, "b"});
    }
};
UndoStep step(std::string id, std::optional<std::string> copy = std::nullopt) {
    return UndoStep{Preset{.id = std::move(id)}, std::move(copy)};
}
}  // namespace

TEST_F(StoreDeleting, ADeletionRemovesEveryCopyOfTheIdAndTheHistoryThatRefersToIt) {
    struct Case {
        const char* what;
        std::vector<UndoStep> undo;
        std::optional<std::string> last;
        bool historyGoes;
    };
    const std::vector<Case> cases = {
        {"a step of the preset", {step("x"), step("gone")}, std::nullopt, true},
        {"a step whose copy it was", {step("builtin", "gone")}, std::nullopt, true},
        {"the kind's last selection", {step("x")}, "gone", true},
        {"nothing refers to it", {step("x", std::nullopt)}, "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store->presets.set({Preset{.id = "gone"}, Preset{.id = "x"}, Preset{.id = "gone"}, Preset{.id = "y"}});
        store->editingDomain.undoStacks.set({{Kind::parametric, c.undo}, {Kind::graphic, {step("g")}}});
        store->editingDomain.redoStacks.set({{Kind::parametric, {step("x")}}});
        std::map<Kind, std::string> last;
        if (c.last) last[Kind::parametric] = *c.last;
        store->lastSelected.set(last);
        store->presetsDomain.forgetDeleted(Preset{.id = "gone", .kind = Kind::parametric});
        std::vector<std::string> ids;
        for (const Preset& p : store->presets.peek()) ids.push_back(p.id);
        EXPECT_EQ(ids, (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(!store->editingDomain.undoStacks.peek().contains(Kind::parametric), c.historyGoes);
        EXPECT_EQ(!store->editingDomain.redoStacks.peek().contains(Kind::parametric), c.historyGoes);
        EXPECT_TRUE(store->editingDomain.undoStacks.peek().contains(Kind::graphic));  // another kind keeps its own
        EXPECT_EQ(store->lastSelected.peek().contains(Kind::parametric), c.last && *c.last != "gone");
    }
}

TEST_F(StoreDeleting, TheOutputThatLosesItsCorrectionIsNamedOrCalledThisOutput) {
    store->draft.set(Preset{.id = "c1"});
    EXPECT_FALSE(store->presetDeletions.correctionLost());
    store->output.set(OutputProfile{.uid = "usb-1", .name = "Desk DAC", .correction = "c1"});
    EXPECT_EQ(store->presetDeletions.correctionLost()->english, "Desk DAC has no correction now.");
    store->output.set(OutputProfile{.uid = "usb-1", .correction = "c1"});
    EXPECT_EQ(store->presetDeletions.correctionLost()->english, "This output has no correction now.");
    store->output.set(OutputProfile{.uid = "usb-1", .correction = "other"});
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
        auto outcome = [ok = c.stepSucceeds]() -> Task<bool> {
            if (!ok) throw std::runtime_error("the disk is full");
            co_return true;
        };
        store->saveEdits = outcome;
        store->discardEdits = outcome;
        unsavedEdits();
        store->leave([&] { ++then; }, [&] { ++cancelled; });
        EXPECT_EQ(store->leaveQuestion.peek(), EQStore::LeaveQuestion{"Desk"});
        store->leave([&] { ++then; }, [&] { ++cancelled; });  // one question at a time
        EXPECT_EQ(cancelled, 1);
        store->answerLeave(c.answer);
        store->answerLeave(c.answer);  // a second answer finds nothing to run
        main.runUntilIdle();
        EXPECT_EQ(then, c.goesOn ? 1 : 0);
        EXPECT_EQ(cancelled, c.goesOn ? 1 : 2);
        EXPECT_FALSE(store->editingDomain.afterAnswer);
        EXPECT_FALSE(store->leaveQuestion.peek());
    }
}

TEST_F(StoreDeleting, LeavingAsksOnlyAboutUnsavedEditsAndNeverWhileASaveRuns) {
    // Nothing unsaved: on at once, no question.
    bool went = false;
    store->leave([&] { went = true; });
    EXPECT_TRUE(went);
    auto may = [&] {
        auto answer = std::make_shared<std::optional<bool>>();
        spawn(main, [](EQStore* store, std::shared_ptr<std::optional<bool>> answer) -> Task<void> {
            auto leaving = store->mayLeave();
            *answer = co_await std::move(leaving);
        }(store.get(), answer));
        main.runUntilIdle();
        return answer;
    };
    EXPECT_EQ(*may(), true);
    EXPECT_FALSE(store->leaveQuestion.peek());

    // Unsaved edits: the asynchronous caller waits for the answer.
    unsavedEdits();
    store->saveEdits = []() -> Task<bool> { co_return true; };
    auto saved = may();
    EXPECT_FALSE(*saved);
    ASSERT_TRUE(store->leaveQuestion.peek());
    EXPECT_EQ(*may(), false);  // a second question is refused at once
    store->answerLeave(EQStore::LeaveAnswer::save);
    main.runUntilIdle();
    EXPECT_EQ(*saved, true);

    auto dropped = may();
    store->editorClosed();  // the editor closed under the question
    main.runUntilIdle();
    EXPECT_EQ(*dropped, false);

    store->leaveQuestion.set(std::nullopt);
    store->sessionBusy.set(true);
    EXPECT_EQ(*may(), false);
    EXPECT_FALSE(store->leaveQuestion.peek());
}

TEST_F(StoreDeleting, AnEndedSaveResumesOnlyTheExportsOfExactlyThatPreset) {
    Preset pressed;
    pressed.id = "p";
    pressed.name = "Desk";
    pressed.global = -1.5;
    Preset changed = pressed;
    changed.global = -1.25;
    std::vector<std::string> resumed;
    auto wait = [&](std::string what, Preset preset) {
        store->presetsDomain.pressedWaits.wait(preset, [&, what](PressedSave save) {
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
    store->presetsDomain.presetSends["p"] = 2;
    store->pressedSaveEnded(pressed, pressed);
    EXPECT_EQ(resumed, (std::vector<std::string>{"first landed", "second landed"}));
    EXPECT_EQ(store->presetsDomain.pressedWaits.size(), 1u);
    store->pressedSaveEnded(changed, std::nullopt);
    EXPECT_EQ(resumed.back(), "changed failed");
    EXPECT_EQ(store->presetsDomain.pressedWaits.size(), 0u);
}
