// When a tap is connected anew for a link the server left without buffers: a side that has
// held no sound since the tap took its format, while the other side has and a player plays
// into its sink, for a second. Both sides silent is a player's own silence (a track's
// silent head, a page that keeps its stream open) and is left alone: connecting the tap
// anew moves its players, which would cut into the sound that follows.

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
    bool fed;                              // a playing player is linked into the tap's sink
    bool anew_unheard;                     // connected anew, not heard on both sides since
    bool starved;                          // looked at 0.25 s and 1.25 s after the format
};

TEST(TapStarved, OnlyASideSilentBesideOneThatSoundsForASecondIsConnectedAnew) {
    const std::vector<StarveCase> cases = {
        {"the left silent, the right sounding", {0, 40}, true, false, true},
        {"the right silent, the left sounding", {40, 0}, true, false, true},
        {"both silent: the player's own silence", {0, 0}, true, false, false},
        {"both sounding", {40, 40}, true, false, false},
        {"a side silent with no player playing into the sink", {0, 40}, false, false, false},
        {"a side silent again after the tap was connected anew", {0, 40}, true, true, false},
    };
    for (const StarveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Impl::TapNode t;
        const SteadyClock::time_point format = SteadyClock::now();
        t.format_set = format;
        t.anew_unheard = c.anew_unheard;
        for (std::size_t side = 0; side < 2; ++side) t.sounded[side] = 7 + c.sounded[side];
        t.sounded_at_format = {7, 7};
        EXPECT_FALSE(Impl::starved(t, c.fed, format + milliseconds(250)));
        EXPECT_EQ(Impl::starved(t, c.fed, format + milliseconds(1250)), c.starved);
    }
}

TEST(TapStarved, ASideSilentIsTimedFromWhenItWasFirstSeenSoAndHeardBothSidesEndAnAnewWait) {
    Impl::TapNode t;
    const SteadyClock::time_point format = SteadyClock::now();
    t.format_set = format;
    t.sounded[1] = 5;
    // Seen silent on a side from 2 s after the format: a second on from then, not before.
    EXPECT_FALSE(Impl::starved(t, true, format + milliseconds(2000)));
    EXPECT_FALSE(Impl::starved(t, true, format + milliseconds(2900)));
    EXPECT_TRUE(Impl::starved(t, true, format + milliseconds(3000)));
    // Connected anew and heard on both sides since: a side that falls silent for good
    // after its next format is connected anew again.
    t.anew_unheard = true;
    t.starved_since.reset();
    t.sounded[0] = 3;
    EXPECT_FALSE(Impl::starved(t, true, format + milliseconds(3250)));
    EXPECT_FALSE(t.anew_unheard);
    t.sounded_at_format = {3, 5};
    t.format_set = format + milliseconds(4000);
    t.sounded[1] = 9;
    EXPECT_FALSE(Impl::starved(t, true, format + milliseconds(4250)));
    EXPECT_TRUE(Impl::starved(t, true, format + milliseconds(5250)));
}

}  // namespace
}  // namespace korvel::audio
