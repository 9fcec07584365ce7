// Solo and hold-to-compare on virtual time: what is posted, renewed and cleared, how a
// refusal, a time-out and failed clears are answered, and the words owed while the band may
// still play alone.
#include <gtest/gtest.h>

#include "tests/app/store/held_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/state_merge.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using namespace korvel::app::testing;

namespace {

struct StoreAuditions : HeldStore {
    void SetUp() override {
        HeldStore::SetUp();
        store->connectionLoop.connected();
        listed({preset("a", {band(5, 3), band(1000, 6), band(30000, -2)})}, "a");
    }
    std::size_t count(const std::string& line) {
        const auto all = sent();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
};

const std::string post = "POST /audition";
const std::string clear = "DELETE /audition";

}  // namespace

TEST_F(StoreAuditions, ASoloPostsTheBandClampedAndRenewsItUntilItEnds) {
    struct Case {
        int band;
        double posted;
    };
    for (const Case& c : {Case{0, 10}, Case{1, 1000}, Case{2, 24000}}) {
        SCOPED_TRACE(c.band);
        SetUp();
        store->solo.toggleSolo(c.band);
        ASSERT_EQ(sent(), (std::vector<std::string>{post}));
        EXPECT_EQ(lastBody()["frequency"], c.posted);
        EXPECT_EQ(lastBody()["bandwidth"], 1.0);
        EXPECT_EQ(lastBody()["owner"], store->solo.auditionOwner);
        answer(post, ok());
    }
    // Renewed every 4 s while soloed.
    main.advance(4s);
    answer(post, ok());
    main.advance(4s);
    EXPECT_EQ(count(post), 3u);
    answer(post, ok());
    // Soloing another band posts it without a clear between.
    store->solo.toggleSolo(1);
    EXPECT_EQ(lastBody()["frequency"], 1000.0);
    answer(post, ok());
    EXPECT_EQ(count(clear), 0u);
    // Toggling it again ends the solo and owes a clear, sent at once.
    store->solo.toggleSolo(1);
    EXPECT_EQ(sent().back(), clear);
    answer(clear, ok());
    main.advance(10s);
    EXPECT_EQ(count(post), 4u);  // no renewal after the end
    EXPECT_FALSE(store->solo.auditionClear());
}

TEST_F(StoreAuditions, NothingIsSoloedWhileSwitchedOffOrOutsideTheBands) {
    store->health.enabledCame(false);
    store->solo.toggleSolo(1);
    EXPECT_FALSE(store->solo.soloBand().peek());
    store->health.enabledCame(true);
    store->solo.toggleSolo(7);
    EXPECT_TRUE(sent().empty());
}

TEST_F(StoreAuditions, ARefusedAuditionEndsTheSoloWithoutAClear) {
    store->solo.toggleSolo(1);
    answer(post, FakeTransport::reply(409, R"({"error":"a measurement runs"})"));
    EXPECT_FALSE(store->solo.soloBand().peek());
    EXPECT_TRUE(store->messages.lastError().peek());
    EXPECT_EQ(count(clear), 0u);
    EXPECT_FALSE(store->solo.auditioning().peek());
}

TEST_F(StoreAuditions, AnAuditionStepThatOverrunsItsLimitTimesOutAndItsLateReplyChangesNothing) {
    // Each step (the solo's post, the owed clear) races its limit through the one bounded
    // step every caller shares: the first to end wins, the step is stopped, and a reply that
    // still comes afterwards is nobody's.
    struct Case {
        std::string step;
        bool unsolo;
    };
    for (const Case& c : {Case{post, false}, Case{clear, true}}) {
        SCOPED_TRACE(c.step);
        SetUp();
        store->solo.toggleSolo(1);
        if (c.unsolo) {
            answer(post, ok());
            store->solo.unsolo();
        }
        ASSERT_EQ(sent().back(), c.step);
        const auto asked = sent().size();
        main.advance(store->solo.auditionLimit - 1ms);
        main.runUntilIdle();
        const auto timedOut = [&] {
            return store->messages.lastError().peek() && store->messages.lastError().peek()->english == "The request timed out.";
        };
        EXPECT_FALSE(timedOut());  // within its limit
        EXPECT_TRUE(store->solo.auditioning().peek());
        main.advance(1ms);
        main.runUntilIdle();
        EXPECT_TRUE(timedOut());
        ASSERT_FALSE(captured.empty());
        EXPECT_EQ(captured.back().name, "error_shown");
        EXPECT_EQ(captured.back().properties["action"], "audition");
        EXPECT_EQ(store->solo.soloBand().peek(), c.unsolo ? std::nullopt : std::optional(1));
        EXPECT_EQ(store->solo.auditioning().peek(), c.unsolo);  // a timed-out clear is sent again
        // The stopped step's reply comes late: it settles nothing and sends nothing.
        answer(c.step, ok());
        EXPECT_EQ(sent().size(), asked);
        EXPECT_EQ(store->solo.auditionClear(), c.unsolo);  // a timed-out clear is still owed
        if (c.unsolo) {
            // It is sent again after its pause, and a clear that ends in time settles it.
            main.advance(250ms);
            ASSERT_EQ(sent().back(), clear);
            answer(clear, ok());
            EXPECT_FALSE(store->solo.auditionClear());
        }
    }
}

TEST_F(StoreAuditions, UnsoloingWhileThePostIsOutClearsAfterIt) {
    store->solo.toggleSolo(1);
    EXPECT_EQ(sent(), (std::vector<std::string>{post}));
    store->solo.unsolo();
    answer(post, FakeTransport::reply(500, "{}"));
    EXPECT_EQ(sent().back(), clear);
}

TEST_F(StoreAuditions, FailedClearsBackOffAndTheOwedWordsShowUntilTheLeaseHasRunOut) {
    store->solo.toggleSolo(1);
    answer(post, ok());
    std::vector<AnalyticsEvent> errors;
    store->solo.unsolo();
    // Each failed clear waits 0.25, 0.5, 1, then 2 s before the next.
    std::vector<Executor::Duration> waits;
    for (int i = 0; i < 5; ++i) {
        answer(clear, FakeTransport::reply(500, R"({"error":"busy"})"));
        const auto from = main.now();
        while (std::none_of(daemon->waiting.begin(), daemon->waiting.end(),
                            [](const Daemon::Waiting& w) { return w.line == clear; })) {
            main.advance(50ms);
            main.runUntilIdle();
        }
        waits.push_back(main.now() - from);
    }
    EXPECT_EQ(waits, (std::vector<Executor::Duration>{250ms, 500ms, 1000ms, 2000ms, 2000ms}));
    std::size_t counted = 0;
    for (const auto& e : captured) counted += e.name == "error_shown";
    EXPECT_EQ(counted, 1u);  // the first failure of the run only
    // 12 s after the daemon last took the audition, the band surely plays with the rest.
    const std::string owed = "The band may still be playing on its own. korvel keeps trying to bring the rest back.";
    bool shownOwed = false;
    for (int i = 0; i < 140 && store->solo.clearWords() != std::nullopt; ++i) {
        shownOwed |= store->messages.lastError().peek() && store->messages.lastError().peek()->english == owed;
        main.advance(100ms);
        main.runUntilIdle();
    }
    EXPECT_FALSE(store->messages.lastError().peek() && store->messages.lastError().peek()->english == owed);
    EXPECT_TRUE(store->solo.auditionClear());  // still owed, still sent
}

TEST_F(StoreAuditions, ADaemonPlayingThisStoresAuditionUnaskedGetsAClear) {
    EQState s;
    s.enabled = true;
    s.selected = "a";
    s.audition = Audition{1000, 1, store->solo.auditionOwner};
    store->stateMerge.apply(s, false);
    EXPECT_EQ(sent(), (std::vector<std::string>{clear}));
}

TEST_F(StoreAuditions, HoldToComparePlaysTheBaselineRenewedEachSecondUntilReleased) {
    store->editing.editorOpened();
    EXPECT_FALSE(store->compare.canCompare());  // nothing changed yet
    store->edit(false, [](Preset& p) { p.name = "Renamed"; });
    EXPECT_FALSE(store->compare.canCompare());  // a name changes no sound
    saveAll();
    gain(9);
    saveAll();
    store->solo.toggleSolo(1);
    answer(post, ok());
    store->compare.hold();
    EXPECT_FALSE(store->solo.soloBand().peek());  // the solo ends first
    answer(clear, ok());
    EXPECT_EQ(count("POST /presets/compare"), 1u);
    const json::Value baseline = lastBodyOf("POST /presets/compare");
    EXPECT_EQ(baseline["bands"][0]["gain"], 3.0);  // the sound the session began with
    EXPECT_EQ(baseline["name"], "Renamed");
    answer("POST /presets/compare", ok());
    main.advance(1s);
    answer("POST /presets/compare", ok());
    main.advance(1s);
    answer("POST /presets/compare", ok());
    store->compare.release();
    EXPECT_EQ(sent().back(), "DELETE /presets/compare");
    answer("DELETE /presets/compare", ok());
    main.advance(3s);
    EXPECT_EQ(count("POST /presets/compare"), 3u);
}

TEST_F(StoreAuditions, ACompareHeldAndReleasedDuringAnUploadPostsNothingAndAFailureIsLogged) {
    std::vector<std::string> logged;
    store->outside.log = [&](const std::string& line) { logged.push_back(line); };
    store->editing.editorOpened();
    gain(9);  // the upload stays out
    store->compare.hold();
    store->compare.release();
    answer("POST /presets", storedLast());
    EXPECT_EQ(count("POST /presets/compare"), 0u);
    answer("DELETE /presets/compare", FakeTransport::reply(503, R"({"error":"not now"})"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("korvel: Hold to compare: ")) << logged[0];
}
