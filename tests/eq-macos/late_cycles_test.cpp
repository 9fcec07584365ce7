// Which gaps between two IO cycles an engine counts as late: only the time its
// procedure was called after the output's own cycle, not a gap the output had too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

#include "eq-macos/engine/engine.h"
#include "eq-macos/io/shared.h"
#include "platform/audio/simulated_server.h"

namespace korvel::engine {
namespace {
namespace late_cycles_test {

using namespace std::chrono_literals;

constexpr std::size_t kFrames = 512;  // 10.67 ms at 48 kHz

TEST(LateCycles, OnlyTheTimeTheProcedureAddedToTheOutputsOwnGapIsLate) {
    struct Row {
        const char* name;
        audio::Nanos called_after;  // since the cycle before, on the host clock
        audio::Nanos output_after;  // the output's own time stamp, since its one before
        bool output_time = true;    // the output gives its time
        std::uint32_t late;
    };
    const Row rows[] = {
        {"on time", 10'667us, 10'667us, true, 0},
        {"called 14 ms late while the output ran on time", 24'667us, 10'667us, true, 1},
        {"the output suspended for a second and woken", 1'100ms, 1'100ms, true, 0},
        {"a cycle the graph itself skipped", 21'333us, 21'333us, true, 0},
        {"woken, then called 14 ms late besides", 1'114ms, 1'100ms, true, 1},
        {"an output that gives no time: the gap alone", 1'100ms, 0us, false, 1},
    };
    for (const Row& r : rows) {
        audio::SimulatedServer server{audio::SimulatedServer::Mode::manual};
        Shared shared(server, planned(engine::Chain{}, 48000), false, 0, 1, 1.0);
        std::atomic<Shared*> client{&shared};
        // A steady level: a quiet output's gaps are never counted.
        std::vector<float> in(2 * kFrames, 0.25f), out(2 * kFrames);
        audio::Buffer in_buffer{2, static_cast<std::uint32_t>(4 * in.size()), in.data()};
        audio::Buffer out_buffer{2, static_cast<std::uint32_t>(4 * out.size()), out.data()};
        audio::BufferList input{1, &in_buffer}, output{1, &out_buffer};
        audio::TimeStamp stamp;
        stamp.flags = audio::TimeStamp::sample_time_valid |
                      (r.output_time ? audio::TimeStamp::host_time_valid : std::uint32_t{0});
        // The output's time is on the host clock, in its ticks.
        const auto ticks = [&](audio::Nanos t) {
            return static_cast<std::uint64_t>(static_cast<double>(t.count()) * server.host_ticks_per_second() / 1e9);
        };
        stamp.host_time = ticks(5s);
        const auto cycle = [&] {
            io_proc(1, stamp, input, stamp, output, stamp, &client);
            stamp.sample_time += static_cast<double>(kFrames);
        };
        cycle();
        for (int k = 0; k < 3; ++k) {
            server.advance(10'667us);
            stamp.host_time += ticks(10'667us);
            cycle();
        }
        ASSERT_EQ(shared.meter.late.load(), 0u) << r.name;
        server.advance(r.called_after);
        stamp.host_time += ticks(r.output_after);
        cycle();
        EXPECT_EQ(shared.meter.late.load(), r.late) << r.name;
    }
}

}  // namespace late_cycles_test
}  // namespace
}  // namespace korvel::engine
