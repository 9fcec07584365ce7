// The picture of the live chain that control threads prepare the next chain against:
// the IO cycle makes it again only when the chain changed, so it must still follow
// every change, a stage faulting while it plays among them.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "eq-macos/io/shared.h"
#include "platform/audio/simulated_server.h"
#include "tests/eq-core/test_stages.h"

namespace korvel::engine {
namespace {

TEST(HandoffGraph, PicturesTheLiveChainAfterEveryCycleAsItsStageFaults) {
    auto factory = std::make_shared<eq::testing::GainFactory>(1.0);
    audio::SimulatedServer server{audio::SimulatedServer::Mode::manual};
    Shared shared(server, eq::Equalizer::create(eq::Preset{0.0, {eq::testing::peak(500, 2)}},
                                                eq::testing::planned({factory}), 2, 48000),
                  false, 0, 1, 1.0);
    std::atomic<Shared*> client{&shared};
    constexpr std::size_t kFrames = 512;
    std::vector<float> in(2 * kFrames), out(2 * kFrames);
    for (std::size_t f = 0; f < kFrames; ++f) in[2 * f] = in[2 * f + 1] = 0.3f * std::sin(0.01f * f);
    audio::Buffer in_buffer{2, 8 * kFrames, in.data()}, out_buffer{2, 8 * kFrames, out.data()};
    audio::BufferList input{1, &in_buffer}, output{1, &out_buffer};
    audio::TimeStamp stamp;
    stamp.flags = audio::TimeStamp::sample_time_valid;
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE(cycle);
        if (cycle == 4) factory->last->emit_nan = true;
        // This thread runs the cycles: the live chain is its to read. A cycle pictures
        // the chain as it meets it, before playing it.
        const std::optional<eq::Graph> met = shared.live.equalizer->graph();
        io_proc(1, stamp, input, stamp, output, stamp, &client);
        stamp.sample_time += kFrames;
        std::lock_guard lock(shared.handoff_mutex);
        ASSERT_TRUE(shared.handoff.graph.has_value());
        EXPECT_EQ(shared.handoff.graph, met);
        EXPECT_EQ(shared.handoff.graph->faulted, cycle <= 4 ? 0u : 1u);
    }
}

}  // namespace
}  // namespace korvel::engine
