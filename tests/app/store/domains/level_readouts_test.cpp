// The level, limiter and reduction readouts and their holds, on a manual monotonic clock.
#include <gtest/gtest.h>

#include "app/store/domains/level_readouts.h"

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

struct Readouts : ::testing::Test {
    LevelReadouts::Instant now = LevelReadouts::Instant{} + 1000s;
    LevelReadouts readouts{[this] { return now; }};
    int levelSets = 0;
    std::vector<bool> held;
    Observation a = readouts.level().observe([this] { ++levelSets; });
    Observation b = readouts.limiterHeld().observe([this] { held.push_back(readouts.limiterHeld().peek()); });

    OutputLevel sample(bool limiting = false, std::optional<double> reduction = std::nullopt) {
        return OutputLevel{-12.0, -6.0, limiting, reduction};
    }
    void at(std::chrono::milliseconds offset, std::optional<OutputLevel> level) {
        now = start + offset;
        readouts.show(level, now);
    }
    const LevelReadouts::Instant start = now;
};

}  // namespace

TEST_F(Readouts, AnUnchangedLevelIsRepublishedOnlyAfterHalfASecond) {
    at(0ms, sample());
    at(200ms, sample());
    EXPECT_EQ(levelSets, 1);
    at(800ms, sample());
    EXPECT_EQ(levelSets, 2);
    at(900ms, std::nullopt);  // a change is always published
    EXPECT_EQ(levelSets, 3);
}

TEST_F(Readouts, TheLimiterStaysLitForASecondAfterItsLastCatch) {
    at(0ms, sample(true));
    EXPECT_TRUE(readouts.limiterHeld().peek());
    at(400ms, sample());
    at(800ms, sample());
    EXPECT_TRUE(readouts.limiterHeld().peek());
    at(1100ms, sample());
    EXPECT_FALSE(readouts.limiterHeld().peek());
    EXPECT_EQ(held, (std::vector<bool>{true, false}));

    // Without samples the catch lapses 0.5 s after the last one; the readout changes only
    // with the next sample.
    at(1200ms, sample(true));
    now = start + 1650ms;
    EXPECT_TRUE(readouts.limiterCatching());
    now = start + 1750ms;
    EXPECT_FALSE(readouts.limiterCatching());
    EXPECT_TRUE(readouts.limiterHeld().peek());
}

TEST_F(Readouts, ACatchAfterALapseLightsTheReadoutAgain) {
    at(0ms, sample(true));
    at(900ms, sample(true));  // the 0.5 s sample window lapsed; still held
    EXPECT_EQ(held, (std::vector<bool>{true, false, true}));
}

TEST_F(Readouts, TheLargestReductionOfTheLastSecondIsHeld) {
    at(0ms, sample(false, 3.0));
    at(500ms, sample(false, 1.0));
    EXPECT_EQ(readouts.heldReduction(), 3.0);
    EXPECT_EQ(readouts.reductionFallsAt(), start + 1000ms);
    at(900ms, sample());
    EXPECT_EQ(readouts.heldReduction(), 3.0);
    at(1100ms, sample());
    EXPECT_EQ(readouts.heldReduction(), 1.0);
    EXPECT_EQ(readouts.reductionFallsAt(), start + 1500ms);
    at(1400ms, sample());
    EXPECT_EQ(readouts.heldReduction(), 1.0);
    at(1600ms, sample());
    EXPECT_EQ(readouts.heldReduction(), 0.0);
    EXPECT_EQ(readouts.reductionFallsAt(), LevelReadouts::Instant::max());

    at(1700ms, sample(false, 2.0));
    at(1800ms, std::nullopt);
    EXPECT_EQ(readouts.heldReduction(), 0.0);  // no level, no reduction shown
}

TEST_F(Readouts, TheLiveStreamKeepsThirtySecondsOfLimiterFrames) {
    // 20 frames a second; the limiter catches in the first 10 s of 12: a third of the window.
    for (int i = 0; i < 240; ++i) {
        now = start + i * 50ms;
        readouts.liveLevel(sample(i < 200));
    }
    EXPECT_TRUE(readouts.levelLive());
    EXPECT_NEAR(limiterShare(readouts.limiterFrames(), now), 10.0 / 30.0, 1e-9);
    EXPECT_TRUE(readouts.limiterFramesBusy().peek());

    // 30 s later, of the frames only those of the last 30 s remain, none limiting.
    for (int i = 240; i < 240 + 600; ++i) {
        now = start + i * 50ms;
        readouts.liveLevel(sample());
    }
    EXPECT_FALSE(readouts.limiterFramesBusy().peek());
    EXPECT_LE(readouts.limiterFrames().size(), 601u);

    readouts.statusLevel(OutputLevel{-30.0, std::nullopt, false, std::nullopt});  // left to the live samples
    EXPECT_EQ(readouts.level().peek()->peakDb, -12.0);
    readouts.liveLevelStopped(true);
    EXPECT_FALSE(readouts.levelLive());
    EXPECT_TRUE(readouts.limiterFrames().empty());
    EXPECT_EQ(readouts.level().peek()->peakDb, -30.0);  // back to the daemon's report
}

TEST(LimiterShare, EachCatchCountsAtMostATenthOfASecondInsideTheWindow) {
    using I = LevelReadouts::Instant;
    const I now = I{} + 100s;
    std::deque<LimiterFrame> frames = {
        {now - 40s, true},    // before the window, and its next frame is too
        {now - 35s, false},
        {now - 10s, true},    // 0.1 s: no next frame within it
        {now - 5s, true},     // 0.03 s: the next frame comes first
        {now - 5s + 30ms, false},
        {now - 20ms, true},   // 0.02 s: cut at now
    };
    EXPECT_NEAR(limiterShare(frames, now), (0.1 + 0.03 + 0.02) / 30.0, 1e-12);
}
