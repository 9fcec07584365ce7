// How the store follows the daemon between full reads: the sync snapshot and its
// hand-over to the iCloud keys, pushed preset lists and phone usage events, and the
// re-reads that the resync loop coalesces and retries; with a scripted transport and
// virtual time.
#include <gtest/gtest.h>

#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/state_merge.h"
#include "app/store/main_work.h"
#include "tests/app/fake_transport.h"
#include "tests/app/read_engine_gain.h"
#include "tests/app/scripted_store.h"
#include "tests/app/daemon_says.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using Json = korvel::json::Value;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::daemonReads;

namespace {

// Feeds the store daemon events and scripted replies, and checks what it shows, what it asks for
// again and what it leaves alone. Events enter through stateMerge.follow with a revision, while
// full reads and re-reads go through the connection loop; both end in the same presets, draft and
// sync state, so many cases turn on which of the two came first. Requests wait in a shared parked
// list until a test answers them, and time moves only when the test advances it. Order therefore
// matters throughout: work has to run until idle before its requests can be answered.
constexpr const char* kEpoch = "0123456789abcdef0123456789abcdef";
// Lowercase matters here: the refusal table below has an uppercase operation turned down.
constexpr const char* kOperation = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A null value goes with available = false for the fields that may be missing, such as
// limiter.enabled. The two advanced fields are refused in that form.
Json setting(Json value, bool available = true) {
    return {{"value", std::move(value)}, {"available", available}, {"revision", 3}, {"operation", nullptr}};
}

// A sync state document as the daemon writes it.
Json syncDocument() {
    // The three scopes and five settings must all be present, even when empty, so every case below
    // can break the document with one change. Revision 12 is the mark later tests work around: 11
    // is already covered by it and 13 is news.
    return {{"epoch", kEpoch},
            {"revision", 12},
            {"absence_revision", 4},
            {"assignments_available", true},
            {"assignments",
             {{"track", {{"isrc_us1", {{"preset", "warm"}, {"revision", 9}, {"operation", kOperation}}}}},
              {"album", Json::object()},
              {"artist", Json::object()}}},
            {"settings",
             {{"advanced.matched", setting(true)},
              {"advanced.level_match", setting(false)},
              {"crossfeed.level", setting("light")},
              {"limiter.enabled", setting(nullptr, false)},
              {"linear_phase.enabled", setting(true)}}}};
}

// Two presets with the same id differ only in the gain of their one band, so comparing them tells
// which version the store shows.
Preset followedPreset(std::string id, double gain = 0) {
    Preset p;
    p.id = std::move(id);
    p.name = "Preset " + p.id;
    Band b;
    b.frequency = 1000;
    b.gain = gain;
    b.bandwidth = 1;
    p.bands = {b};
    return p;
}

struct StoreFollowing : korvel::app::testing::ScriptedStore {
    std::vector<std::string> logged;
    // Not attached in SetUp: a test that needs the sync calls attach itself, and until then
    // snapshots have no keys to go to.
    std::shared_ptr<SyncCoordinator> keys = std::make_shared<SyncCoordinator>();
    std::vector<std::pair<std::string, bool>> observed;  // epoch and whether initial

    void SetUp() override {
        ScriptedStore::SetUp();
        store->outside.log = [this](const std::string& line) { logged.push_back(line); };
        keys->keys = std::make_shared<SyncKeyApplier>();
        // Records each hand-over to the keys, so an empty list proves that a snapshot is still
        // being held back.
        keys->keys->observed = [this](const SyncSnapshot& s, bool initial) { observed.emplace_back(s.epoch, initial); };
    }
    std::size_t sentCount(const std::string& line) const {
        const auto all = sent();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
    // A store of its own on the fixture's transport, with nothing sent or waiting.
    std::unique_ptr<EQStore> fresh() {
        // The transport's lists are shared by the stores of a test. Both are cleared together
        // because serve() works out positions from their two sizes; requests left over from an
        // earlier store are dropped unanswered.
        fake.shared->sent.clear();
        fake.shared->parked.clear();
        ZovClient client;
        client.transport = fake.transport();
        auto made = std::make_unique<EQStore>(client, main);
        made->outside.log = [](const std::string&) {};
        return made;
    }
    // Answers every request as it comes, by its path, until none waits.
    void serve(const std::function<std::pair<int, std::string>(const std::string&)>& reply) {
        // Spawned work sends nothing until it has run, so without this the loop could find nothing
        // waiting and return at once.
        main.runUntilIdle();
        while (!fake.shared->parked.empty()) {
            // Requests are answered oldest first, so the waiting ones are the tail of the sent
            // ones. With 5 sent and 2 waiting, the next to answer is at index 3.
            const auto& request = fake.shared->sent.at(fake.shared->sent.size() - fake.shared->parked.size());
            auto [status, body] = reply(request.url.path().toStdString());
            answer(status, body);
        }
    }
    // The least a full read needs: a state and an empty list. Everything else gets a 404, which
    // the read has to get past.
    static std::pair<int, std::string> daemon(const std::string& path) {
        if (path == "/state") return {200, R"({"enabled":true,"selected":"a"})"};
        if (path == "/presets") return {200, "[]"};
        return {404, R"({"error":"no route"})"};
    }
};

}  // namespace

TEST(SyncSnapshots, AreReadStrictlyAndRefusedWholeWithTheReason) {
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* refusal;  // "" reads; "*" any reader's error
    } cases[] = {
        {"as written", [](Json&) {}, ""},
        {"the all-zero epoch", [](Json& d) { d["epoch"] = std::string(32, '0'); }, ""},
        {"an unavailable setting without a value", [](Json& d) { d["settings"]["linear_phase.enabled"] = setting(nullptr, false); }, ""},
        {"the largest revision", [](Json& d) { d["revision"] = 9007199254740991LL; }, ""},
        {"a short epoch", [](Json& d) { d["epoch"] = std::string(31, 'a'); }, "epoch is not 32 lowercase hex digits"},
        {"an uppercase epoch", [](Json& d) { d["epoch"] = "0123456789ABCDEF0123456789abcdef"; }, "epoch is not 32 lowercase hex digits"},
        {"a revision past 2^53 - 1", [](Json& d) { d["revision"] = 9007199254740992LL; }, "revision 9007199254740992 is out of range"},
        {"a negative absence revision", [](Json& d) { d["absence_revision"] = -1; }, "absenceRevision -1 is out of range"},
        {"an extra member", [](Json& d) { d["extra_member"] = 1; }, R"(unexpected ["extraMember"])"},
        {"two scopes", [](Json& d) { d["assignments"].erase("artist"); }, R"(assignments has scopes ["album", "track"])"},
        {"an empty key", [](Json& d) { d["assignments"]["album"][""] = d["assignments"]["track"]["isrc_us1"]; }, "empty key"},
        {"four fields", [](Json& d) { d["settings"].erase("linear_phase.enabled"); },
         R"(settings has fields ["advanced.level_match", "advanced.matched", "crossfeed.level", "limiter.enabled"])"},
        {"a switch for the level", [](Json& d) { d["settings"]["crossfeed.level"] = setting(true); }, "crossfeed.level has the wrong type"},
        {"a level for a switch", [](Json& d) { d["settings"]["limiter.enabled"] = setting("light"); }, "limiter.enabled has the wrong type"},
        {"an always-available field unset", [](Json& d) { d["settings"]["advanced.matched"] = setting(nullptr); },
         "advanced.matched is always available and set"},
        {"an always-available field unavailable", [](Json& d) { d["settings"]["advanced.level_match"] = setting(true, false); },
         "advanced.level_match is always available and set"},
        {"an uppercase all-ones operation", [](Json& d) { d["assignments"]["track"]["isrc_us1"]["operation"] = "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"; },
         "operation FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF isn't a SyncOperation"},
        {"an entry without its operation", [](Json& d) { d["assignments"]["track"]["isrc_us1"].erase("operation"); }, "*"},
        {"a number for a switch", [](Json& d) { d["settings"]["limiter.enabled"] = setting(1); }, "*"},
        {"not JSON", [](Json& d) { d = "{"; }, "*"},
    };
    // Each case starts from a new valid document, so a refusal can only come from its one change.
    // The bounds are tested on both sides: 9007199254740991 (2^53 - 1) reads and the next number
    // is refused.
    for (const auto& c : cases) {
        Json doc = syncDocument();
        c.change(doc);
        // A document replaced by a string is passed as raw text. Written as JSON, "{" would become
        // a quoted string, which is valid JSON and not the broken input wanted.
        const std::string text = doc.is_string() ? doc.get<std::string>() : korvel::json::write(doc);
        if (std::string(c.refusal).empty()) {
            SyncSnapshot s;
            ASSERT_NO_THROW(s = SyncSnapshot::decode(text)) << c.what;
            continue;
        }
        // A document that parses but breaks a rule gives SyncInvalid with an exact reason; one
        // that can't be decoded into the types gives CodingError. So "light" for limiter.enabled
        // is the first kind, while the number 1, neither a switch nor a level, is the second.
        try {
            SyncSnapshot::decode(text);
            ADD_FAILURE() << c.what << ": read";
        } catch (const SyncInvalid& e) {
            EXPECT_EQ(std::string(e.what()), c.refusal) << c.what;
        } catch (const json::CodingError&) {
            EXPECT_EQ(std::string(c.refusal), "*") << c.what;
        }
    }
    // Map keys pass as they are; the levels and switches as the daemon wrote them.
    const SyncSnapshot s = SyncSnapshot::decode(korvel::json::write(syncDocument()));
    EXPECT_EQ(s.epoch, kEpoch);
    EXPECT_EQ(s.absenceRevision, 4);
    // Member names are converted on reading, which is why extra_member is reported as extraMember.
    // Map keys must not be: a converted isrc_us1 would no longer match its track, and at() would
    // throw here.
    EXPECT_EQ(s.assignments.at("track").at("isrc_us1").preset, "warm");
    EXPECT_EQ(s.assignments.at("track").at("isrc_us1").token.operation, kOperation);
    EXPECT_EQ(s.settings.at("crossfeed.level").value, SyncValue(std::string("light")));
    EXPECT_EQ(s.settings.at("advanced.matched").value, SyncValue(true));
    // A null stays an empty value rather than turning into false, so an unavailable limiter isn't
    // mistaken for one switched off.
    EXPECT_FALSE(s.settings.at("limiter.enabled").value);
}

TEST_F(StoreFollowing, SyncSnapshotsReachTheKeysFirstAsAnAdoptionAndAnUnreadableOneStopsThemUntilTheNextRead) {
    store->attach(keys);  // a first adoption waits for the next snapshot
    // An assignment send in flight holds the adoption back until it ends.
    daemonReads(*store, {Preset{.id = "warm"}});
    store->context.adopt(ContextEQSettings{}, std::nullopt);
    // This assignment is what puts a request in flight; nothing answers it until after the
    // snapshot has arrived.
    store->context.assign(ContextScope::track, "t1", std::string("warm"));
    main.runUntilIdle();
    ASSERT_FALSE(fake.shared->parked.empty());
    ASSERT_TRUE(sent().back().starts_with("POST /plugins/context-eq")) << sent().back();
    // The body sent is kept to serve as the reply, so the daemon appears to have stored exactly
    // these rules and the pending assignment can settle.
    const std::string rules = *fake.shared->sent.back().body;
    // The assignment was sent last, so it is the last one waiting; other requests may stand before
    // it. The position is taken now, before the snapshot can add more.
    const std::size_t sending = fake.shared->parked.size() - 1;
    const std::string first = korvel::json::write(syncDocument());
    // The snapshot is stored at once, but the keys don't hear of it while the assignment is out:
    // adopting is set and observed stays empty.
    store->stateMerge.follow("sync", first, 12);
    EXPECT_TRUE(store->syncs.syncSnapshot());
    EXPECT_TRUE(store->syncs.syncAdopting());
    EXPECT_TRUE(observed.empty());
    // Answered at a revision the snapshot already holds: nothing needs reading again.
    auto done = fake.shared->parked.at(sending);
    // The completion was copied out first, because erasing destroys the element it came from.
    fake.shared->parked.erase(fake.shared->parked.begin() + static_cast<std::ptrdiff_t>(sending));
    done.resolve(FakeTransport::reply(200, rules, {{"Korvel-Revision", "11"}}));
    main.runUntilIdle();
    main.advance(20ms);
    main.runUntilIdle();
    ASSERT_EQ(observed, (std::vector<std::pair<std::string, bool>>{{kEpoch, true}}));
    EXPECT_EQ(keys->keys->adopted, kEpoch);
    EXPECT_FALSE(store->syncs.syncInitial());
    EXPECT_FALSE(store->syncs.syncAdopting());
    EXPECT_FALSE(store->context.contextAssignments().peek().hasPending());
    const auto all = sent();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& line) { return line.starts_with("POST /plugins/context-eq"); }), 1)
        << "nothing more is sent from here";

    // Only the first snapshot after attaching is an adoption. This one reaches the keys straight
    // away and with initial false.
    Json next = syncDocument();
    next["revision"] = 13;
    store->stateMerge.follow("sync", korvel::json::write(next), 13);
    ASSERT_EQ(observed.size(), 2u);
    EXPECT_FALSE(observed[1].second);
    EXPECT_EQ(store->syncs.syncSnapshot()->revision, 13);

    // Unreadable: said once, the keys drop what they adopted, and readable ones that
    // follow on this connection are passed over. It never counts as an unreadable event.
    Json wrong = syncDocument();
    // Three events follow: one that breaks a rule, one that isn't JSON and one that is valid. The
    // first stops the sync, so the other two add neither a log line nor a hand-over.
    wrong["epoch"] = "not an epoch";
    EXPECT_NO_THROW(store->stateMerge.follow("sync", korvel::json::write(wrong), 14));
    EXPECT_NO_THROW(store->stateMerge.follow("sync", "{", 15));
    EXPECT_NO_THROW(store->stateMerge.follow("sync", first, 16));
    EXPECT_EQ(logged, std::vector<std::string>{"korvel: zov's sync snapshot isn't valid; synced settings and "
                                               "assignments wait for the next connection"});
    EXPECT_FALSE(keys->keys->adopted);
    EXPECT_TRUE(store->syncs.syncInvalid());
    EXPECT_EQ(observed.size(), 2u);
    // The last good snapshot stays readable at revision 13 although the sync has stopped; the
    // events at 14 to 16 leave no trace in it.
    EXPECT_EQ(store->syncs.syncSnapshot()->revision, 13);

    // The next full read starts the sync afresh: the following snapshot is an adoption.
    ScopedJob reading(spawn(main, store->connectionLoop.refresh()));
    serve(daemon);
    // The full read clears both the snapshot and the invalid mark, and sets initial again. It
    // brings no snapshot itself, so the adoption waits for the next sync event.
    EXPECT_FALSE(store->syncs.syncSnapshot());
    EXPECT_FALSE(store->syncs.syncInvalid());
    EXPECT_TRUE(store->syncs.syncInitial());
    store->stateMerge.follow("sync", first, 20);
    ASSERT_EQ(observed.size(), 3u);
    EXPECT_TRUE(observed[2].second);
}

TEST_F(StoreFollowing, APushedListMovesTheDraftOnlyWhenNothingIsEditedOrAlreadyShown) {
    struct Case {
        const char* what;
        bool dirty;
        // The revision the last save's reply already showed, or -1 for none. A pushed list at 8
        // against a saved 8 has nothing new for the draft, while 8 against 7 has. A list without a
        // revision can't be compared and is followed even when the saved one is 9.
        std::int64_t savedRevision;
        std::optional<std::int64_t> revision;
        bool drafted;  // the draft becomes the pushed preset
        bool held;     // it waits in `heldPreset`
    } cases[] = {
        {"nothing edited", false, -1, 8, true, false},
        {"without a revision", false, 9, std::nullopt, true, false},
        {"an unsaved edit", true, -1, 8, false, true},
        {"already shown by the save's reply", false, 8, 8, false, false},
        {"newer than the save's reply", false, 7, 8, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EQStore s(ZovClient(), main);
        daemonReads(s, {followedPreset("a"), followedPreset("b")});
        s.stateMerge.select("a");
        s.presets.showDraft(followedPreset("a"));
        s.editing.selectBand(0);
        // Only the flag differs: the draft still equals the listed preset. It is the flag, not a
        // difference in content, that makes the pushed preset wait.
        s.presets.setUnsaved(c.dirty);
        s.stateMerge.savedRevision = c.savedRevision;
        const Preset pushed = followedPreset("a", 4);
        s.stateMerge.follow("presets", "[" + json::encode(pushed) + "," + json::encode(followedPreset("b")) + "]", c.revision);
        // The list follows the event in every case; only the draft may be held back.
        EXPECT_EQ(s.presets.presets().peek()[0], pushed);
        EXPECT_EQ(s.presets.draft().peek() == pushed, c.drafted);
        EXPECT_EQ(s.stateMerge.following().heldPreset().has_value(), c.held);
        if (c.held) {
            // The held preset keeps the revision of the event that brought it, not just its
            // content.
            EXPECT_EQ(s.stateMerge.following().heldPreset()->revision, c.revision);
        }
        // Following the daemon's change of the bands keeps what the user had.
        EXPECT_EQ(s.stateMerge.following().followCount().peek(), c.drafted ? 1 : 0);
        if (c.drafted) {
            // What the draft was before the change is kept next to the count; a draft that didn't
            // move leaves the count at 0.
            EXPECT_EQ(s.stateMerge.following().followedFrom().peek(), followedPreset("a"));
        }
        EXPECT_EQ(s.editing.selectedBand().peek(), std::optional<int>(0));  // the band is still there
    }
}

// Each save of the draft (a drag step is one) comes back as the whole list, mostly before
// the save's own answer: that list is held until the answer and, when it is the answered
// write's, made from the list before it rather than read again; a list that comes after
// its save's answer is made from the answer too. Every other list is read as it came, and
// the store shows korveld's list either way.
TEST_F(StoreFollowing, TheListOfTheSaveInFlightIsMadeFromItsAnswerAndEveryOtherListIsRead) {
    // The letter is the preset's id and the digit its gain in dB, so a4 is preset "a" after an
    // edit from 0 to 4.
    const Preset a0 = followedPreset("a"), b0 = followedPreset("b"), a4 = followedPreset("a", 4);
    const Preset b2 = followedPreset("b", 2), c3 = followedPreset("c", 3);
    auto text = [](const std::vector<Preset>& list) { return json::encode(list); };
    struct Case {
        const char* what;
        std::optional<std::string> saving;  // the preset whose save is in flight
        // Against the list at 10, only 11 can be the direct result of one save. 12 means that a
        // list in between wasn't seen, so it can't be built from the answer and has to be read.
        std::int64_t revision;              // of the list event after the one at 10
        bool otherFirst;                    // another client's list (revision 12) before the answer
        std::optional<Preset> stored;       // the answer (none: the save failed)
        // Compared with the event's revision: 11 and 11 are the same write, while an answer at 12
        // makes the list at 11 somebody else's.
        std::optional<std::int64_t> answered;
        int reads;                          // lists read
        std::vector<Preset> shown;          // korveld's list at the end
        bool answerFirst = false;           // the answer comes before the list event
    } cases[] = {
        {"the save's own list", "a", 11, false, a4, 11, 0, {a4, b0}},
        {"another write's list while the save is in flight", "a", 11, false, a4, 12, 1, {a4, b0}},
        {"a save that failed", "a", 11, false, std::nullopt, std::nullopt, 1, {a4, b0}},
        {"a list more than one revision on", "a", 12, false, a4, 12, 1, {a4, b0}},
        {"a save of a preset not listed", "c", 11, false, c3, 11, 1, {a4, b0}},
        {"no save in flight", std::nullopt, 11, false, std::nullopt, std::nullopt, 1, {a4, b0}},
        {"another list before the answer", "a", 11, true, a4, 11, 2, {a4, b2}},
        {"the save's own list after its answer", "a", 11, false, a4, 11, 0, {a4, b0}, true},
        {"another write's list after the save's answer", "a", 11, false, a4, 12, 1, {a4, b0}, true},
        {"a list after a failed save's answer", "a", 11, false, std::nullopt, std::nullopt, 1, {a4, b0}, true},
        {"a list after the answer of a save not listed", "c", 11, false, c3, 11, 1, {a4, b0}, true},
        {"a list more than one revision past the list before", "a", 12, false, a4, 12, 1, {a4, b0}, true},
        {"the answered save's list after another write's", "b", 11, true, b2, 12, 1, {a4, b2}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto made = fresh();
        EQStore& s = *made;
        s.stateMerge.follow("presets", text({a0, b0}), 10);
        if (c.saving) startSave(s, followedPreset(*c.saving));
        // The counter is shared by the whole process and only grows, so the test compares
        // differences. It is taken after the base list has been read, which would otherwise count
        // as one.
        const std::int64_t before = MainWork::counts.presets;
        // With no save in flight there is no request to answer, so an empty answer is reported
        // directly; it must not disturb a list already read.
        auto answer = [&] {
            if (c.saving)
                answerSave(c.stored, c.answered);
            else
                s.stateMerge.saveAnswered(c.stored, c.answered);
        };
        if (c.answerFirst) answer();
        // In the first case this list is held with nothing decoded. The answer a4 at 11 then
        // replaces a0 in the list from 10, which gives {a4, b0} with 0 reads.
        s.stateMerge.follow("presets", text({a4, b0}), c.revision);
        // A second list forces the first one out of waiting. Before the answer both are read, 2 in
        // all. In the last case the answer b2 at 12 is already known, so the list at 11 is read
        // and this one is made from the answer: 1 read.
        if (c.otherFirst) s.stateMerge.follow("presets", text({a4, b2}), 12);
        if (!c.answerFirst) answer();
        EXPECT_EQ(MainWork::counts.presets - before, c.reads);
        EXPECT_EQ(s.presets.presets().peek(), c.shown);
        // The revision recorded is the list event's, not the answer's: an answer at 12 beside a
        // list at 11 leaves 11, so the list still to come at 12 isn't taken for an old one.
        EXPECT_EQ(s.stateMerge.listRevision, c.otherFirst ? 12 : c.revision);
    }
}

TEST_F(StoreFollowing, AListHeldForTheSaveInFlightIsTakenUpBeforeANewConnectionsRead) {
    const std::vector<Preset> listed{followedPreset("a")}, saved{followedPreset("a", 4)};
    store->stateMerge.follow("presets", json::encode(listed), 10);
    startSave(*store, listed[0]);
    // One revision after the list at 10 and with a save out, so it may be that save's own list and
    // is held unread.
    store->stateMerge.follow("presets", json::encode(saved), 11);
    EXPECT_EQ(store->presets.presets().peek(), listed);  // held for the answer
    // The connection ends before the answer: the held list is taken up as it came, before
    // the new connection's read, and nothing is made of it when the answer comes.
    ScopedJob reading(spawn(main, store->connectionLoop.refresh()));
    // The new connection's requests are out but unanswered, so the list checked next can only be
    // the held one.
    main.runUntilIdle();
    EXPECT_EQ(store->presets.presets().peek(), saved);
    const std::int64_t reads = MainWork::counts.presets;
    // The answer comes after the held list was taken up. It finds nothing waiting, so it neither
    // reads nor rebuilds a list.
    answerSave(saved[0], 11);
    EXPECT_EQ(MainWork::counts.presets, reads);
    EXPECT_EQ(store->presets.presets().peek(), saved);
    serve(daemon);
    EXPECT_TRUE(store->presets.presets().peek().empty());  // the new connection's list
}

TEST_F(StoreFollowing, DecodedStateAndPresetsEventsAreCountedAsMainThreadWork) {
    // A copy of the running totals, since earlier tests in the same process have added to them.
    const MainWork::Counts before = MainWork::counts;
    EQState state;
    state.selected = "a";
    store->stateMerge.follow("state", json::encode(state), 3);
    store->stateMerge.follow("presets", "[" + json::encode(followedPreset("a")) + "]", 4);
    // The same list again at a newer revision counts again: the count is of lists decoded, not of
    // changes shown.
    store->stateMerge.follow("presets", "[" + json::encode(followedPreset("a")) + "]", 5);
    // Unreadable state and presets events throw to the caller and are not counted, so the totals
    // below stay at 1 and 2. An unreadable sync snapshot, by contrast, is handled inside.
    EXPECT_THROW(store->stateMerge.follow("state", "{", 6), std::exception);
    EXPECT_THROW(store->stateMerge.follow("presets", "{}", 7), std::exception);
    store->stateMerge.follow("volume", json::encode(Volume{.db = -10}), 8);
    EXPECT_EQ(MainWork::counts.states - before.states, 1);
    EXPECT_EQ(MainWork::counts.presets - before.presets, 2);
    EXPECT_EQ(MainWork::counts.edits, before.edits);
    EXPECT_EQ(MainWork::counts.saves, before.saves);
}

TEST_F(StoreFollowing, OnlyPhoneUsageEventsAreRecorded) {
    // One input for each way to fail: another event's name, properties that aren't an object,
    // properties left out, a document that isn't an object, and text that isn't JSON.
    const char* ignored[] = {
        R"({"event":"preset_selected","properties":{}})",
        R"({"event":"phone_opened","properties":[]})",
        R"({"event":"phone_opened"})",
        R"(["phone_opened"])",
        "not json",
    };
    // None may throw: a bad usage event is dropped quietly, unlike a bad state or preset list.
    for (const char* data : ignored) EXPECT_NO_THROW(store->stateMerge.follow("analytics", data, std::nullopt)) << data;
    EXPECT_TRUE(captured.empty());
    store->stateMerge.follow("analytics", R"({"event":"phone_opened","properties":{"remote":"lan","count":2}})", std::nullopt);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].name, "phone_opened");
    EXPECT_EQ(captured[0].properties, (nlohmann::json{{"remote", "lan"}, {"count", 2}}));
}

TEST_F(StoreFollowing, RequestsDuringAReReadMakeOneMorePass) {
    store->connectionLoop.resync();
    main.runUntilIdle();
    // The first pass has to be out before more are asked for; otherwise the requests below would
    // merge into it and no second pass would follow.
    ASSERT_EQ(sentCount("GET /state"), 1u);
    for (int i = 0; i < 3; ++i) store->connectionLoop.resync();
    // The count is 3 and not 4: the pass under way has already taken the first request. What is
    // left over when it ends leads to a single further pass, whatever the number.
    EXPECT_EQ(store->connectionLoop.resyncAsked, 3);
    serve(daemon);
    EXPECT_EQ(sentCount("GET /state"), 2u);
    EXPECT_FALSE(store->connectionLoop.resyncing.peek());
    EXPECT_EQ(store->connectionLoop.readsShown, 2);
}

TEST_F(StoreFollowing, APresetChosenWhileAReadIsOutStaysChosenWhenTheReadAnswersWithTheOldOne) {
    // The daemon answers the read before the choice reaches it; the choice's own event
    // comes later. Neither the first read of a connection nor a re-read takes it back.
    struct Case {
        const char* what;
        bool connecting;
    } cases[] = {{"the read of a new connection", true}, {"a re-read", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto made = fresh();
        EQStore& s = *made;
        // The list must hold both presets beforehand, so that "b" can be chosen without waiting
        // for the read.
        daemonReads(s, {followedPreset("a"), followedPreset("b")});
        s.stateMerge.select("a");
        s.presets.showDraft(followedPreset("a"));
        if (c.connecting)
            spawn(main, s.connectionLoop.refresh());
        else
            s.connectionLoop.resync();
        main.runUntilIdle();
        // The case only means something if the read left before the choice was made.
        ASSERT_FALSE(fake.shared->parked.empty());  // the read is out
        s.presets.choose("b");
        main.runUntilIdle();
        const std::string list = "[" + json::encode(followedPreset("a")) + "," + json::encode(followedPreset("b")) + "]";
        // The state and list answer as the daemon stood before the choice, still with "a". Any
        // other path gets an empty success, so the request that carries the choice doesn't fail.
        serve([&](const std::string& path) -> std::pair<int, std::string> {
            if (path == "/state") return {200, R"({"enabled":true,"selected":"a"})"};
            if (path == "/presets") return {200, list};
            return {200, "{}"};
        });
        EXPECT_EQ(s.presets.selectedID().peek(), "b");
        ASSERT_TRUE(s.presets.draft().peek());
        // The draft has to stay along with the selection, or the editor would show one preset
        // while another is selected.
        EXPECT_EQ(s.presets.draft().peek()->id, "b");
        // The choice's event confirms it.
        s.stateMerge.follow("state", R"({"enabled":true,"selected":"b"})", 40);
        EXPECT_EQ(s.presets.selectedID().peek(), "b");
        // A later read follows the daemon again.
        s.connectionLoop.resync();
        // The event has confirmed the choice, so it no longer overrides what is read: when the
        // daemon says "a" now, the store goes back to "a".
        serve([&](const std::string& path) -> std::pair<int, std::string> {
            if (path == "/state") return {200, R"({"enabled":true,"selected":"a"})"};
            if (path == "/presets") return {200, list};
            return {404, R"({"error":"no route"})"};
        });
        EXPECT_EQ(s.presets.selectedID().peek(), "a");
    }
}

TEST_F(StoreFollowing, AFailedReReadIsRetriedEachSecondOnlyWhileAReadIsOwedAndSaidOnce) {
    // Nothing owed: one failed pass, said once, and the loop ends.
    store->connectionLoop.resync();
    serve([](const std::string&) { return std::pair<int, std::string>{500, R"({"error":"busy"})"}; });
    // Five seconds are room for five retries at one a second; the count staying at 1 shows that
    // the loop has ended and isn't merely pausing.
    main.advance(5s);
    main.runUntilIdle();
    EXPECT_EQ(sentCount("GET /state"), 1u);
    EXPECT_FALSE(store->connectionLoop.resyncing.peek());
    ASSERT_EQ(logged.size(), 1u);
    // rfind from position 0 finds the text only at the start of the line, so this checks the
    // prefix and leaves the error's wording free.
    EXPECT_EQ(logged[0].rfind("korvel: couldn't read zov's state again: ", 0), 0u) << logged[0];

    // A full read under way when the pass began: retried each second, said once more
    // (a new run of failures), until a pass succeeds.
    logged.clear();
    // This full read is left unanswered on purpose for the rest of the test: while it is out a
    // read is owed, and that keeps the re-read trying.
    ScopedJob full(spawn(main, store->connectionLoop.refresh()));
    main.runUntilIdle();  // its GET /state waits, unanswered
    store->connectionLoop.resync();
    main.runUntilIdle();
    for (int failures = 0; failures < 3; ++failures) {
        ASSERT_EQ(fake.shared->parked.size(), 2u);
        // Index 0 is the waiting full read and index 1 the re-read. Answering the first by mistake
        // would end the condition under test.
        answer(500, R"({"error":"busy"})", 1);
        // One second brings exactly one new request, which the next round's check for two waiting
        // relies on.
        main.advance(1s);
        main.runUntilIdle();
    }
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_TRUE(store->connectionLoop.resyncing.peek());
    const auto [status, body] = daemon("/state");
    // The state succeeds this time, so the pass goes on to ask for the list instead of pausing
    // again.
    answer(status, body, 1);
    ASSERT_EQ(fake.shared->parked.size(), 2u);  // the re-read's list; the full read still waits
    answer(200, "[]", 1);
    while (fake.shared->parked.size() > 1) answer(404, R"({"error":"no route"})", 1);
    // The loop ends on its own success, although the full read at index 0 has still had no answer.
    EXPECT_FALSE(store->connectionLoop.resyncing.peek());
    // Counted over the whole run: three failures gave one line, and the pass that succeeded added
    // none.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& line) { return line.find("state again") != std::string::npos; }),
              1);
}

TEST(StoreLoop, TheDaemonsAbsenceIsReportedOnceAfterTenSecondsAndItsFirstAnswerOnce) {
    VirtualExecutor main;
    // Captured by reference in the transport, so setting it later changes how the very next
    // request ends.
    bool up = false;
    ZovClient client;
    client.transport = [&up](HttpRequest request) {
        return Async<HttpExchange>([&up, request](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
            const std::string path = request.url.path().toStdString();
            if (!up)
                done.fail(std::make_exception_ptr(ConnectionRefused("Connection refused")));
            else if (path == "/state")
                done.resolve(FakeTransport::reply(200, R"({"enabled":true,"selected":"a"})"));
            else if (path == "/presets")
                done.resolve(FakeTransport::reply(200, "[]"));
            else
                done.resolve(FakeTransport::reply(404, R"({"error":"no route"})"));
            // Every request has been settled by this point, so there is nothing for an abort to
            // stop.
            return {};
        });
    };
    // An event stream that stays open and quiet.
    client.eventLines = [](const QUrl&, std::shared_ptr<LineFeed>) -> std::function<void()> { return [] {}; };
    EQStore store(client, main);
    store.outside.log = [](const std::string&) {};
    std::vector<AnalyticsEvent> captured;
    // Set before the loop starts, so that an event from its first attempt would be caught too.
    store.outside.analytics->capture = [&](const AnalyticsEvent& e) { captured.push_back(e); };
    ScopedJob loop(spawn(main, store.connectionLoop.run()));
    // The connection shows as unreachable from the first second, while the report waits for ten.
    // Running to 15 also shows that it isn't repeated.
    for (int second = 0; second < 15; ++second) {
        main.runUntilIdle();
        EXPECT_EQ(store.connectionLoop.connection().peek().state, EQStore::Connection::State::unreachable);
        main.advance(1s);
    }
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0], (AnalyticsEvent{"engine_unreachable", {{"error_code", -1004}}}));
    EXPECT_EQ(store.connectionLoop.connection().peek().failure, "Connection refused");

    up = true;
    main.advance(1s);
    // Bounded to 2 s of virtual time, so a loop that stopped trying fails the check below instead
    // of hanging the test.
    main.runUntil([&] { return store.connectionLoop.connection().peek().state == EQStore::Connection::State::connected; }, 2s);
    ASSERT_EQ(store.connectionLoop.connection().peek().state, EQStore::Connection::State::connected);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[1].name, "engine_connected");
    // The outage lasted at least the 15 s stepped through above. A missing after_ms reads as 0 and
    // fails the comparison.
    EXPECT_GT(captured[1].properties.value("after_ms", 0), 10000);
    // The loop uses the store and the executor, so it is cancelled and run to its end while both
    // still exist.
    loop.cancel();
    main.runUntilIdle();
}

TEST_F(StoreFollowing, ASnapshotThatMayMissADirectWriteIsReadAgainWithGrowingPausesUntilItsEpochAgrees) {
    keys->accountAvailable = true;
    store->attach(keys);
    store->syncs.legacyLanded(std::nullopt);  // a direct write ended without saying where it landed
    // With the write's landing place unknown, the snapshot at 12 may be older than that write. It
    // isn't handed over; a read of the sync state goes out instead.
    store->stateMerge.follow("sync", korvel::json::write(syncDocument()), 12);
    main.runUntilIdle();
    EXPECT_TRUE(observed.empty());
    EXPECT_TRUE(store->syncs.syncAdopting());
    ASSERT_EQ(sentCount("GET /sync/state"), 1u);

    // Another epoch (the daemon's data was replaced): counted, shown as retrying, and read
    // again after a pause of 0.5 to 1 s, then of 1 to 2 s.
    Json other = syncDocument();
    other["epoch"] = std::string(32, 'f');
    // The reply is valid, but its epoch differs from the snapshot's, so the two can't be ordered
    // by revision. It counts as a failed attempt, just as the 500 below does.
    answer(200, korvel::json::write(other));
    EXPECT_EQ(store->syncs.rereadFailures(), 1);
    EXPECT_EQ(store->syncs.syncStatus().peek(), SyncStatus::retrying);
    // The wait is measured in virtual time up to the next request. The pause varies within its
    // range, so only bounds are checked, with 5 ms to spare above.
    EXPECT_LE(untilParked(), 1s + 5ms);
    answer(500, R"({"error":"busy"})");
    EXPECT_EQ(store->syncs.rereadFailures(), 2);
    const auto second = untilParked();
    // The lower bound is what shows the growth: the second pause can't be shorter than the longest
    // first one.
    EXPECT_GE(second, 1s);
    EXPECT_LE(second, 2s + 5ms);
    ASSERT_EQ(sentCount("GET /sync/state"), 3u);

    // The same epoch at a newer revision: taken, and the adoption goes ahead.
    Json newer = syncDocument();
    newer["revision"] = 15;
    // The same epoch and 15 after 12: this snapshot settles the question, so the unknown mark and
    // the failure count are cleared and the keys get it as their first.
    answer(200, korvel::json::write(newer));
    ASSERT_EQ(observed, (std::vector<std::pair<std::string, bool>>{{kEpoch, true}}));
    EXPECT_EQ(store->syncs.syncSnapshot()->revision, 15);
    EXPECT_FALSE(store->syncs.legacyUnknown());
    EXPECT_EQ(store->syncs.rereadFailures(), 0);
    EXPECT_EQ(store->syncs.syncStatus().peek(), SyncStatus::syncing);
    // Long enough for any retry timer left behind to fire, which would show as a fourth request.
    main.advance(10min);
    main.runUntilIdle();
    EXPECT_EQ(sentCount("GET /sync/state"), 3u);  // no pause is left waiting
}

TEST(StoreEvents, TheCurvesAreFetchedAgainOnlyForEventsThatChangeThem) {
    DeviceStatus playing;
    playing.running = true;
    playing.outputName = "DAC";
    playing.sampleRate = 48000;
    DeviceStatus louder = playing;
    // Each variant differs from the playing status in one respect, so a fetch can be put down to
    // that respect alone.
    louder.level = OutputLevel{-6.0, -3.0, false, std::nullopt};
    DeviceStatus faster = playing;
    faster.sampleRate = 96000;
    DeviceStatus moved = playing;
    moved.outputName = "Speakers";
    Plugins quiet;
    quiet.loudness = Toggled{false, std::nullopt, std::nullopt};
    Plugins loud;
    // Loudness is what makes the volume matter to the curves: the same volume event fetches with
    // it on and not with it off.
    loud.loudness = Toggled{true, std::nullopt, std::nullopt};
    EQState withLoud;
    withLoud.selected = "a";
    withLoud.plugins = loud;
    struct Case {
        const char* what;
        std::optional<Plugins> plugins;  // the store's before the event
        const char* name;
        std::string data;
        bool fetched;
    } cases[] = {
        {"a level in the status", std::nullopt, "status", json::encode(louder), false},
        {"another sample rate", std::nullopt, "status", json::encode(faster), true},
        {"another output", std::nullopt, "status", json::encode(moved), true},
        {"a volume with loudness off", quiet, "volume", json::encode(Volume{.db = -10}), false},
        {"a volume with loudness on", loud, "volume", json::encode(Volume{.db = -10}), true},
        {"an unreadable Sweep Tune state", std::nullopt, "sweep_tune", "{", true},
        {"a state with the plugins shown", loud, "state", json::encode(withLoud), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualExecutor main;
        FakeTransport fake;
        ZovClient client;
        client.transport = fake.transport();
        EQStore store(client, main);
        // The status to compare with: without one already shown, even an event that changes only
        // the level would be a change of rate and output.
        store.stateMerge.setStatus(playing);
        store.plugins.showSettings(c.plugins);
        // Puts a readout in place first, so that its disappearance after the Sweep Tune event can
        // be seen.
        korvel::app::testing::readEngineGain(store, main, fake, 3.0, 7);
        ASSERT_TRUE(store.volumes.engineGain().peek());
        store.stateMerge.follow(c.name, c.data, std::nullopt);
        main.runUntilIdle();
        // The curves come from /response; other requests an event may cause don't count.
        const bool fetched = std::any_of(fake.shared->sent.begin(), fake.shared->sent.end(), [](const HttpRequest& r) {
            return r.url.path() == QStringLiteral("/response");
        });
        EXPECT_EQ(fetched, c.fetched);
        // An unreadable Sweep Tune event doesn't throw. What the engine plays is then uncertain,
        // so the readout is dropped and the curves are fetched again.
        if (std::string(c.name) == "sweep_tune") {
            EXPECT_FALSE(store.volumes.engineGain().peek());
        }
    }
    // The same plugin settings pushed again are not fetched for again.
    VirtualExecutor main;
    FakeTransport fake;
    ZovClient client;
    client.transport = fake.transport();
    EQStore store(client, main);
    store.stateMerge.follow("state", json::encode(withLoud), 3);
    main.runUntilIdle();
    // Ends the first request before counting, so that a fetch still out can't be the reason why no
    // second one is sent.
    fake.shared->parked.front().resolve(FakeTransport::reply(404, R"({"error":"no route"})"));
    main.runUntilIdle();
    const auto before = fake.shared->sent.size();
    // Only the revision moves. The plugins are equal to those of the event before, so a newer
    // number alone must not cause a fetch.
    withLoud.revision = 4;
    store.stateMerge.follow("state", json::encode(withLoud), 4);
    main.runUntilIdle();
    EXPECT_EQ(fake.shared->sent.size(), before);
}

TEST_F(StoreFollowing, AnOutageOfSyncWritesIsToldOnceAndItsEndOnce) {
    keys->accountAvailable = true;
    store->attach(keys);
    EXPECT_EQ(store->syncs.syncStatus().peek(), SyncStatus::syncing);
    SyncKeyApplier& applier = *keys->keys;
    // Sets the applier's state by hand as a failed write would leave it; syncHealth only reads it
    // and turns it into a log line, a message and a status.
    applier.failing.insert(SyncTarget::setting(SyncField::limiter));
    applier.outage = true;
    applier.failure = SyncKeyApplier::Failure{"setting", std::make_exception_ptr(ZovError::reply(503, R"({"error":"busy"})"))};
    store->syncs.syncHealth();
    // The second call finds the same outage and must stay silent, or each check during a long
    // outage would show the error again.
    store->syncs.syncHealth();
    EXPECT_EQ(logged, std::vector<std::string>{"korvel: folder sync: an zov write failed (setting, HTTP 503 Service Unavailable); retrying"});
    ASSERT_TRUE(store->messages.lastError().peek());
    EXPECT_EQ(store->messages.lastError().peek()->english, "korvel couldn't apply a synced setting or assignment. It keeps trying.");
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].name, "error_shown");
    EXPECT_EQ(store->syncs.syncStatus().peek(), SyncStatus::retrying);

    // The flag and the failing target are cleared together. The failure itself stays, and the line
    // about the end still names its "setting".
    applier.outage = false;
    applier.failing.clear();
    applier.lastRetries = 3;
    store->syncs.syncHealth();
    store->syncs.syncHealth();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], "korvel: folder sync: zov writes land again (setting, 3 retries)");
    EXPECT_EQ(store->syncs.syncStatus().peek(), SyncStatus::syncing);
    // No write is failing now, so the status changes because of the account alone; detaching the
    // keys below then gives off instead of noAccount.
    keys->accountAvailable = false;
    store->syncs.syncHealth();
    EXPECT_EQ(store->syncs.syncStatus().peek(), SyncStatus::noAccount);
    store->attach(nullptr);
    store->syncs.syncHealth();
    EXPECT_EQ(store->syncs.syncStatus().peek(), SyncStatus::off);
}

TEST_F(StoreFollowing, ANewConnectionsListShowsOnlyWhatTheDaemonHoldsARereadKeepsTheUnlistedDraft) {
    // The draft "gone" has unsaved edits and the daemon no longer lists it (deleted on
    // another computer, say). A new connection shows the daemon's list as it is; a
    // re-read on a live connection keeps the edited preset in sight after the list. An
    // edited draft the daemon lists takes its place either way.
    struct Case {
        const char* what;
        bool connecting;
        std::vector<std::string> shown;
    } cases[] = {
        {"the read of a new connection", true, {"a", "b"}},
        {"a re-read", false, {"a", "b", "gone"}},
    };
    const std::string list = "[" + json::encode(followedPreset("a")) + "," + json::encode(followedPreset("b")) + "]";
    const auto daemonList = [&](const std::string& path) -> std::pair<int, std::string> {
        if (path == "/state") return {200, R"({"enabled":true,"selected":"a"})"};
        if (path == "/presets") return {200, list};
        return {404, R"({"error":"no route"})"};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "gone" is missing from the daemon's list and "b" is in it, so each way of reading is
        // tried with an unlisted and a listed draft.
        for (const char* drafted : {"gone", "b"}) {
            const auto made = fresh();
            EQStore& s = *made;
            // The store knew all three before the read, so "gone" being absent afterwards is the
            // work of the new list.
            daemonReads(s, {followedPreset("a"), followedPreset("b"), followedPreset("gone")});
            s.stateMerge.select(drafted);
            s.presets.showDraft(followedPreset(drafted, 5));
            // The unsaved flag is what protects the draft; its gain of 5 against the daemon's 0
            // shows whose version ends up on screen.
            s.presets.setUnsaved(true);
            if (c.connecting)
                spawn(main, s.connectionLoop.refresh());
            else
                s.connectionLoop.resync();
            serve(daemonList);
            std::vector<std::string> ids;
            // The order counts as well: a kept draft comes after the daemon's presets, giving a,
            // b, gone.
            for (const Preset& p : s.presets.presets().peek()) ids.push_back(p.id);
            if (std::string(drafted) == "gone") {
                EXPECT_EQ(ids, c.shown);
            } else {
                EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
                EXPECT_EQ(s.presets.presets().peek()[1], followedPreset("b", 5));  // the edits, not the daemon's copy
            }
            // The edited draft itself stays, listed or not.
            EXPECT_EQ(s.presets.draft().peek(), followedPreset(drafted, 5));
        }
    }
}

TEST_F(StoreFollowing, AFailedStreamingOrNowPlayingReadOfAConnectionLeavesNothingFromBefore) {
    // Values from an earlier connection; the daemon runs the context EQ, so the full read
    // asks for the playing track too.
    const std::string state =
        R"({"enabled":true,"selected":"a","plugins":{"context-eq":{"tracks":{},"albums":{},"artists":{}}}})";
    struct Case {
        const char* what;
        int streaming;
        int playing;
        std::optional<PlaybackSettings> settings;
        std::optional<NowPlayingFormat> nowPlaying;
    } cases[] = {
        {"both read", 200, 200, PlaybackSettings{.protectPlaying = true}, NowPlayingFormat{.title = "Read", .playing = true}},
        {"GET /streaming fails", 500, 200, std::nullopt, NowPlayingFormat{.title = "Read", .playing = true}},
        {"GET /now-playing fails", 200, 503, PlaybackSettings{.protectPlaying = true}, std::nullopt},
        {"both fail", 500, 500, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The earlier values differ from those the replies carry: autoplay against
        // protect_playing, "Before" against "Read". A leftover would therefore be told apart from
        // a value just read.
        store->remotes.adoptPlayback(PlaybackSettings{.autoplay = true});
        store->playback.adoptNowPlaying(NowPlayingFormat{.title = "Before", .playing = false});
        ScopedJob reading(spawn(main, store->connectionLoop.refresh()));
        // Only the two reads under test vary in status. The state and the list succeed in every
        // case, so the connection itself comes up.
        serve([&](const std::string& path) -> std::pair<int, std::string> {
            if (path == "/state") return {200, state};
            if (path == "/presets") return {200, "[" + json::encode(followedPreset("a")) + "]"};
            if (path == "/streaming")
                return {c.streaming, c.streaming == 200 ? R"({"settings":{"protect_playing":true,"autoplay":false}})"
                                                        : R"({"error":"busy"})"};
            if (path == "/now-playing")
                return {c.playing, c.playing == 200 ? R"({"title":"Read","playing":true})" : R"({"error":"busy"})"};
            return {404, R"({"error":"no route"})"};
        });
        // One store serves all the cases and the sent list isn't cleared, so the total grows by
        // one each time: the third case, at offset 2, expects 3. This works because c is a
        // reference into the array.
        EXPECT_EQ(sentCount("GET /now-playing"), static_cast<std::size_t>(&c - cases + 1));
        // A failed read has to leave nothing rather than the old value, which may belong to
        // another daemon's connection; the other read's result is kept.
        EXPECT_EQ(store->remotes.playbackSettings().peek(), c.settings);
        EXPECT_EQ(store->playback.nowPlaying().peek(), c.nowPlaying);
    }
}
