// The output analysis an engine record keeps for the spectrum: written only while it
// is wanted, and never showing the sound from before a pause once it is wanted again.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

#include "eq-macos/engine/engine.h"
#include "eq-macos/io/shared.h"
#include "platform/audio/simulated_server.h"

namespace korvel::engine {
namespace {
namespace analysis_ring_test {

// Steady levels on both channels, told apart in the analysis (their mono mix).
constexpr float kBefore = 0.5f;  // played while the analysis is wanted
constexpr float kPaused = 0.25f;  // played while nobody reads it
constexpr float kAfter = 0.125f;  // played once it is wanted again

// One bare engine record, a flat chain or a silent one (an engine that only listens),
// fed a steady level on one stereo input and played to one stereo output.
struct Record {
    audio::SimulatedServer server{audio::SimulatedServer::Mode::manual};
    Shared shared;
    std::atomic<Shared*> client{&shared};
    audio::TimeStamp stamp;

    explicit Record(bool silent) : shared(server, planned(engine::Chain{}, 48000), silent, 0, 1, 1.0) {
        stamp.flags = audio::TimeStamp::sample_time_valid;
    }
    void cycles(std::size_t count, std::size_t frames, float level) {
        std::vector<float> in(2 * frames, level), out(2 * frames);
        audio::Buffer in_buffer{2, static_cast<std::uint32_t>(4 * in.size()), in.data()};
        audio::Buffer out_buffer{2, static_cast<std::uint32_t>(4 * out.size()), out.data()};
        audio::BufferList input{1, &in_buffer}, output{1, &out_buffer};
        for (std::size_t k = 0; k < count; ++k) {
            io_proc(1, stamp, input, stamp, output, stamp, &client);
            stamp.sample_time += static_cast<double>(frames);
        }
    }
    std::vector<float> latest(std::size_t n = kAnalysisSamples) const {
        std::vector<float> out(n, -1.0f);
        shared.latest_output(out.data(), out.size());
        return out;
    }
};

// How many of `samples` are `level` (to a float's rounding through the flat chain),
// how many are zero, and how many are neither.
struct Census {
    std::size_t level = 0, zero = 0, other = 0;
};
Census census(const std::vector<float>& samples, float level) {
    Census c;
    for (float x : samples) {
        if (x == 0.0f)
            ++c.zero;
        else if (std::fabs(x - level) <= 1e-6f)
            ++c.level;
        else
            ++c.other;
    }
    return c;
}

TEST(AnalysisRing, WrittenOnlyWhileWantedAndNeverShowingTheSoundFromBeforeAPause) {
    struct Row {
        const char* what;
        bool silent;
        std::size_t frames;        // per cycle
        std::size_t paused_cycles;
    };
    const Row rows[] = {
        {"playing, a pause shorter than the ring", false, 512, 4},
        {"playing, a pause longer than the ring", false, 1024, 40},
        {"playing, cycles of more than one chunk", false, 5000, 2},
        {"only listening", true, 480, 10},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Record rec(r.silent);
        const std::size_t filling = kAnalysisSamples / r.frames + 2;
        // A bare record analyses from the start.
        rec.cycles(filling, r.frames, kBefore);
        ASSERT_EQ(census(rec.latest(), kBefore).level, kAnalysisSamples);

        // Unwanted: nothing of what plays meanwhile is taken, nor is what was taken
        // before handed out.
        rec.shared.analysing.store(false);
        rec.cycles(1, r.frames, kPaused);
        EXPECT_EQ(census(rec.latest(), kPaused).zero, kAnalysisSamples) << "the first cycle of the pause";
        rec.cycles(r.paused_cycles, r.frames, kPaused);
        EXPECT_EQ(census(rec.latest(), kPaused).zero, kAnalysisSamples) << "the pause";

        // Wanted again: before the IO thread's next cycle nothing shows, then only
        // what played since, the newest last.
        rec.shared.analysing.store(true);
        EXPECT_EQ(census(rec.latest(), kAfter).zero, kAnalysisSamples) << "before the next cycle";
        rec.cycles(1, r.frames, kAfter);
        const std::size_t fresh = std::min(r.frames, kAnalysisSamples);
        const std::vector<float> first = rec.latest();
        const Census c = census(first, kAfter);
        EXPECT_EQ(c.level, fresh);
        EXPECT_EQ(c.zero, kAnalysisSamples - fresh);
        EXPECT_EQ(c.other, 0u) << "no sound from before the pause";
        EXPECT_EQ(census(std::vector<float>(first.end() - static_cast<std::ptrdiff_t>(fresh), first.end()), kAfter)
                      .level,
                  fresh)
            << "the newest samples are the cycle's";
        EXPECT_EQ(census(rec.latest(fresh / 2), kAfter).level, fresh / 2) << "a shorter look: all fresh";
        rec.cycles(filling, r.frames, kAfter);
        EXPECT_EQ(census(rec.latest(), kAfter).level, kAnalysisSamples) << "written whole again";
    }
}

TEST(AnalysisRing, TurnedOffAndOnBetweenTwoCyclesKeepsWhatItHolds) {
    Record rec(false);
    rec.cycles(20, 1024, kBefore);
    rec.shared.analysing.store(false);
    rec.shared.analysing.store(true);  // the IO thread never saw it off: the ring stayed current
    rec.cycles(1, 1024, kAfter);
    const Census c = census(rec.latest(), kAfter);
    EXPECT_EQ(c.level, 1024u);
    EXPECT_EQ(c.zero, 0u);
    EXPECT_EQ(census(rec.latest(), kBefore).level, kAnalysisSamples - 1024);
}

}  // namespace analysis_ring_test
}  // namespace
}  // namespace korvel::engine
