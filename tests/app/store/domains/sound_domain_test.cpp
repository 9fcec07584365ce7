// The sound domain alone, over a fake of what the domains share, a scripted transport and
// the few domains it reads: the daemon's output shown unless older, clipping counted and
// stated, a daemon tone held while the tone sender writes and let in by revision once it
// runs dry, a failed tone write forgetting the edit, and the curves' previews kept newest.
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "tests/app/fake_transport.h"
#include "tests/app/store/domains/fake_store_shared.h"
#include "tests/app/store/domains/sound_domains.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeStoreShared;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::SoundDomains;

namespace {

struct SoundAlone : ::testing::Test {
    VirtualExecutor main;
    FakeStoreShared shared{main};
    FakeTransport fake;
    int resyncs = 0;
    SoundDomains wired{shared, [this] { ++resyncs; }};
    SoundDomain& sound = wired.sound;
    PluginsDomain& chain = wired.chain;

    void SetUp() override { shared.answerWith(fake.transport()); }
    // The requests sent so far, "METHOD /path".
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const HttpRequest& r : fake.shared->sent) out.push_back(r.method + " " + r.url.path().toStdString());
        return out;
    }
    // Answers the oldest parked request and runs what follows.
    void answer(int status, const std::string& body, Headers headers = {}) {
        ASSERT_FALSE(fake.shared->parked.empty());
        auto done = fake.shared->parked.front();
        fake.shared->parked.pop_front();
        done.resolve(FakeTransport::reply(status, body, std::move(headers)));
        main.runUntilIdle();
    }
    std::optional<ToneSettings> shownTone() const {
        const auto& p = chain.plugins().peek();
        return p ? p->tone : std::nullopt;
    }
    static Headers revision(std::int64_t r) { return {{"Korvel-Revision", std::to_string(r)}}; }
};

}  // namespace

TEST_F(SoundAlone, TheDaemonsOutputIsShownUnlessOlderAndANewOneAsksForTheCurves) {
    int shown = 0;
    Observation watched = sound.output().observe([&] { ++shown; });
    sound.outputCame(OutputProfile{.uid = "usb-1"}, 5);
    main.runUntilIdle();
    ASSERT_TRUE(sound.output().peek());
    EXPECT_EQ(sound.output().peek()->uid, "usb-1");
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /response"}));

    sound.outputCame(OutputProfile{.uid = "usb-2"}, 4);  // older than what is shown
    sound.outputCame(OutputProfile{.uid = "usb-1"}, 6);  // equal: not set again
    EXPECT_EQ(sound.output().peek()->uid, "usb-1");
    EXPECT_EQ(shown, 1);

    // A new connection's daemon counts its revisions afresh.
    sound.reconnected();
    sound.outputCame(std::nullopt, 1);
    EXPECT_FALSE(sound.output().peek());
    EXPECT_EQ(shown, 2);
}

TEST_F(SoundAlone, ClippingEventsAreCountedAndStampedWhileASnapshotOnlyStatesTheReport) {
    shared.date = FakeStoreShared::Date{} + 90s;
    sound.clippingCame(Clipping{.clipped = 3, .active = true});
    EXPECT_EQ(sound.clippingEvents().peek(), 1);
    EXPECT_EQ(sound.clippingAt().peek(), shared.date);
    EXPECT_TRUE(sound.menuBarClipping());

    sound.clippingStated(std::nullopt);  // the snapshot says nothing of clipping
    EXPECT_EQ(sound.clipping().peek(), (Clipping{.clipped = 3, .active = true}));
    sound.clippingStated(Clipping{.clipped = 4, .active = false});
    EXPECT_EQ(sound.clipping().peek(), (Clipping{.clipped = 4, .active = false}));
    EXPECT_EQ(sound.clippingEvents().peek(), 1);  // a snapshot is no event
    EXPECT_FALSE(sound.menuBarClipping());

    sound.clippingCame(Clipping{.clipped = 5, .active = true});
    wired.windows.chooseShowClipping(false);  // the user hid clipping from the icon
    EXPECT_FALSE(sound.menuBarClipping());
}

TEST_F(SoundAlone, ADaemonToneThatComesWhileAWriteIsOnItsWayWaitsAndIsLetInByRevision) {
    struct Case {
        const char* what;
        std::int64_t landed, held;
        bool daemonsShown;
    };
    const std::vector<Case> cases = {
        {"the daemon's tone is newer than the write that landed", 7, 8, true},
        {"the write landed after the daemon's tone", 9, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sound.reconnected();
        const std::int64_t replacedBefore = sound.toneReplaced().peek();
        sound.setTone([](ToneSettings& t) {
            t.enabled = true;
            t.bass = 3;
        });
        main.runUntilIdle();
        ASSERT_EQ(fake.shared->parked.size(), 1u);
        EXPECT_EQ(sent().back(), "POST /plugins/tone");
        const ToneSettings mine = *shownTone();
        EXPECT_EQ(sound.toneEdited(), mine);

        const ToneSettings daemons{.enabled = true, .bass = -2};
        EXPECT_EQ(sound.toneCame(daemons, mine, c.held), mine);  // held, the edit stays shown
        ASSERT_TRUE(sound.heldTone());
        EXPECT_EQ(sound.heldTone()->revision, c.held);

        answer(200, json::encode(mine), revision(c.landed));
        EXPECT_EQ(sound.toneRevision(), c.landed);
        EXPECT_FALSE(sound.heldTone());
        EXPECT_EQ(shownTone(), c.daemonsShown ? daemons : mine);
        EXPECT_EQ(sound.toneReplaced().peek(), replacedBefore + (c.daemonsShown ? 1 : 0));
        if (!c.daemonsShown) continue;
        // The tone let in asks for the curves again.
        EXPECT_EQ(sent().back(), "GET /response");
        answer(200, R"({"frequencies":[],"plugins":[]})");
        EXPECT_FALSE(sound.curvesFetching().peek());
    }
}

TEST_F(SoundAlone, AToneWriteTheDaemonRefusesForgetsTheEditReportsItAndReadsTheStateAgain) {
    sound.setTone([](ToneSettings& t) { t.treble = 2; });
    main.runUntilIdle();
    ASSERT_TRUE(sound.toneEdited());
    answer(500, R"({"error":"the tone plugin isn't running"})");
    EXPECT_FALSE(sound.toneEdited());
    EXPECT_EQ(sound.toneRevision(), -1);
    EXPECT_EQ(resyncs, 1);
    EXPECT_EQ(shared.reported.size(), 1u);
    // A daemon tone is taken at once now that nothing is sent.
    const ToneSettings daemons{.treble = 0};
    EXPECT_EQ(sound.toneCame(daemons, shownTone(), 3), daemons);
}

TEST_F(SoundAlone, ACurvesReplyKeepsTheNewestPreviewOfASessionAndSetsEqualCurvesOnce) {
    int curvesSet = 0;
    Observation watched = sound.responseCurves().observe([&] { ++curvesSet; });
    auto reply = [](std::int64_t session, std::int64_t draft) {
        return ResponseCurve{.plugins = std::vector<PluginCurve>{{"tone", {1, 2}, std::nullopt}},
                             .preview = ResponsePreview{.label = "draft", .session = session, .draftRevision = draft}};
    };
    sound.curvesCame(reply(1, 3));
    sound.curvesCame(reply(1, 2));  // an older draft of the same session
    EXPECT_EQ(sound.sweepPreview().peek()->draftRevision, 3);
    sound.curvesCame(reply(2, 1));  // another session
    EXPECT_EQ(sound.sweepPreview().peek()->session, 2);
    EXPECT_EQ(curvesSet, 1);
    sound.curvesCame(ResponseCurve{});  // no preview, no curves
    EXPECT_FALSE(sound.sweepPreview().peek());
    EXPECT_TRUE(sound.responseCurves().peek().empty());
}
