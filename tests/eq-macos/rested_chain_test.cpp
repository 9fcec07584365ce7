// What an engine plays first after its output rested (the speakers suspended while
// nothing played, and woken by the next sound): the next sound from silence, nothing of
// the one before it that the chain still held.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

#include "eq-macos/engine/engine.h"
#include "eq-macos/io/shared.h"
#include "platform/audio/clock.h"
#include "platform/audio/simulated_server.h"
#include "tests/eq-macos/delay_stage.h"
#include "tests/eq-macos/engine_world.h"

namespace korvel::engine {
namespace {
namespace rested_chain_test {

using namespace std::chrono_literals;

constexpr std::size_t kFrames = 512;  // 10.67 ms at 48 kHz
constexpr double kRate = 48000;

// One stretch of cycles: a 1 kHz sine at `phase` (none: silence), and the time the
// output called no cycle before the stretch's first, past its usual cycle.
struct Stretch {
    int cycles;
    std::optional<double> phase;
    audio::Nanos rest{0};
    std::optional<audio::Nanos> per_frame{};  // what a frame takes to play in it (none: as before)
    // A look-ahead taking this long a frame handed in as the limiter before the stretch.
    std::optional<audio::Nanos> handed{};
};

// A look-ahead that takes `per_frame` of the server's clock to play each frame: a chain
// that costly, on the clock the engine times its cycles by.
class CostlyDelay final : public eq::Stage {
public:
    CostlyDelay(audio::ManualClock& clock, const audio::Nanos& per_frame) : clock_(clock), per_frame_(per_frame) {}
    void tick(double* frame, std::size_t channels) noexcept override {
        delay_.tick(frame, channels);
        clock_.set(clock_.now() + per_frame_);
    }
    void inherit_state(eq::Stage&) noexcept override {}
    std::uint64_t latency() const noexcept override { return delay_.latency(); }
    std::uint64_t history_frames() const noexcept override { return delay_.history_frames(); }
    std::optional<bool> same_plugin(const eq::Stage&) const noexcept override { return std::nullopt; }

private:
    testing::Delay delay_{96};
    audio::ManualClock& clock_;
    const audio::Nanos& per_frame_;
};

// What an engine played in its last cycle, its first channel, and how long that cycle
// took on the server's clock.
struct Played {
    std::vector<float> left;
    std::uint32_t took_us = 0;
};

// The last cycle an engine playing a bell of +6 dB at 1 kHz and a look-ahead of 96 frames
// (a limiter's) renders over the stretches, in turn, with each frame taking `per_frame`
// to play unless a stretch says otherwise.
Played last_cycle(const std::vector<Stretch>& stretches, audio::Nanos per_frame) {
    audio::SimulatedServer server{audio::SimulatedServer::Mode::manual};
    Shared shared(server, planned(testing::bell(1000, 6), kRate), false, 0, 1, 1.0);
    audio::Nanos cost = per_frame;
    shared.live.renderer->set_limiter(std::make_unique<CostlyDelay>(server.manual_clock(), cost));
    std::atomic<Shared*> client{&shared};
    std::vector<float> in(2 * kFrames), out(2 * kFrames);
    audio::Buffer in_buffer{2, static_cast<std::uint32_t>(4 * in.size()), in.data()};
    audio::Buffer out_buffer{2, static_cast<std::uint32_t>(4 * out.size()), out.data()};
    audio::BufferList input{1, &in_buffer}, output{1, &out_buffer};
    audio::TimeStamp stamp;
    stamp.flags = audio::TimeStamp::sample_time_valid | audio::TimeStamp::host_time_valid;
    const auto ticks = [&](audio::Nanos t) {
        return static_cast<std::uint64_t>(static_cast<double>(t.count()) * server.host_ticks_per_second() / 1e9);
    };
    const audio::Nanos cycle_time(static_cast<std::int64_t>(1e9 * kFrames / kRate));
    stamp.host_time = ticks(5s);
    double played = 0;  // frames of the sine so far
    bool first = true;
    std::list<audio::Nanos> handed_costs;  // what each limiter handed in costs a frame
    for (const Stretch& s : stretches) {
        cost = s.per_frame.value_or(per_frame);
        if (s.handed) {
            const audio::Nanos& handed = handed_costs.emplace_back(*s.handed);
            std::lock_guard lock(shared.handoff_mutex);
            shared.handoff.has_limiter_change = true;
            shared.handoff.limiter_change = std::make_unique<CostlyDelay>(server.manual_clock(), handed);
        }
        for (int k = 0; k < s.cycles; ++k) {
            const audio::Nanos after = first ? audio::Nanos(0) : k == 0 ? cycle_time + s.rest : cycle_time;
            server.advance(after);
            stamp.host_time += ticks(after);
            first = false;
            for (std::size_t f = 0; f < kFrames; ++f) {
                const double x = s.phase ? 0.25 * std::sin(2 * std::numbers::pi * 1000 * (played + f) / kRate + *s.phase) : 0;
                in[2 * f] = in[2 * f + 1] = static_cast<float>(x);
            }
            played += kFrames;
            shared.meter.largest_duration.store(0);
            io_proc(1, stamp, input, stamp, output, stamp, &client);
            stamp.sample_time += static_cast<double>(kFrames);
        }
    }
    Played last;
    last.left.resize(kFrames);
    for (std::size_t f = 0; f < kFrames; ++f) last.left[f] = out[2 * f];
    last.took_us = shared.meter.largest_duration.load();
    return last;
}

// Each woken engine against one that heard the silence on time: the old sound, the
// stretch between, then a new sound a quarter period out of phase with it. After a rest
// the first cycle is the new sound from silence, as if the engine had heard the silence
// all along; after a cycle the graph merely skipped, the chain goes on from where it was.
// So it does after a rest when the chain is too costly to be run on silence as well in
// the wake's first cycle (over half of it, with the cycle's own render, at what a frame
// cost before): the wake is not made late for it. Nor is it by a chain handed in during
// the rest, whose cost no cycle measured: what is run on silence is the chain that played
// before the rest, as costly as it was, and the chain handed in takes over from it after.
// Nor by a costlier chain handed in shortly before the rest: what is run on silence is
// costed at what that chain's own cycles took, not the lighter one's before it.
TEST(RestedChain, AWokenEngineStartsTheNextSoundFromSilence) {
    const double quarter = std::numbers::pi / 2;
    struct Row {
        const char* name;
        std::vector<Stretch> woken, on_time;
        audio::Nanos per_frame{0};
    };
    const Row rows[] = {
        {"the speakers slept 300 ms",
         {{20, 0.0}, {1, quarter, 300ms}},
         {{20, 0.0}, {60, std::nullopt}, {1, quarter}}},
        {"the speakers slept 5 s",
         {{20, 0.0}, {1, quarter, 5s}},
         {{20, 0.0}, {60, std::nullopt}, {1, quarter}}},
        {"a cycle the graph skipped",
         {{20, 0.0}, {1, quarter, 10'667us}},
         {{20, 0.0}, {1, quarter}}},
        // 1 ms of the cycle's 10.67 for its render, 1.9 ms with the chain's clearing.
        {"the speakers slept 300 ms under a chain taking a tenth of the cycle",
         {{20, 0.0}, {1, quarter, 300ms}},
         {{20, 0.0}, {60, std::nullopt}, {1, quarter}},
         2us},
        // One cycle before the rest read 20 times as long (the thread kept from running):
        // what the chain costs is still a tenth of the cycle.
        {"the speakers slept 300 ms after one cycle that took 20 times as long",
         {{19, 0.0}, {1, 0.0, 0ms, 40us}, {1, quarter, 300ms}},
         {{19, 0.0}, {1, 0.0, 0ms, 40us}, {60, std::nullopt}, {1, quarter}},
         2us},
        // 6.1 ms for its render, 10.9 ms with the clearing: past the cycle.
        {"the speakers slept 300 ms under a chain taking 57% of the cycle",
         {{20, 0.0}, {1, quarter, 300ms}},
         {{20, 0.0}, {1, quarter}},
         12us},
        // A tenth of the cycle before the rest; a limiter handed in during it takes 77%
        // (8.2 ms): with the chain's clearing at that cost the wake's cycle would take 12.2.
        {"a limiter taking 77% of the cycle handed in while the speakers slept 300 ms",
         {{20, 0.0}, {1, quarter, 300ms, std::nullopt, 16us}},
         {{20, 0.0}, {60, std::nullopt}, {1, quarter, 0ms, std::nullopt, 16us}},
         2us},
        // The same limiter handed in 107 ms before the speakers slept, or in the last cycle
        // before: what a frame costs is what its own cycles took, not the tenth of the
        // chain before it risen a twentieth a cycle (with which the chain's clearing would
        // make the wake's cycle take 12.2 ms).
        {"the speakers slept 300 ms ten cycles after a limiter taking 77% of the cycle came",
         {{20, 0.0}, {10, 0.0, 0ms, std::nullopt, 16us}, {1, quarter, 300ms}},
         {{20, 0.0}, {10, 0.0, 0ms, std::nullopt, 16us}, {1, quarter}},
         2us},
        {"the speakers slept 300 ms in the cycle after a limiter taking 77% of the cycle came",
         {{20, 0.0}, {1, 0.0, 0ms, std::nullopt, 16us}, {1, quarter, 300ms}},
         {{20, 0.0}, {1, 0.0, 0ms, std::nullopt, 16us}, {1, quarter}},
         2us},
    };
    const auto cycle_us = static_cast<std::uint32_t>(1e6 * kFrames / kRate);
    for (const Row& r : rows) {
        const Played woken = last_cycle(r.woken, r.per_frame), on_time = last_cycle(r.on_time, r.per_frame);
        double worst = 0;
        std::size_t at = 0;
        for (std::size_t f = 0; f < kFrames; ++f)
            if (const double d = std::fabs(woken.left[f] - on_time.left[f]); d > worst) worst = d, at = f;
        // The old sound reads 0.5 through the bell; what the bells still ring after the
        // engine's silence is some 60 dB below it.
        EXPECT_LT(worst, 1e-3) << r.name << ": " << worst << " apart at frame " << at;
        // The wake's cycle within its time, on the clock the chain's cost is counted on.
        EXPECT_LT(woken.took_us, cycle_us) << r.name << ": the wake's cycle took " << woken.took_us << " us";
    }
}

}  // namespace rested_chain_test
}  // namespace
}  // namespace korvel::engine
