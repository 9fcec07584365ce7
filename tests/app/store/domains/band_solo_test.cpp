// A band played alone, the band solo alone: what it reads of the draft and the equaliser,
// the audition it posts and the clear it then owes, a refusal that owes none, a clear that
// fails away from the daemon waiting with its words shown, and the daemon's report of whose
// audition plays.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "app/runtime/virtual_executor.h"
#include "app/store/curves.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/messages_domain.h"
#include "tests/app/fake_transport.h"
#include "tests/app/store/domains/fake_store_shared.h"
#include "tests/app/store/preset_values.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::band;
using korvel::app::testing::FakeStoreShared;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::preset;

namespace {

struct SoloAlone : ::testing::Test {
    VirtualExecutor main;
    FakeTransport fake;
    FakeStoreShared shared{main};
    MessagesDomain messages{shared};
    Observed<bool> enabled{true};
    Observed<std::optional<Preset>> draft{preset("a", {band(5, 3), band(1000, 6), band(30000, -2)})};
    std::optional<Preset> shown = draft.peek();
    bool connected = true;
    BandSolo solo{shared, BandSolo::Reads{enabled, draft, [this]() -> const std::optional<Preset>& { return shown; },
                                          [this] { return connected; }, [] { return false; }, messages}};

    SoloAlone() { shared.answerWith(fake.transport()); }
    // Each request sent so far.
    std::vector<std::string> sent() {
        main.runUntilIdle();
        return fake.sentLines();
    }
    korvel::json::Value lastBody() { return korvel::json::Value::parse(*fake.shared->sent.back().body); }
    // Answers the oldest request waiting.
    void answer(int status, const std::string& body = "{}") {
        main.runUntilIdle();
        ASSERT_FALSE(fake.shared->parked.empty()) << "nothing waits for an answer";
        auto done = fake.shared->parked.front();
        fake.shared->parked.pop_front();
        done.resolve(FakeTransport::reply(status, body));
        main.runUntilIdle();
    }
    std::string clear() const { return "DELETE /audition?owner=" + solo.auditionOwner; }
};

}  // namespace

TEST_F(SoloAlone, ASoloPostsWhatItReadsAndEndingItOwesAClearUntilOneIsAnswered) {
    enabled.set(false);
    solo.toggleSolo(1);  // the equaliser is off: no band plays alone
    EXPECT_FALSE(solo.soloBand().peek());
    enabled.set(true);
    solo.toggleSolo(7);  // a band the draft does not have: soloed, nothing posted
    EXPECT_EQ(solo.soloBand().peek(), 7);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(solo.auditioning().peek());

    shown->kind = Kind::graphic;  // the band's width on screen is the graphic one
    solo.toggleSolo(0);
    ASSERT_EQ(sent(), (std::vector<std::string>{"POST /audition"}));
    EXPECT_EQ(lastBody()["frequency"], 10.0);  // clamped
    EXPECT_EQ(lastBody()["bandwidth"], Curves::graphicOctaves());
    EXPECT_EQ(lastBody()["owner"], solo.auditionOwner);
    EXPECT_EQ(solo.soloStarts(), 2);
    answer(200);
    EXPECT_TRUE(solo.auditionInstalled());
    EXPECT_FALSE(solo.auditionClear());

    solo.toggleSolo(0);  // again: the solo ends
    EXPECT_FALSE(solo.soloBand().peek());
    EXPECT_TRUE(solo.auditionClear());
    EXPECT_EQ(sent().back(), clear());
    answer(200);
    EXPECT_FALSE(solo.auditionClear());
    EXPECT_FALSE(solo.auditioning().peek());
    EXPECT_EQ(solo.unsolo(), std::nullopt);  // nothing more to end
}

TEST_F(SoloAlone, ARefusedAuditionEndsTheSoloAndOwesNoClear) {
    solo.toggleSolo(1);
    answer(409, R"({"error":"the equaliser is off"})");
    EXPECT_FALSE(solo.soloBand().peek());
    EXPECT_FALSE(solo.auditionClear());
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /audition"}));
    EXPECT_EQ(shared.reported.size(), 1u);
}

TEST_F(SoloAlone, AClearThatFailsAwayFromTheDaemonWaitsWithItsWordsShown) {
    solo.toggleSolo(1);
    answer(200);
    connected = false;
    solo.unsolo();
    answer(500, R"({"error":"busy"})");
    EXPECT_EQ(sent().size(), 2u);  // not sent again until the next connection
    EXPECT_TRUE(solo.auditionClear());
    main.advance(solo.clearWordsAfter);
    main.runUntilIdle();
    ASSERT_TRUE(messages.lastError().peek());
    EXPECT_EQ(messages.lastError().peek()->english,
              "The band may still be playing on its own. korvel keeps trying to bring the rest back.");
    EXPECT_EQ(solo.clearWords(), messages.lastError().peek());

    connected = true;  // the next connection sends the owed clear
    solo.sendAuditions();
    EXPECT_EQ(sent().back(), clear());
    answer(200);
    EXPECT_FALSE(solo.auditionClear());
    EXPECT_FALSE(solo.clearWords());
    EXPECT_FALSE(messages.lastError().peek());
}

TEST_F(SoloAlone, TheDaemonsReportOfWhoseAuditionPlays) {
    // Its own audition unasked gets a clear.
    solo.reported(Audition{1000, 1, solo.auditionOwner}, false);
    EXPECT_TRUE(solo.auditionInstalled());
    EXPECT_EQ(sent(), (std::vector<std::string>{clear()}));
    answer(200);
    // Another's (or none) ends a solo, unless an audition is on its way or a solo is newer.
    solo.toggleSolo(1);
    solo.reported(std::nullopt, false);
    EXPECT_EQ(solo.soloBand().peek(), 1);  // the post is out
    answer(200);
    solo.reported(Audition{1000, 1, "SOMEONE-ELSE"}, true);
    EXPECT_EQ(solo.soloBand().peek(), 1);
    solo.reported(Audition{1000, 1, "SOMEONE-ELSE"}, false);
    EXPECT_FALSE(solo.soloBand().peek());
}
