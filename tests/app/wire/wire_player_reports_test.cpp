// What the application tells the daemon of the streaming player: a status always names
// its four keys, a report with nothing in it is an empty object, and the player's state
// crosses as the daemon's own words.
#include <gtest/gtest.h>

#include "app/json/coding.h"
#include "app/wire/player_reports.h"
#include "base/json.h"

using namespace korvel::app;

TEST(WirePlayerReports, AStatusNamesEveryKeyAndReadsWhatIsLeftOutAsAbsent) {
    // Comparing parsed values instead of raw text keeps key order and spacing out of these
    // expectations; what counts is that all four keys are there, with null for an unset one.
    const auto parsed = [](const std::string& text) { return korvel::json::parse(text); };
    EXPECT_EQ(parsed(json::encode(TidalStatus{false, "TIDAL isn't signed in on this computer.", std::nullopt, std::nullopt})),
              parsed(R"({"available":false,"why":"TIDAL isn't signed in on this computer.","account":null,"country":null})"));
    // Of the four keys only `available` has to be sent. The other three read as unset when left
    // out, while a missing or non-boolean `available` throws.
    EXPECT_EQ(json::decode<TidalStatus>(R"({"available":true})"), (TidalStatus{true, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_THROW(json::decode<TidalStatus>(R"({"why":null})"), json::CodingError);
    EXPECT_THROW(json::decode<TidalStatus>(R"({"available":"yes"})"), json::CodingError);
    // The outer report follows the opposite rule to the status inside it: an unset `tidal` writes
    // no key at all, where an unset `why` or `country` writes null.
    EXPECT_EQ(json::encode(PlayerStatus{}), "{}");
    EXPECT_EQ(parsed(json::encode(PlayerStatus{TidalStatus{true, std::nullopt, "ann", "NO"}})),
              parsed(R"({"tidal":{"available":true,"why":null,"account":"ann","country":"NO"}})"));
    // A change of country alone is a change to tell.
    EXPECT_NE((TidalStatus{true, std::nullopt, "ann", "NO"}), (TidalStatus{true, std::nullopt, "ann", "SE"}));
}

TEST(WirePlayerReports, TheStateCrossesAsTheDaemonsWords) {
    const std::pair<PlayerState, const char*> states[] = {{PlayerState::playing, "playing"},
                                                          {PlayerState::paused, "paused"},
                                                          {PlayerState::stopped, "stopped"},
                                                          {PlayerState::notRunning, "not_running"}};
    for (const auto& [state, name] : states) {
        EXPECT_EQ(playerStateNamed(name), state) << name;
        const std::string body = json::encode(PlayerStateRequest{"tidal", state, std::nullopt, std::nullopt});
        // This is a comparison of exact text, so `service` must come before `state`, and the unset
        // app and player must leave no key behind.
        EXPECT_EQ(body, std::string(R"({"service":"tidal","state":")") + name + "\"}");
        EXPECT_EQ(json::decode<PlayerStateRequest>(body).state, state);
    }
    // The enumerator's own spelling is not a wire word. Only `not_running` reads as
    // PlayerState::notRunning, so an unknown name gives nullopt here and a CodingError when it
    // arrives inside a request.
    EXPECT_EQ(playerStateNamed("notRunning"), std::nullopt);
    EXPECT_THROW(json::decode<PlayerStateRequest>(R"({"service":"tidal","state":"notRunning"})"), json::CodingError);
    EXPECT_THROW(json::decode<PlayerStateRequest>(R"({"service":"tidal","state":1})"), json::CodingError);
    EXPECT_THROW(json::decode<PlayerStateRequest>(R"({"state":"playing"})"), json::CodingError);
    EXPECT_EQ(json::encode(PlayerStateRequest{"tidal", PlayerState::playing, "mpv", std::nullopt}),
              R"({"service":"tidal","state":"playing","app":"mpv"})");
    EXPECT_EQ(json::encode(PlayerStateRequest{"tidal", PlayerState::playing, "chromium", "org.mpris.MediaPlayer2.chromium.instance7"}),
              R"({"service":"tidal","state":"playing","app":"chromium","player":"org.mpris.MediaPlayer2.chromium.instance7"})");
}
