// The limiter stage's audio-thread calls (tick, hand-over to a new stage, the dynamic-bass
// switches they trigger, latency and history) never allocate or free: this binary's
// allocation functions count their calls while those run.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/limiter/limiter_plugin.h"
#include "tests/plugins/limiter/table_host.h"
#include "tests/support/counted_allocations.h"

namespace korvel_limiter {
namespace {

TEST(LimiterAudioThread, TicksHandOversAndBassSwitchesNeverAllocate) {
    korvel_plugin::testing::TableHost host(table());
    const korvel_api& api = host.api();
    ASSERT_EQ(host.send(R"({"type":"configure","settings":{"enabled":true}})"), "{}");
    auto off = host.stage(2, 48000);
    ASSERT_EQ(host.send(R"({"type":"configure","settings":{"enabled":true,"dynamic_bass":true,"extra_loudness_db":3}})"), "{}");
    auto on = host.stage(2, 48000);
    ASSERT_EQ(host.send(R"({"type":"configure","settings":{"enabled":true,"dynamic_bass":false}})"), "{}");
    auto off_again = host.stage(2, 48000);
    ASSERT_TRUE(off && on && off_again);

    long frame_index = 0;
    auto play = [&](korvel_stage* stage, int frames) {
        for (int f = 0; f < frames; ++f, ++frame_index) {
            const double x = 1.4 * std::sin(0.008 * static_cast<double>(frame_index));  // loud bass
            double frame[2] = {x, 0.5 * x};
            api.stage_tick(stage, frame, 2);
        }
    };

    // The counter does see an allocation.
    watching = true;
    std::vector<double>* volatile probe = new std::vector<double>(static_cast<std::size_t>(frame_index + 3));
    delete probe;
    watching = false;
    ASSERT_GE(calls.load(), 2);

    calls = 0;
    watching = true;
    play(off.get(), 2000);
    api.stage_inherit(on.get(), off.get());  // switches dynamic bass on
    play(on.get(), 4000);
    const auto latency_on = api.stage_latency(on.get());
    api.stage_inherit(off_again.get(), on.get());  // and off again, after its countdown
    play(off_again.get(), 2000);
    const auto latency = api.stage_latency(off_again.get());
    const auto history = api.stage_history(on.get());
    watching = false;

    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(latency_on, 101u + 144u);
    EXPECT_EQ(latency, 101u);
    EXPECT_GT(history, 0u);
}

}  // namespace
}  // namespace korvel_limiter
