// The store's output: what an output change resets, the correction and its offer, output
// changes sent to the daemon, and the headphone picker's flow from a pick to the question.
#include <gtest/gtest.h>

#include "tests/app/recording_notifiers.h"
#include "tests/app/scripted_store.h"
#include "tests/app/daemon_says.h"
#include "tests/app/read_engine_gain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/drag_hold.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::NotifierRecord;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::ScriptedStore;
using korvel::app::testing::daemonReads;

namespace {

// Drives an EQStore over a scripted transport and in-memory defaults, then compares three traces
// of each step: the state the store shows, the requests it sent and the notifier calls it made. A
// test first gives the store an output, through outputCame or adoptOutput, since picks, offers and
// output changes all refer to the current one. Replies are queued before the call that needs them,
// and main.runUntilIdle then lets the started tasks run. A request that finds no queued reply
// stays parked until the test answers it, which is how states in the middle of a send are held
// still.
const std::string autoEqText = "AutoEq correction for Ear One, measured by Lab.";

// Makes a preset that passes for an AutoEq correction through its description alone. Passing
// another description, or building a Preset without one, gives a preset the store does not offer.
Preset correction(std::string id, std::string description = autoEqText) {
    return Preset{.id = std::move(id), .name = "Ear One", .description = std::move(description)};
}

std::string presetJSON(const Preset& p) { return json::encode(p); }

// Adds to the scripted store what the output tests need: notifiers that record their calls,
// defaults that can outlive one store, and helpers that bring a headphone pick to a known state.
struct StoreOutput : ScriptedStore {
    std::shared_ptr<NotifierRecord> record = std::make_shared<NotifierRecord>();
    // Held by the fixture rather than the store, so a test can change the defaults behind the
    // store's back or build a second store on them.
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();

    // The base setup has to come first, as it prepares the transport and the queue used here. Its
    // store is then replaced by one built on `defaults`, and the hooks are put on the new store
    // before a test acts, so events land in `captured` and notifier calls in `record`.
    void SetUp() override {
        ScriptedStore::SetUp();
        ZovClient client;
        client.transport = fake.transport();
        store = std::make_unique<EQStore>(client, main, defaults);
        store->outside.log = [](const std::string&) {};
        store->outside.analytics->capture = [this](const AnalyticsEvent& e) { captured.push_back(e); };
        store->notices.makers = korvel::app::testing::recordingNotifiers(record);
        curvesAside();
    }
    // What was sent, without the response-curve fetches that an adopted profile starts.
    std::vector<std::string> sentBesideCurves() const {
        // Order is kept, so tests may use the first, last or nth line as the order of sending.
        // These indexes can differ from those of fake.shared->sent, which still holds the curve
        // fetches.
        std::vector<std::string> out;
        for (const std::string& line : sent())
            if (!line.starts_with("GET /response")) out.push_back(line);
        return out;
    }
    // A name of nullopt stands for an output the daemon gives no name to. The profile carries no
    // correction, so it is open to a question or an offer until a test sets one.
    OutputProfile headphones(std::string uid = "usb-1", std::optional<std::string> name = "Desk DAC") {
        return OutputProfile{.uid = std::move(uid), .name = std::move(name), .kind = OutputKind::headphones};
    }
    // The picker installs `preset`, which asks whether it becomes the current output's
    // correction; what the pick sent is forgotten.
    void asking(const Preset& preset) {
        fake.shared->replies.push_back(FakeTransport::reply(200, presetJSON(preset)));
        // Needs a current output that has no correction for this headphone and did not come from a
        // device notice. Otherwise the pick ends idle and the state check below fails. Only the
        // import gets a reply; the selection request that follows is left without one, and the
        // pick ends all the same.
        EXPECT_EQ(pick(), (std::variant<bool, std::string>(true)));
        ASSERT_EQ(store->headphones.headphonePick().peek().state(), HeadphonePick::Case::asking);
        fake.shared->sent.clear();
    }
    // The offers made before, as the store reads them from the defaults at its start.
    void offeredBefore(const std::vector<std::string>& keys) {
        defaults->set("correctionsOffered", keys);
        // Reading replaces the set the store holds, so an empty list also wipes keys recorded
        // earlier in the test. A key is the output's uid, a newline and the preset's id, as in
        // "usb-1\nc1".
        store->headphones.readDefaults();
    }
    // Runs a pick to its end; its result, or the text of what it threw.
    std::variant<bool, std::string> pick(bool close = false) {
        std::optional<std::variant<bool, std::string>> out;
        // A coroutine lambda's captures live in the lambda object, not in the coroutine's frame,
        // so the store and the result are passed as parameters, which the frame keeps.
        auto body = [](EQStore* s, bool close, std::optional<std::variant<bool, std::string>>* out) -> Task<void> {
            auto picking = s->headphones.pickHeadphone(Headphone{"Ear One", "Lab", "lab/ear-one"}, close);
            try {
                *out = co_await std::move(picking);
            } catch (const std::exception& e) {
                *out = std::string(e.what());
            }
        };
        // The task writes through a pointer to a local of this function, so it has to end within
        // runUntilIdle. A pick whose install has no queued reply would still be waiting here; such
        // a test spawns its own task.
        spawn(main, body(store.get(), close, &out));
        main.runUntilIdle();
        EXPECT_TRUE(out.has_value());
        // The fallback text differs from both bool results, so a pick that did not end also fails
        // the caller's comparison.
        return out.value_or(std::string("not ended"));
    }
};

}  // namespace

// The rows separate two kinds of state. The engine gain belongs to the whole profile and goes with
// any change to it, even a new name. The question, the raise after a preset and the limiter frames
// belong to the uid and survive a rename.
TEST_F(StoreOutput, AnOutputChangeResetsOnlyWhatBelongsToTheOldOutput) {
    struct Case {
        const char* what;
        std::optional<OutputProfile> next;
        // The first, third and fourth flags are true where something is cleared or called, while
        // questionKept is true where something stays. perOutputReset covers three values that must
        // go together.
        bool gainDropped, questionKept, perOutputReset, followed;
    };
    const std::vector<Case> cases = {
        {"the same profile", headphones(), false, true, false, false},
        {"a new name on the same uid", headphones("usb-1", "Renamed"), true, true, false, true},
        {"another uid", headphones("hdmi-2"), true, false, true, true},
        {"no output", std::nullopt, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Returns to usb-1 from whatever the row before left, so every row starts on the same
        // output.
        store->sound.outputCame(headphones(), std::nullopt);
        asking(correction("c1"));
        // The user chose a preset and turned the volume up on this output, and the daemon
        // reported the engine gain.
        store->volumes.pushed(Volume{.db = -20, .device = "usb-1"});
        // The order makes the raise count: -20 dB is the level when the preset is chosen, so -10
        // dB afterwards is a raise after the preset.
        store->volumes.presetChosen("usb-1");
        store->volumes.pushed(Volume{.db = -10, .device = "usb-1"});
        ASSERT_TRUE(store->volumes.raisedAfterPreset().peek());
        main.runUntilIdle();  // the raise's own read of the engine gain is out
        // The gain is set here because the checks below look for its disappearance; without it
        // they would pass on a value that was empty from the start.
        korvel::app::testing::readEngineGain(*store, main, fake, 3, std::nullopt);
        ASSERT_TRUE(store->volumes.engineGain().peek());
        // One limiting level puts frames into the readouts, so an empty list later shows a reset.
        store->levels.liveLevel(OutputLevel{.limiting = true});
        // Drops what the setup above recorded, leaving only the calls made by the output change
        // under test.
        record->calls.clear();

        store->sound.outputCame(c.next, std::nullopt);
        EXPECT_EQ(!store->volumes.engineGain().peek(), c.gainDropped);
        EXPECT_EQ(store->headphones.headphonePick().peek().state() == HeadphonePick::Case::asking, c.questionKept);
        EXPECT_EQ(!store->volumes.presetChanged(), c.perOutputReset);
        EXPECT_EQ(!store->volumes.raisedAfterPreset().peek(), c.perOutputReset);
        EXPECT_EQ(store->levels.readouts().limiterFrames().empty(), c.perOutputReset);
        // Both notifiers follow every output the daemon reports in place of the one shown;
        // an equal one changes nothing.
        EXPECT_EQ(record->calls, c.followed ? (std::vector<std::string>{"clipping.follow", "device.follow"})
                                            : std::vector<std::string>{});
    }
    // Already false: no change is announced for it.
    int raisedNotices = 0;
    // The last row ended with no output, which reset the value. The next output resets it again,
    // and a write of an equal value must not wake observers.
    Observation watched = store->volumes.raisedAfterPreset().observe([&] { ++raisedNotices; });
    store->sound.outputCame(headphones("usb-9"), std::nullopt);
    EXPECT_EQ(raisedNotices, 0);
}

TEST_F(StoreOutput, TheCorrectionAndItsOfferFollowTheOutputTheDraftAndWhatWasOffered) {
    // Two presets share the id "a" on purpose, to fix which one a lookup takes.
    daemonReads(*store, {Preset{.id = "a", .name = "first"}, Preset{.id = "a", .name = "second"}, correction("c1")});
    OutputProfile out = headphones();
    out.correction = "a";
    store->sound.outputCame(out, std::nullopt);
    ASSERT_TRUE(store->headphones.correctionPreset());
    EXPECT_EQ(store->headphones.correctionPreset()->name, "first");  // the first in list order
    out.correction = "gone";
    store->sound.outputCame(out, std::nullopt);
    // An id that no preset in the list has gives no correction, and the one found before does not
    // linger.
    EXPECT_FALSE(store->headphones.correctionPreset());

    struct Case {
        const char* what;
        // An offer needs all of these at once: an output without a correction, a draft whose
        // description marks it as AutoEq in the exact letter case, and a key for this output and
        // preset that was not offered before.
        std::optional<std::string> outputCorrection;
        std::optional<Preset> draft;
        std::vector<std::string> offered;
        bool offers;
    };
    // The first row meets every condition and the others take something away or change the offered
    // list. For output usb-1 and draft c1 the key is "usb-1\nc1", so a stored "hdmi-2\nc1" does
    // not match and the offer stands.
    const std::vector<Case> cases = {
        {"a fresh AutoEq correction", std::nullopt, correction("c1"), {}, true},
        {"already offered on this output", std::nullopt, correction("c1"), {"usb-1\nc1"}, false},
        {"offered on another output only", std::nullopt, correction("c1"), {"hdmi-2\nc1"}, true},
        {"the output has a correction", "a", correction("c1"), {}, false},
        {"a description in other case", std::nullopt, correction("c1", "autoeq correction for Ear One"), {}, false},
        {"no description", std::nullopt, Preset{.id = "c1"}, {}, false},
        {"no draft", std::nullopt, std::nullopt, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out.correction = c.outputCorrection;
        store->sound.outputCame(out, std::nullopt);
        store->presets.showDraft(c.draft);
        offeredBefore(c.offered);
        // The offer is worked out from the current output, draft and offered set, so the order of
        // the three steps above does not matter to the result.
        EXPECT_EQ(store->headphones.correctionOffer().has_value(), c.offers);
    }
    // While a drag holds a snapshot without a preset, nothing is offered.
    out.correction.reset();
    store->sound.outputCame(out, std::nullopt);
    offeredBefore({});
    store->presets.showDraft(correction("c1"));
    // Shows that the offer is there before the drag, so its absence below can come only from the
    // hold.
    ASSERT_TRUE(store->headphones.correctionOffer());
    // The draft is still c1 at this point. The offer goes by the held snapshot while there is one,
    // and this one is empty.
    store->drag.dragHold.set(DragHold{});
    EXPECT_FALSE(store->headphones.correctionOffer());
}

TEST_F(StoreOutput, OfferedKeysAreKeptOnceInTheDefaultsAndReadBackByANewStore) {
    // Offering the same pair twice must leave one key, as the set of two below shows for three
    // calls.
    store->headphones.offered("c1", headphones());
    store->headphones.offered("c1", headphones());
    store->headphones.offered("c2", headphones("hdmi-2"));
    EXPECT_EQ(store->headphones.correctionsOffered().peek(), (std::set<std::string>{"usb-1\nc1", "hdmi-2\nc2"}));
    ZovClient client;
    client.transport = fake.transport();
    // Built on the same defaults object, so it can know the keys only from what the first store
    // wrote there.
    EQStore again(client, main, defaults);
    EXPECT_EQ(again.headphones.correctionsOffered().peek(), store->headphones.correctionsOffered().peek());
    // Anything but a list of texts reads as nothing offered.
    defaults->set("correctionsOffered", std::string("usb-1\nc1"));
    // The stored text would be a valid key as a list item, but the value itself is not a list, so
    // it is dropped without an error.
    EQStore unreadable(client, main, defaults);
    EXPECT_TRUE(unreadable.headphones.correctionsOffered().peek().empty());
}

TEST_F(StoreOutput, OutputChangesGoToTheDaemonAndOnlyCurrentNewerRepliesAreShown) {
    int done = 0;
    // Without an output there is no uid to address. The callback still runs, and before setOutput
    // returns, so a caller waiting on it is not left hanging.
    store->sound.setOutput(OutputRequest::setKind(OutputKind::speakers), [&] { ++done; });
    EXPECT_EQ(done, 1);  // no output: nothing sent
    EXPECT_TRUE(fake.shared->sent.empty());

    // Revision 9 is the mark later replies are measured against.
    store->sound.adoptOutput(headphones("usb/1"), 9);  // the daemon's output, at revision 9
    main.runUntilIdle();
    fake.shared->sent.clear();  // the curves it fetches wait unanswered
    OutputProfile older = headphones("usb/1", "Older");
    fake.shared->replies.push_back(
        FakeTransport::reply(200, json::encode(older), {{"Korvel-Revision", "7"}}));
    // The reply answers this very request, yet its revision 7 is below 9, so its profile is not
    // shown. The callback runs anyway, as it reports the end of the send and not a change on
    // screen.
    store->sound.setOutput(OutputRequest::setKind(OutputKind::speakers), [&] { ++done; });
    main.runUntilIdle();
    ASSERT_EQ(fake.shared->sent.size(), 1u);
    // The slash in the uid has to travel as %2F; left plain it would split the uid into two path
    // segments and name another resource.
    EXPECT_EQ(fake.shared->sent[0].url.path(QUrl::FullyEncoded).toStdString(), "/outputs/usb%2F1");
    EXPECT_EQ(*fake.shared->sent[0].body, R"({"kind":"speakers"})");
    EXPECT_EQ(done, 2);
    EXPECT_EQ(store->sound.output().peek()->name, "Desk DAC");  // revision 7 is older than 9

    // A refused change reads the profile back and reports the refusal.
    OutputProfile listed = headphones("usb/1", "As stored");
    // The replies are used in order: the 409 goes to the change itself and the next one to the
    // read that follows it. Its revision 10 is above 9, so the stored profile is shown.
    fake.shared->replies.push_back(FakeTransport::reply(409, R"({"error":"held for an update"})"));
    fake.shared->replies.push_back(FakeTransport::reply(
        200, R"({"current":"usb/1","outputs":[)" + json::encode(listed) + "]}", {{"Korvel-Revision", "10"}}));
    store->sound.setOutput(OutputRequest::setCorrection(std::nullopt), [&] { ++done; });
    main.runUntilIdle();
    EXPECT_EQ(sentBesideCurves().back(), "GET /outputs");
    // Removing a correction is sent as an explicit null. Leaving the key out would say nothing
    // about the correction, as the kind change above does.
    EXPECT_EQ(*fake.shared->sent[1].body, R"({"correction":null})");
    EXPECT_EQ(done, 3);
    EXPECT_EQ(store->sound.output().peek()->name, "As stored");
    ASSERT_TRUE(store->messages.lastError().peek());
    ASSERT_FALSE(captured.empty());
    EXPECT_EQ(captured.back().properties["action"], "advanced");
}

TEST_F(StoreOutput, TheSearchSendsTheQueryEncodedFirstAndFiftyAsTheLimit) {
    fake.shared->replies.push_back(FakeTransport::reply(200, R"([{"name":"Ear One","source":"Lab","path":"lab/ear-one"}])"));
    std::vector<Headphone> found;
    auto body = [](EQStore* s, std::vector<Headphone>* out) -> Task<void> {
        auto searching = s->headphones.searchHeadphones("Ear One & Co+");
        *out = co_await std::move(searching);
    };
    spawn(main, body(store.get(), &found));
    main.runUntilIdle();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "lab/ear-one");
    // Each escape keeps the query whole: a bare ampersand would end the value of q after "Ear One
    // ", and a bare plus is read as a space by form decoding.
    EXPECT_EQ(fake.shared->sent[0].url.query(QUrl::FullyEncoded).toStdString(), "q=Ear%20One%20%26%20Co%2B&limit=50");
}

// Three ways a question can end: answered yes, its output gone, and the picker closed. The key
// names the output asked about, so an answer must not carry over to another one.
TEST_F(StoreOutput, AnsweringTheQuestionRecordsTheOfferAndAssignsOnlyForTheAskedOutput) {
    store->sound.outputCame(headphones(), std::nullopt);
    asking(correction("c1"));
    EXPECT_EQ(store->headphones.headphoneAskOutput(), "Desk DAC");
    // The uid is unchanged, so the question stays open and only the name in its text falls back to
    // the general wording.
    store->sound.outputCame(headphones("usb-1", std::nullopt), std::nullopt);
    EXPECT_EQ(store->headphones.headphoneAskOutput(), "This output");
    // The profile in the reply carries no correction, so the picks further down still lead to a
    // question on this output.
    fake.shared->replies.push_back(FakeTransport::reply(200, json::encode(headphones())));
    store->headphones.answerHeadphoneAsk(true);
    main.runUntilIdle();
    EXPECT_EQ(store->headphones.headphonePick().peek().state(), HeadphonePick::Case::idle);
    EXPECT_FALSE(store->headphones.headphoneAskOutput());
    EXPECT_TRUE(store->headphones.correctionsOffered().peek().contains("usb-1\nc1"));
    ASSERT_EQ(sentBesideCurves().size(), 1u);
    EXPECT_EQ(sentBesideCurves()[0], R"(POST /outputs/usb-1 {"correction":"c1"})");

    // A question whose output went away closes without a record or a send.
    asking(correction("c2"));
    // The new uid has already closed the question, so the yes that follows finds nothing to
    // answer. Neither the old output nor the new one may get a key from it.
    store->sound.outputCame(headphones("hdmi-2"), std::nullopt);
    store->headphones.answerHeadphoneAsk(true);
    EXPECT_EQ(store->headphones.headphonePick().peek().state(), HeadphonePick::Case::idle);
    EXPECT_FALSE(store->headphones.correctionsOffered().peek().contains("usb-1\nc2"));
    EXPECT_FALSE(store->headphones.correctionsOffered().peek().contains("hdmi-2\nc2"));
    EXPECT_TRUE(sentBesideCurves().empty());

    // Closing the picker closes the question as answered no: recorded, not assigned.
    store->sound.outputCame(headphones(), std::nullopt);
    // The picker has to be open for the later browse(false) to count as a closing.
    store->headphones.browse(true);
    asking(correction("c3"));
    store->headphones.browse(false);
    EXPECT_TRUE(store->headphones.correctionsOffered().peek().contains("usb-1\nc3"));
    EXPECT_TRUE(sentBesideCurves().empty());
    // With the key recorded, the editor page offers that pair no more.
    store->presets.showDraft(correction("c3"));
    // The draft and the output would both allow an offer; only the key "usb-1\nc3", recorded by
    // the closing, prevents it.
    EXPECT_FALSE(store->headphones.correctionOffer());
}

TEST_F(StoreOutput, PickerOpeningsCountOnceEachAndClosingEndsTheDeviceNoticesPicking) {
    store->headphones.browse(true);
    // Opening a picker that is open already is not a new opening, so the count stays at 1.
    store->headphones.browse(true);
    EXPECT_EQ(store->headphones.pickerOpens(), 1);
    // Set by hand, as if the picker had been opened from a notice for usb-1. A mark left behind
    // after closing would make a later pick assign without asking.
    store->notices.deviceNotifier().picking = "usb-1";
    store->headphones.browse(false);
    EXPECT_FALSE(store->notices.deviceNotifier().picking);
    store->headphones.browse(true);
    EXPECT_EQ(store->headphones.pickerOpens(), 2);
    // The opening count doubles as the identity of a picker session: a reply meant for opening 1
    // is stale once opening 2 exists.
    EXPECT_FALSE(store->replyGate().current(ReplyGate::Target::picker(1)));
    EXPECT_TRUE(store->replyGate().current(ReplyGate::Target::picker(2)));
}

// The notifier's `picking` mark decides the path. If it names the current output, the preset is
// assigned at once and recorded; if it is empty, the user is asked. Both paths import first, then
// select and show the preset.
TEST_F(StoreOutput, APickAsksAboutTheOutputOrAssignsAtOnceForTheOutputANoticeCameFrom) {
    const Preset installed = correction("c1");
    store->sound.outputCame(headphones(), std::nullopt);
    for (bool fromNotice : {false, true}) {
        SCOPED_TRACE(fromNotice ? "from the device notice" : "from the picker");
        store->notices.deviceNotifier().picking = fromNotice ? std::optional<std::string>("usb-1") : std::nullopt;
        fake.shared->sent.clear();
        record->calls.clear();
        fake.shared->replies.push_back(FakeTransport::reply(200, presetJSON(installed)));
        if (fromNotice) fake.shared->replies.push_back(FakeTransport::reply(200, json::encode(headphones())));
        EXPECT_EQ(pick(), (std::variant<bool, std::string>(true)));
        EXPECT_EQ(store->presets.selectedID().peek(), "c1");
        ASSERT_TRUE(store->presets.draft().peek());
        EXPECT_EQ(store->presets.draft().peek()->id, "c1");
        // Only the first request is the same in both rounds; what follows it is checked per path
        // below.
        ASSERT_GE(sentBesideCurves().size(), 1u);
        EXPECT_EQ(sentBesideCurves()[0], R"(POST /autoeq/import {"path":"lab/ear-one"})");
        if (fromNotice) {
            EXPECT_EQ(store->headphones.headphonePick().peek().state(), HeadphonePick::Case::idle);
            EXPECT_EQ(sentBesideCurves().back(), R"(POST /outputs/usb-1 {"correction":"c1"})");
            EXPECT_TRUE(store->headphones.correctionsOffered().peek().contains("usb-1\nc1"));
        } else {
            ASSERT_EQ(store->headphones.headphonePick().peek().state(), HeadphonePick::Case::asking);
            // The question keeps the uid it was asked for, which is what later lets it be tied to
            // that output.
            EXPECT_EQ(store->headphones.headphonePick().peek().ask()->output, "usb-1");
            // Installed and selected, but not yet the output's correction.
            ASSERT_EQ(sentBesideCurves().size(), 2u);
            EXPECT_TRUE(sentBesideCurves()[1].starts_with("POST /presets/select")) << sentBesideCurves()[1];
            EXPECT_EQ(record->calls, (std::vector<std::string>{"device.record usb-1"}));
        }
        store->headphones.answerHeadphoneAsk(false);  // the question is turned down
        // Turning the question down recorded "usb-1\nc1". Wiping it lets the notice round prove
        // that its own path writes the key.
        offeredBefore({});
    }
    // An output that already uses a correction of the same headphone is not asked about.
    store->notices.deviceNotifier().picking.reset();
    // A read replaces the whole preset list, so the presets already shown are copied and the older
    // one added to them.
    std::vector<Preset> relisted = store->presets.presets().peek();
    relisted.push_back(correction("older"));
    daemonReads(*store, relisted);
    OutputProfile corrected = headphones();
    // The preset "older" has the same name and description as the c1 being installed but another
    // id, so the match cannot rest on the id.
    corrected.correction = "older";
    store->sound.outputCame(corrected, std::nullopt);
    fake.shared->replies.push_back(FakeTransport::reply(200, presetJSON(installed)));
    // Leaving out the question is not a failure: the preset is installed and the pick still
    // returns true.
    EXPECT_EQ(pick(), (std::variant<bool, std::string>(true)));
    EXPECT_EQ(store->headphones.headphonePick().peek().state(), HeadphonePick::Case::idle);
}

// A "no" can come before there is a preset to ask about. The install goes on, and the refusal is
// recorded when the reply brings the preset's id, under the output that was current when the user
// refused.
TEST_F(StoreOutput, AQuestionTurnedDownDuringTheInstallIsRecordedOnThatOutputAndNeverAsked) {
    store->sound.outputCame(headphones(), std::nullopt);
    std::optional<std::variant<bool, std::string>> result;
    auto body = [](EQStore* s, std::optional<std::variant<bool, std::string>>* out) -> Task<void> {
        auto picking = s->headphones.pickHeadphone(Headphone{"Ear One", "Lab", "lab/ear-one"}, false);
        *out = co_await std::move(picking);
    };
    // No reply is queued, so the import stays parked and the pick stops in its loading state.
    spawn(main, body(store.get(), &result));
    main.runUntilIdle();
    ASSERT_EQ(store->headphones.headphonePick().peek().state(), HeadphonePick::Case::loading);
    // Only the address is kept, as the identity of this load. It must not be followed, since the
    // load may be gone once the state is idle.
    const void* load = store->headphones.headphonePick().peek().load().get();
    EXPECT_TRUE(store->replyGate().current(ReplyGate::Target::pick(load)));
    store->headphones.answerHeadphoneAsk(false);  // "no" while it installs
    EXPECT_EQ(store->headphones.headphonePick().peek().state(), HeadphonePick::Case::idle);
    // The pick's reply target ends with the refusal, though its request is still out.
    EXPECT_FALSE(store->replyGate().current(ReplyGate::Target::pick(load)));
    store->sound.outputCame(headphones("hdmi-2"), std::nullopt);  // the declined output is the one recorded

    answer(200, presetJSON(correction("c1")));
    ASSERT_TRUE(result);
    // False tells the caller that the pick was turned down; it is a result and not an error, so
    // nothing is thrown.
    EXPECT_EQ(*result, (std::variant<bool, std::string>(false)));
    EXPECT_EQ(store->headphones.headphonePick().peek().state(), HeadphonePick::Case::idle);
    EXPECT_EQ(store->headphones.correctionsOffered().peek(), (std::set<std::string>{"usb-1\nc1"}));
    // Installed and selected; nothing assigned to an output.
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_TRUE(sent()[1].starts_with("POST /presets/select")) << sent()[1];
}

TEST_F(StoreOutput, AFailedInstallIsRecordedOnceGoesBackToIdleAndReachesTheCaller) {
    store->sound.outputCame(headphones(), std::nullopt);
    fake.shared->replies.push_back(FakeTransport::reply(502, R"({"error":"the index can't be reached"})"));
    // The failure has to come out of the awaited task, where the helper turns it into text.
    auto outcome = pick();
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_EQ(store->headphones.headphonePick().peek().state(), HeadphonePick::Case::idle);
    // Exactly one event: the pick reports the failure itself, and passing it on to the caller must
    // not add a second.
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0], (AnalyticsEvent{"import_failed", {{"source", "autoeq"}, {"reason", "korveld"}, {"status", 502}}}));
    EXPECT_TRUE(store->presets.presets().peek().empty());
}

TEST_F(StoreOutput, OpeningThePanelWithdrawsAClippingNoticeAndClosingItAnswersAnOpenQuestion) {
    store->sound.outputCame(headphones(), std::nullopt);
    record->calls.clear();
    store->windows.setPanelOpen(true);
    EXPECT_EQ(record->calls, (std::vector<std::string>{"clipping.clear", "clipping.acted"}));

    // This preset has no description. That rules out an offer on the editor page, but the question
    // after a pick does not depend on it.
    Preset fitted{.id = "c1", .name = "Ear One"};
    asking(fitted);
    // Closing the panel answers no, as closing the picker does: the key is written and no output
    // change is sent.
    store->windows.setPanelOpen(false);
    EXPECT_EQ(store->headphones.headphonePick().peek().state(), HeadphonePick::Case::idle);
    // Counted as answered without assigning: the editor page offers it no more.
    EXPECT_TRUE(store->headphones.correctionsOffered().peek().contains("usb-1\nc1"));
    EXPECT_TRUE(sentBesideCurves().empty());
}

// Two conditions guard the switch: the volume must not be the software one, and no earlier switch
// may still be out. Both end in silence, so the tests count requests.
TEST_F(StoreOutput, KeepFullVolumeSendsOneSwitchAtATimeAndOnlyWhereItIsAvailable) {
    OutputProfile dac = headphones("usb-1");
    dac.gainMoving = false;
    store->sound.outputCame(dac, std::nullopt);
    Volume own{.software = true, .settable = true, .device = "usb-1"};
    store->volumes.pushed(own);
    store->sound.setGainMoving(true);  // the software volume: not available
    main.runUntilIdle();
    EXPECT_TRUE(sentBesideCurves().empty());

    // The profile is the same as before; this one field of the volume makes the switch available.
    own.software = false;
    store->volumes.pushed(own);
    store->sound.setGainMoving(true);
    store->sound.setGainMoving(true);  // a second click while the first is sent is ignored
    main.runUntilIdle();
    ASSERT_EQ(sentBesideCurves(), std::vector<std::string>{R"(POST /outputs/usb-1 {"gain_moving":true})"});
    OutputProfile on = dac;
    on.gainMoving = true;
    answer(200, json::encode(on));
    // The shown flag comes from the daemon's reply, which also ends the send and allows the next
    // switch.
    EXPECT_EQ(store->sound.output().peek()->gainMoving, true);
    // Left unanswered on purpose; its late reply is the one delivered at the end.
    store->sound.setGainMoving(false);
    main.runUntilIdle();
    EXPECT_EQ(sentBesideCurves().size(), 2u);

    // A reply of an earlier connection leaves the flag to the newer send that owns it.
    store->replyGate().connection += 1;
    // Gives up the send that is still out. Without this the next switch would be ignored as a
    // second click.
    store->sound.reconnected();  // what a reconnection does to the sound's sends
    store->sound.setGainMoving(false);
    main.runUntilIdle();
    EXPECT_EQ(sentBesideCurves().size(), 3u);
    // The old connection's reply (the one before the newest parked request).
    answer(200, json::encode(dac), fake.shared->parked.size() - 2);
    // The newer request is still unanswered, so the flag has to stay true. If the old reply
    // cleared it, another switch could go out beside the one in flight.
    EXPECT_TRUE(store->sound.gainMovingSending());
}
