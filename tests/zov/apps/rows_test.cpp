// The per-app list: which ids a request may name, what a saved row is called, the rows
// clients see in their order, and the throttle that turns engine changes into events.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/apps/rows.h"
#include "zov/apps/throttle.h"

namespace zov::apps {
namespace {
namespace rows_test {

namespace json = korvel::json;

// valid_id is asked about both sides of each rule: the length limit counts bytes, and a dot is
// refused at either end or next to another dot but allowed between other characters. Letter case
// is kept apart, so "System" is an ordinary program name and not the reserved "system".
TEST(AppIds, BundleIdsDesktopEntryIdsProgramNamesAndSystemAreValidAndNoneLeavesItsFolder) {
    struct Case {
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {"system", true},
        {"com.example.App-2", true},
        {"a.b", true},
        {std::string(253, 'a') + ".b", true},  // 255 bytes
        {std::string(254, 'a') + ".b", false},  // 256 bytes
        {std::string(255, 'a'), true},
        // Desktop entry ids and program names, with or without dots.
        {"mpv", true},
        {"pw-play", true},
        {"firefox_firefox", true},
        {"org.gnome.Rhythmbox3", true},
        {"python3.11", true},
        {"System", true},
        // Nothing that names another folder or file, or reads as a hidden one.
        {"system.", false},
        {"com..example", false},
        {".com.example", false},
        {"com.example.", false},
        {".", false},
        {"..", false},
        {"../zov", false},
        {"a/b", false},
        {"a\\b", false},
        {"com.ex ample", false},
        {"com.exämple", false},
        {"mpv\n", false},
        {"", false},
    };
    // EXPECT rather than ASSERT lets the loop go on after a wrong answer, so one run shows each id
    // that fails.
    for (const Case& c : cases) EXPECT_EQ(valid_id(c.id), c.valid) << c.id;
}

// name() takes the first source that has an answer. The saved name comes as a pointer, where null
// means that nothing was saved for the id, and each call below takes away one more source.
TEST(AppNames, RunningThenSavedThenSystemThenTheId) {
    // The four flags of an App are, in order: playing, in a call, regular, and applied.
    const std::vector<App> running = {{"com.example.player", "Player", true, false, true, true}};
    const std::string saved = "Old name";
    EXPECT_EQ(name("com.example.player", running, &saved), "Player");
    EXPECT_EQ(name("com.example.gone", running, &saved), "Old name");
    // A saved name wins over the built-in "System sounds", which is used once the pointer is null,
    // as in the next call.
    EXPECT_EQ(name("system", {}, &saved), "Old name");
    EXPECT_EQ(name("system", {}, nullptr), "System sounds");
    EXPECT_EQ(name("com.example.gone", {}, nullptr), "com.example.gone");
}

TEST(AppRows, WithNothingThereIsOneSystemRow) {
    // With no engine row and no saved row, rows() makes up the system row itself: 0 dB, not muted,
    // and marked applied although no engine reported it.
    EXPECT_EQ(json::write(rows_json(rows({}, {}))),
              R"({"apps":[{"applied":true,"call":false,"db":0.0,"id":"system","mute":false,"name":"System sounds","playing":false}]})");
}

TEST(AppRows, EveryMemberOfARowIsSentUnderItsKeyInKeyOrder) {
    // The second row has the opposite of each flag in the first, so every boolean key is seen both
    // true and false. The name carries a quote, which must come out escaped, and a non-ASCII
    // letter, which must come out as it is.
    const std::vector<Row> listed = {{"org.Player", "Player \"Ω\"", true, false, -6.5, false, true},
                                     {"org.Call", "Call", false, true, -100.0, true, false}};
    EXPECT_EQ(json::write(rows_json(listed)),
              R"({"apps":[{"applied":true,"call":false,"db":-6.5,"id":"org.Player","mute":false,"name":"Player \"Ω\"",)"
              R"("playing":true},{"applied":false,"call":true,"db":-100.0,"id":"org.Call","mute":true,"name":"Call",)"
              R"("playing":false}]})");
    // An empty list still gives the "apps" key with an empty array, so a client can read the
    // member without checking for it.
    EXPECT_EQ(json::write(rows_json({})), R"({"apps":[]})");
}

// The list is the union of running and saved apps, one row for each id. Of the six ids left after
// the helper is dropped, Alpha and zeta play and come first by name; Agent, Beta and Gone follow
// by name, then system.
TEST(AppRows, PlayingFirstThenByNameWithSystemLastAmongTheSilent) {
    const std::vector<App> running = {
        {"com.example.zeta", "zeta", true, false, true, true},
        {"com.example.helper", "Helper", true, false, false, true},     // not regular, not saved: left out
        {"com.example.agent", "Agent", false, false, false, false},     // not regular but saved: listed
        {"com.example.alpha", "Alpha", true, true, true, false},
        {"com.example.beta", "Beta", false, false, true, true},
    };
    const std::map<std::string, Saved> saved = {
        {"com.example.agent", {"Agent", -6.0, false}},
        {"com.example.alpha", {"Alpha", -12.5, true}},
        {"com.example.gone", {"Gone", -3.0, false}},
        {"system", {"System sounds", -20.0, true}},
    };
    const std::vector<Row> listed = rows(running, saved);
    std::vector<std::string> ids;
    for (const Row& row : listed) ids.push_back(row.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"com.example.alpha", "com.example.zeta", "com.example.agent",
                                             "com.example.beta", "com.example.gone", "system"}));
    // Level and mute come from the saved row (-12.5, muted), while playing, call and applied come
    // from the running app, whose applied flag is false here.
    EXPECT_EQ(listed[0], (Row{"com.example.alpha", "Alpha", true, true, -12.5, true, false}));
    EXPECT_EQ(listed[2], (Row{"com.example.agent", "Agent", false, false, -6.0, false, false}));
    // A saved app that isn't running is listed as silent and applied: there is no running entry to
    // say otherwise. The system row below is filled the same way.
    EXPECT_EQ(listed[4], (Row{"com.example.gone", "Gone", false, false, -3.0, false, true}));
    EXPECT_EQ(listed[5], (Row{"system", "System sounds", false, false, -20.0, true, true}));
}

// The engine's own system entry takes the place of the made-up row. It is neither regular nor
// saved, which would drop another app from the list, yet it stays.
TEST(AppRows, AnEngineSystemAppKeepsItsNameAndIsListedOnce) {
    const std::vector<App> running = {{"system", "Alerts", true, false, false, true}};
    const std::vector<Row> listed = rows(running, {});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Alerts");
    EXPECT_TRUE(listed[0].playing);
}

TEST(AppLevels, EverySavedRowReachesTheEngine) {
    // The call needs its apps:: prefix because the variable being declared has the same name and
    // would hide the function. The saved name is dropped, and the muted row at 0 dB is passed on
    // like the other.
    const auto levels = apps::levels({{"com.example.a", {"A", -6.0, false}}, {"system", {"S", 0.0, true}}});
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels.at("com.example.a"), (korvel::engine::Level{-6.0, false}));
    EXPECT_EQ(levels.at("system"), (korvel::engine::Level{0.0, true}));
}

// The throttle on a manual clock: each pause is a step of the test, in which the
// engine may change and wake the thread.
TEST(AppsThrottle, ABurstGivesOneEventNowAndOneAfterThePauseAndNoRepeats) {
    Channel<Nudge> wakeups;
    int version = 0;
    std::vector<json::Value> published;
    std::vector<std::chrono::nanoseconds> pauses;
    const std::vector<std::function<void()>> during_pause = {
        // A burst of two changes while the first pause runs.
        [&] { ++version; wakeups.send({}); ++version; wakeups.send({}); },
        // A wake-up that leaves the list as it was.
        [&] { wakeups.send({}); },
        // Then the end.
        [&] { wakeups.close(); },
    };
    const ThrottleSteps steps{[&] { return json::Value{{"v", version}}; },
                              [&](const json::Value& list) { published.push_back(list); },
                              [&](std::chrono::nanoseconds pause) {
                                  pauses.push_back(pause);
                                  // The pause is recorded before its step is looked up, so the
                                  // first pause runs step 0. The bound lets a surplus pause pass
                                  // without reading beyond the steps, and the count checked below
                                  // then reports it.
                                  if (pauses.size() <= during_pause.size()) during_pause[pauses.size() - 1]();
                              }};
    // throttle() runs on this thread, so the first wake-up must be waiting before the call. It
    // returns because the third step closes the channel.
    wakeups.send({});
    json::Value last;
    throttle(wakeups, kThrottleInterval, steps, last);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0], (json::Value{{"v", 0}}));
    EXPECT_EQ(published[1], (json::Value{{"v", 2}}));
    EXPECT_EQ(last, published.back());
    // Three pauses against two events: version 0 is published, the first pause raises it to 2,
    // which is published next, and the wake-up in the second pause finds version 2 again. That
    // unchanged list is not published but still costs a pause.
    EXPECT_EQ(pauses.size(), 3u);
    EXPECT_EQ(pauses.front(), std::chrono::nanoseconds(kThrottleInterval));
}

}  // namespace rows_test
}  // namespace
}  // namespace zov::apps
