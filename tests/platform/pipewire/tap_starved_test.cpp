// When a tap is connected anew for a link the server left without buffers: a side that has
// held no sound since the tap took its format, its port holding no format, while a player
// plays into its sink, for a second; on one side or both. A side silent at a port that
// holds its format is a player's own silence (a track's silent head, a page that keeps its
// stream open, a sound panned to one side) and is left alone: connecting the tap anew
// moves its players, which would cut into the sound that follows.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/pipewire/server_impl.h"

namespace korvel::audio {
namespace {

using Impl = PipeWireServer::Impl;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct StarveCase {
    std::string name;
    std::array<std::uint64_t, 2> sounded;  // buffers holding sound since the format, per side
    std::array<bool, 2> unformatted;       // a link ends at a port there holding no format
    bool fed;                              // a playing player is linked into the tap's sink
    bool anew_unheard;                     // connected anew, not heard on both sides since
    bool starved;                          // looked at 0.25 s and 1.25 s after the format
};

TEST(TapStarved, OnlyASideSilentAtAPortHoldingNoFormatForASecondIsConnectedAnew) {
    const std::vector<StarveCase> cases = {
        {"the left silent at a port holding no format", {0, 40}, {true, false}, true, false, true},
        {"the right silent at a port holding no format", {40, 0}, {false, true}, true, false, true},
        {"both silent at ports holding no format", {0, 0}, {true, true}, true, false, true},
        {"both silent at ports holding their format: the player's own silence", {0, 0}, {false, false}, true, false, false},
        {"the left silent at a port holding its format: the player's one-sided sound", {0, 40}, {false, false}, true, false, false},
        {"the left silent, the right's port holding no format", {0, 40}, {false, true}, true, false, false},
        {"both sounding, a port holding no format", {40, 40}, {true, false}, true, false, false},
        {"a side silent at a port holding no format, no player playing into the sink", {0, 40}, {true, false}, false, false, false},
        {"a side silent again after the tap was connected anew", {0, 40}, {true, false}, true, true, false},
    };
    for (const StarveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Impl::TapNode t;
        const SteadyClock::time_point format = SteadyClock::now();
        t.format_set = format;
        t.anew_unheard = c.anew_unheard;
        for (std::size_t side = 0; side < 2; ++side) t.sounded[side] = 7 + c.sounded[side];
        t.sounded_at_format = {7, 7};
        EXPECT_FALSE(Impl::starved(t, c.fed, c.unformatted, format + milliseconds(250)));
        EXPECT_EQ(Impl::starved(t, c.fed, c.unformatted, format + milliseconds(1250)), c.starved);
    }
}

TEST(TapStarved, ASideSilentIsTimedFromWhenItWasFirstSeenSoAndHeardBothSidesEndAnAnewWait) {
    Impl::TapNode t;
    const SteadyClock::time_point format = SteadyClock::now();
    t.format_set = format;
    t.sounded[1] = 5;
    const std::array<bool, 2> left{true, false};
    // Seen silent on a side from 2 s after the format: a second on from then, not before.
    EXPECT_FALSE(Impl::starved(t, true, left, format + milliseconds(2000)));
    EXPECT_FALSE(Impl::starved(t, true, left, format + milliseconds(2900)));
    EXPECT_TRUE(Impl::starved(t, true, left, format + milliseconds(3000)));
    // Connected anew and heard on both sides since: a side that falls silent for good
    // after its next format is connected anew again.
    t.anew_unheard = true;
    t.starved_since.reset();
    t.sounded[0] = 3;
    EXPECT_FALSE(Impl::starved(t, true, left, format + milliseconds(3250)));
    EXPECT_FALSE(t.anew_unheard);
    t.sounded_at_format = {3, 5};
    t.format_set = format + milliseconds(4000);
    t.sounded[1] = 9;
    EXPECT_FALSE(Impl::starved(t, true, left, format + milliseconds(4250)));
    EXPECT_TRUE(Impl::starved(t, true, left, format + milliseconds(5250)));
}

}  // namespace
}  // namespace korvel::audio
