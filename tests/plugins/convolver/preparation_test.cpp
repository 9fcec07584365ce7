// The convolver's worker: what it prepares is what resampling gives, one job at a time,
// and a job asked for later drops the one still being worked on.

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "plugins/convolver/preparation.h"
#include "plugins/convolver/resample.h"

namespace korvel_convolver {
namespace {

std::shared_ptr<const Impulse> impulse(std::size_t frames, double rate_hz) {
    auto made = std::make_shared<Impulse>();
    made->rate_hz = rate_hz;
    made->channels.assign(2, std::vector<double>(frames, 0.0));
    made->channels[0][0] = 1.0;
    made->channels[1][frames / 2] = 0.5;
    return made;
}

// Waits for `done`, up to 60 s.
template <class F>
bool within_a_minute(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(Preparation, PreparesTheResampledResponsesScaledByTheRatioOfTheRates) {
    Preparation preparation;
    const auto click = impulse(4410, 44100.0);
    EXPECT_FALSE(preparation.ready(1, 48000.0, 2));
    preparation.ask(click, 1, 48000.0, 2);
    ASSERT_TRUE(within_a_minute([&] { return preparation.ready(1, 48000.0, 2) != nullptr; }));
    EXPECT_FALSE(preparation.working(48000.0));
    const auto ready = preparation.ready(1, 48000.0, 2);
    EXPECT_EQ(preparation.ready(1, 48000.0, 1), ready) << "a stage of one channel takes them too";
    ASSERT_EQ(ready->channels.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        std::vector<double> want = *resample(click->channels[c], 44100.0, 48000.0);
        for (double& x : want) x *= 44100.0 / 48000.0;
        EXPECT_EQ(ready->channels[c], want) << c;
    }
    EXPECT_FALSE(preparation.ready(1, 96000.0, 2)) << "another rate";
    EXPECT_FALSE(preparation.ready(2, 48000.0, 2)) << "another impulse";

    // One channel asked for: only the first is resampled, and a stage of two asks again.
    preparation.ask(click, 2, 48000.0, 1);
    ASSERT_TRUE(within_a_minute([&] { return preparation.ready(2, 48000.0, 1) != nullptr; }));
    EXPECT_EQ(preparation.ready(2, 48000.0, 1)->channels.size(), 1u);
    EXPECT_FALSE(preparation.ready(2, 48000.0, 2));
}

// A long job (20 s at 8 kHz brought to 192 kHz) is superseded by a short one of a newer
// impulse asked for right after: the short one's responses arrive, and the long one's
// never do. Jobs of one impulse for two rates both end.
TEST(Preparation, AJobAskedForLaterDropsTheOneBeingWorkedOn) {
    Preparation preparation;
    preparation.ask(impulse(160000, 8000.0), 1, 192000.0, 2);
    EXPECT_TRUE(preparation.working(192000.0));
    preparation.ask(impulse(800, 8000.0), 2, 192000.0, 2);
    ASSERT_TRUE(within_a_minute([&] { return preparation.ready(2, 192000.0, 2) != nullptr; }));
    EXPECT_FALSE(preparation.ready(1, 192000.0, 1));
    EXPECT_EQ(preparation.ready(2, 192000.0, 2)->channels[0].size(), 19200u);

    preparation.ask(impulse(160000, 8000.0), 3, 192000.0, 2);
    preparation.cancel();
    EXPECT_FALSE(preparation.working(192000.0));
    // Nothing more finishes: the dropped job leaves the last result as it was.
    EXPECT_FALSE(preparation.ready(3, 192000.0, 1));
    EXPECT_TRUE(preparation.ready(2, 192000.0, 2));

    const auto both = impulse(800, 8000.0);
    preparation.ask(both, 4, 48000.0, 2);
    preparation.ask(both, 4, 96000.0, 2);
    ASSERT_TRUE(within_a_minute([&] { return preparation.ready(4, 48000.0, 2) && preparation.ready(4, 96000.0, 2); }));
    EXPECT_FALSE(preparation.ready(2, 192000.0, 2)) << "an older impulse's responses go";
}

}  // namespace
}  // namespace korvel_convolver
