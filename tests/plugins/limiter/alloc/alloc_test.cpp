// The limiter stage's audio-thread calls (tick, hand-over to a new stage, the dynamic-bass
// switches they trigger, latency and history) never allocate or free: this binary's
// allocation functions count their calls while those run.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/limiter/limiter_plugin.h"
#include "tests/plugins/limiter/table_host.h"

// Our operator delete frees what our operator new took from malloc; GCC cannot see that
// pairing once both are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> watching{false};
std::atomic<long> calls{0};
void note() noexcept {
    if (watching.load(std::memory_order_relaxed)) calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void* operator new(std::size_t n) {
    note();
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    note();
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept {
    if (p != nullptr) note();
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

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
