// Phone usage events: the strict reader, the compact writer and the rate limit.

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/remote/phone_event.h"

namespace {
namespace phone_event_test {
using namespace zov::analytics;

// Reads and writes in one step, so a comparison of texts checks the reader and the writer
// together.
std::string round_trip(std::string_view body) { return korvel::json::write(PhoneEvent::read(body).to_json()); }

// Catches json::Error alone: a refusal of another type passes through and fails the test that
// called it.
bool reads(std::string_view body) {
    try {
        PhoneEvent::read(body);
        return true;
    } catch (const korvel::json::Error&) {
        return false;
    }
}

TEST(PhoneEvent, ReadsEveryFormAndWritesCompactSorted) {
    const std::string tab = R"({"event":"phone_tab","properties":{"tab":"eq"}})";
    EXPECT_EQ(round_trip(tab), tab);
    EXPECT_EQ(round_trip(R"({"properties":{"tab":"eq"},"event":"phone_tab"})"), tab);
    EXPECT_EQ(round_trip(R"(["phone_tab",{"tab":"eq"}])"), tab);
    EXPECT_EQ(round_trip("{\n  \"event\" : \"phone_tab\",\n  \"properties\" : { \"tab\" : \"\\u0065\\u0071\" }\n}"), tab);
    // The properties are written in alphabetical order whatever order they came in, and a null
    // level is written out, not dropped.
    EXPECT_EQ(round_trip(R"({"event":"phone_opened","properties":{"standalone":false,"role":"guest","level":null}})"),
              R"({"event":"phone_opened","properties":{"level":null,"role":"guest","standalone":false}})");
    EXPECT_EQ(round_trip(R"({"event":"phone_link_pasted","properties":{"source":"spotify","service":"apple","kind":null,"found":true}})"),
              R"({"event":"phone_link_pasted","properties":{"found":true,"kind":null,"service":"apple","source":"spotify"}})");
    // The empty line at the end is what closes a server-sent event; without it the client goes on
    // waiting for more fields.
    EXPECT_EQ(analytics_frame(PhoneEvent::read(tab)), "event: analytics\ndata: " + tab + "\n\n");
}

TEST(PhoneEvent, ReadsEachKindWithItsOwnWords) {
    // std::get throws when the variant holds another kind, so a wrongly chosen kind fails here.
    // auto makes tab an object of its own, which outlives the temporary event.
    auto tab = std::get<PhoneEvent::PhoneTab>(PhoneEvent::read(R"(["phone_tab",{"tab":"eq"}])").kind);
    EXPECT_EQ(tab.tab, Tab::Eq);
    auto opened = std::get<PhoneEvent::PhoneOpened>(
        PhoneEvent::read(R"({"event":"phone_opened","properties":{"role":"guest","level":null,"standalone":true}})").kind);
    EXPECT_EQ(opened.role, Role::Guest);
    EXPECT_FALSE(opened.level.has_value());
    EXPECT_TRUE(opened.standalone);
    // "kind" is a link kind in one event and a play kind in another: same words, other orders.
    auto pasted = std::get<PhoneEvent::PhoneLinkPasted>(PhoneEvent::read(
        R"({"event":"phone_link_pasted","properties":{"service":"tidal","source":"spotify","kind":"playlist","found":false}})").kind);
    EXPECT_EQ(pasted.service, Service::Tidal);
    EXPECT_EQ(pasted.source, LinkSource::Spotify);
    EXPECT_EQ(pasted.kind, LinkKind::Playlist);
    auto play = std::get<PhoneEvent::PhonePlay>(PhoneEvent::read(
        R"({"event":"phone_play","properties":{"service":"apple","how":"clear_and_play","kind":"playlist","from":"for_you"}})").kind);
    EXPECT_EQ(play.how, How::ClearAndPlay);
    EXPECT_EQ(play.kind, PlayKind::Playlist);
    EXPECT_EQ(play.from, PlayFrom::ForYou);
    auto go = std::get<PhoneEvent::PhoneGoTo>(
        PhoneEvent::read(R"({"event":"phone_go_to","properties":{"target":"track","from":"row","found":true}})").kind);
    EXPECT_EQ(go.target, GoTarget::Track);
    EXPECT_EQ(go.from, GoFrom::Row);
    // Every kind written and read again gives the same text.
    const char* every[] = {
        R"({"event":"phone_search","properties":{"service":"apple"}})",
        R"({"event":"phone_browse","properties":{"kind":"library_artists","mine":true,"service":"tidal"}})",
        R"({"event":"phone_queue_edit","properties":{"op":"resume"}})",
        R"({"event":"phone_sign_in","properties":{"ok":false,"service":"tidal"}})",
        R"({"event":"phone_invite","properties":{"level":"music_controls"}})",
        R"({"event":"phone_eq_edit","properties":{"what":"delete"}})",
    };
    // Each text compares equal to itself only because its properties are listed in sorted order,
    // such as kind, mine, service. A new entry must be written that way too.
    for (const char* text : every) EXPECT_EQ(round_trip(text), text);
    // Index 5 is the last entry of the list above, so reordering that list breaks this line.
    EXPECT_EQ(PhoneEvent::read(every[5]).name(), "phone_eq_edit");
}

TEST(PhoneEvent, RefusesWhatIsNotAnEvent) {
    // Most entries are a valid event with one thing wrong, so each points at one rule: an extra,
    // missing or repeated key, a change of case, a trailing space, a wrong type, or text after the
    // end. phone_opened must carry level even when it is null, which the entry without it shows,
    // while phone_invite does not take null. "song" and "page" are refused as words for those
    // properties.
    const char* faults[] = {
        "",
        R"({"event":"phone_tab","properties":{"tab":"eq"},"x":1})",
        R"({"event":"phone_tab","properties":{"tab":"eq","x":1}})",
        R"({"event":"phone_tab"})",
        R"({"event":"phone_tab","properties":{}})",
        R"({"event":"phone_tab","properties":["eq"]})",
        R"({"event":"phone_tab","properties":{"tab":"eq","tab":"eq"}})",
        R"({"event":"Phone_tab","properties":{"tab":"eq"}})",
        R"({"event":"phone_tab ","properties":{"tab":"eq"}})",
        R"({"event":"phone_opened","properties":{"role":"guest","standalone":false}})",
        R"({"event":"phone_opened","properties":{"role":"Member","level":null,"standalone":false}})",
        R"({"event":"phone_opened","properties":{"role":0,"level":null,"standalone":false}})",
        R"({"event":"phone_invite","properties":{"level":null}})",
        R"({"event":"phone_invite","properties":{"level":"music_control"}})",
        R"({"event":"phone_sign_in","properties":{"service":"apple","ok":1}})",
        R"({"event":"phone_search","properties":{"service":"spotify"}})",
        R"({"event":"phone_play","properties":{"service":"apple","how":"add","kind":"track","from":"search"}})",
        R"({"event":"phone_tab","properties":{"tab":"eq"}}{})",
        R"(["phone_tab"])",
        R"(["phone_tab",{"tab":"eq"},{}])",
        R"("phone_tab")",
        R"({"event":"phone_browse","properties":{"kind":"song","mine":true,"service":"tidal"}})",
        R"({"event":"phone_go_to","properties":{"target":"page","from":"row","found":true}})",
        R"({"event":"phone_eq_edit","properties":{"what":"delete "}})",
    };
    for (const char* body : faults) EXPECT_FALSE(reads(body)) << body;
    // The counterpart of the refused phone_sign_in with "ok":1. With a real boolean the same event
    // reads, so the number was the reason for the refusal.
    EXPECT_TRUE(reads(R"({"event":"phone_sign_in","properties":{"service":"apple","ok":true}})"));
}

TEST(PhoneEvent, LimiterLetsSixtyPerWindowPerKey) {
    using namespace std::chrono_literals;
    Limiter limiter;
    // Times are passed in, so a whole minute is tested without waiting.
    auto t0 = Limiter::Clock::time_point{} + 1h;
    // The sixty takes fall at 0 to 59 ms after t0 and use up the budget.
    for (int i = 0; i < 60; ++i) EXPECT_TRUE(limiter.take("phone", t0 + 1ms * i));
    EXPECT_FALSE(limiter.take("phone", t0 + 500ms));
    EXPECT_TRUE(limiter.take("127.0.0.1", t0 + 500ms));  // another key has its own budget
    EXPECT_FALSE(limiter.take("phone", t0 + 59900ms));
    EXPECT_TRUE(limiter.take("phone", t0 + 60s));  // a new window
    // Line by line at one instant, 59 more takes fit beside the one above, 60 in all. So the
    // budget comes back as a whole when the window that began at t0 ends. A sliding window would
    // have freed only the first slot by now, as the others were used up to 59 ms later.
    for (int i = 1; i < 60; ++i) EXPECT_TRUE(limiter.take("phone", t0 + 60s));
    EXPECT_FALSE(limiter.take("phone", t0 + 61s));
}

}  // namespace phone_event_test
}  // namespace
