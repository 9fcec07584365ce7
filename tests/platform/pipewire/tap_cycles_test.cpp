// How an IO procedure gathers its taps' sound for one graph cycle, fed buffers as the
// taps' own process calls hand them: a global tap and an app's tap, the app's player
// moved from the one into the other as its first buffers come. Until the app's tap
// joins the procedure's node group, the graph runs it (and the player) under a driver
// of their own: its buffers come at that driver's clock. The cycle the procedure
// renders holds only what the taps handed in its own driver's cycle, whatever came
// from the other driver in between; and what a tap handed in a cycle the procedure did
// not render is no sound of a later one.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio/pipewire/server_impl.h"

namespace korvel::audio {
namespace {

using Impl = PipeWireServer::Impl;

constexpr std::uint32_t kSpeakers = 30;  // the procedure's driver, as the graph numbers it
constexpr std::uint32_t kFallback = 28;  // the graph's driver for what no other drives
// A cycle a second after cycle 2 (clock times in ns): the graph rested in between.
constexpr std::uint64_t kAfterARest = 2 + 1'000'000'000;

// A tap's buffer of `frames` stereo frames (two planes), every sample `value`.
struct TapBuffer {
    std::vector<float> left, right;
    std::array<spa_chunk, 2> chunks{};
    std::array<spa_data, 2> datas{};
    spa_buffer buffer{};
    pw_buffer pw{};
    TapBuffer(std::uint32_t frames, float value) : left(frames, value), right(frames, value) {
        float* planes[2] = {left.data(), right.data()};
        for (std::size_t c = 0; c < 2; ++c) {
            datas[c].data = planes[c];
            datas[c].maxsize = frames * sizeof(float);
            datas[c].chunk = &chunks[c];
            chunks[c].size = frames * sizeof(float);
        }
        buffer.n_datas = 2;
        buffer.datas = datas.data();
        pw.buffer = &buffer;
    }
};

// One tap's buffer as its process call hands it: the tap, the driver it ran under and
// that driver's cycle (its clock time), its length and its sound.
struct Arrival {
    std::uint32_t tap;
    std::uint32_t driver;
    std::uint64_t cycle;
    std::uint32_t frames;
    float value;
};

// A procedure of two taps (0 the global one, 1 the app's), both in its group, that
// rendered the cycle before (cycle 1, its first) once both taps came, under the speakers'
// clock: both are waited for from then on.
struct Procedure {
    Impl::Run run;
    spa_io_position own{};
    Procedure() {
        run.tap_count = 2;
        run.in_store.assign(2 * kMaxFrames * 2, 0.0f);
        run.grouped.store(0b11);
        own.clock.id = kSpeakers;
        run.position.store(&own);
        hand({0, kSpeakers, 1, 1024, 0.1f});
        hand({1, kSpeakers, 1, 1024, 0.1f});
    }
    // The driver's cycle comes to `cycle`, as the graph sets its clock before its nodes run.
    void hand(const Arrival& a) {
        if (a.driver == kSpeakers) {
            own.clock.nsec = a.cycle;
            own.clock.duration = a.frames;
        }
        spa_io_position position{};
        position.clock.id = a.driver;
        position.clock.nsec = a.cycle;
        position.clock.duration = a.frames;
        position.clock.rate = SPA_FRACTION(1, 48000);
        TapBuffer b(a.frames, a.value);
        Impl::feed(run, a.tap, &b.pw, &position);
    }
    // What tap `k` handed for the cycle, as the procedure reads it: its first sample.
    float stored(std::uint32_t k) const { return run.in_store[static_cast<std::size_t>(k) * kMaxFrames * 2]; }
};

struct Case {
    std::string name;
    std::vector<Arrival> arrivals;  // after cycle 1
    // The cycle gathered after them: its clock time, whether the procedure ran for it,
    // the taps it holds and what each handed (its first sample).
    std::uint64_t cycle;
    bool ran;
    std::uint32_t arrived;
    float global, app;
};

TEST(TapCycles, OnlyTheProceduresOwnDriversCyclesAreGathered) {
    const std::vector<Case> cases = {
        {"both taps in the speakers' cycle",
         {{0, kSpeakers, 2, 1024, 0.2f}, {1, kSpeakers, 2, 1024, 0.3f}},
         2, true, 0b11, 0.2f, 0.3f},
        // The global tap hands the player's first buffer; the app's tap, still under the
        // fallback driver, hands the player's next ones before the speakers' cycle ends:
        // its store keeps what it handed in cycle 1.
        {"the app's tap under another driver between the two",
         {{0, kSpeakers, 2, 1024, 0.2f}, {1, kFallback, 7, 1024, 0.5f}, {1, kFallback, 8, 1024, 0.6f}},
         2, false, 0b01, 0.2f, 0.1f},
        {"the app's tap under another driver first, then both in the speakers' cycle",
         {{1, kFallback, 7, 1024, 0.5f}, {0, kSpeakers, 2, 1024, 0.2f}, {1, kSpeakers, 2, 1024, 0.3f}},
         2, true, 0b11, 0.2f, 0.3f},
        // The other driver at half the speakers' cycle, after the procedure ran: what it
        // hands is no cycle of the procedure's, and the one rendered is left as it was.
        {"the app's tap under another driver after the procedure ran",
         {{0, kSpeakers, 2, 2048, 0.2f}, {1, kSpeakers, 2, 2048, 0.3f}, {1, kFallback, 7, 1024, 0.5f}},
         2, true, 0b11, 0.2f, 0.3f},
        // The app's player ended, and the speakers slept; a second later a player in the
        // app's tap wakes them, its tap coming after the global one in the wake's first
        // cycle: it is waited for, though it handed nothing in the last cycle before.
        {"the app's tap after the global one in the first cycle after a rest",
         {{0, kSpeakers, 2, 1024, 0.2f},
          {0, kSpeakers, kAfterARest, 1024, 0.4f},
          {1, kSpeakers, kAfterARest, 1024, 0.5f}},
         kAfterARest, true, 0b11, 0.4f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Procedure p;
        for (const Arrival& a : c.arrivals) p.hand(a);
        EXPECT_EQ(p.run.now.clock, c.cycle);
        EXPECT_EQ(p.run.now.ran, c.ran);
        EXPECT_EQ(p.run.now.arrived, c.arrived);
        EXPECT_FLOAT_EQ(p.stored(0), c.global);
        EXPECT_FLOAT_EQ(p.stored(1), c.app);
    }
}

// A procedure started afresh, as at a wake, of the same two taps: every store silent,
// both taps in use. Each cycle the taps hand their buffers in, and the procedure renders
// it or not (its stream not streaming yet, as in the first cycle after a wake).
struct FreshProcedure {
    Impl::Run run;
    spa_io_position own{};
    std::array<std::atomic<std::uint32_t>, kMaxTaps> usage{};
    FreshProcedure() {
        run.tap_count = 2;
        run.in_store.assign(2 * kMaxFrames * 2, 0.0f);
        run.in_bufs.assign(2, Buffer{});
        run.zeroed.fill(kMaxFrames);
        run.grouped.store(0b11);
        for (auto& u : usage) u.store(1);
        run.usage = &usage;
        own.clock.id = kSpeakers;
        own.clock.rate = SPA_FRACTION(1, 48000);
        run.position.store(&own);
    }
    // Cycle `cycle` of `frames`: the taps' arrivals, each (tap, its sound), then the
    // render, when there is one, as the procedure's process reads its inputs.
    void cycle(std::uint64_t cycle, std::uint32_t frames, const std::vector<std::pair<std::uint32_t, float>>& arrivals,
               bool rendered) {
        own.clock.nsec = cycle;
        own.clock.duration = frames;
        for (auto [tap, value] : arrivals) {
            TapBuffer b(frames, value);
            Impl::feed(run, tap, &b.pw, &own);
        }
        if (!rendered) return;
        if (!run.now.ran) Impl::run_cycle(run);  // the quarter cycle's wait ended
        Impl::take_inputs(run, frames);
    }
    // The samples the render read from tap `k`, or none when it read no input from it.
    std::vector<float> input(std::uint32_t k) const {
        const Buffer& b = run.in_bufs[k];
        return b.data ? std::vector<float>(b.data, b.data + b.bytes / sizeof(float)) : std::vector<float>();
    }
};

// What a tap handed in a cycle the procedure did not render is not read in a later one:
// the player's first buffer, handed to the global tap as the procedure's stream was
// still starting, and the player then moved into its app's tap, is not played again
// beside the app's tap every cycle after. Each row: the cycles before the last, then the
// last, rendered, in which the app's tap alone hands its sound; the global tap's input in
// it is silence.
TEST(TapCycles, ASoundTheProcedureDidNotRenderIsNotReadInALaterCycle) {
    struct Row {
        std::string name;
        std::function<void(FreshProcedure&)> before;
    };
    const std::vector<Row> rows = {
        {"the global tap's buffer in a cycle not rendered",
         [](FreshProcedure& p) { p.cycle(1, 2048, {{0, 0.2f}}, false); }},
        {"the global tap's buffer and the app's in a cycle not rendered",
         [](FreshProcedure& p) { p.cycle(1, 2048, {{0, 0.2f}, {1, 0.3f}}, false); }},
        {"the global tap's buffer in a cycle not rendered, then a shorter cycle",
         [](FreshProcedure& p) {
             p.cycle(1, 2048, {{0, 0.2f}}, false);
             p.cycle(2, 1024, {{1, 0.3f}}, true);
         }},
        {"the global tap's buffer in a cycle rendered",
         [](FreshProcedure& p) { p.cycle(1, 2048, {{0, 0.2f}}, true); }},
        {"the global tap's buffer while the procedure took nothing of that tap",
         [](FreshProcedure& p) {
             p.usage[0].store(0);
             p.cycle(1, 2048, {{0, 0.2f}}, true);
             EXPECT_TRUE(p.input(0).empty());
             p.usage[0].store(1);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FreshProcedure p;
        row.before(p);
        p.cycle(10, 2048, {{1, 0.3f}}, true);
        const std::vector<float> global = p.input(0), app = p.input(1);
        ASSERT_EQ(global.size(), 2u * 2048);
        ASSERT_EQ(app.size(), 2u * 2048);
        EXPECT_EQ(std::count(global.begin(), global.end(), 0.0f), static_cast<std::ptrdiff_t>(global.size()));
        EXPECT_EQ(std::count(app.begin(), app.end(), 0.3f), static_cast<std::ptrdiff_t>(app.size()));
    }
}

}  // namespace
}  // namespace korvel::audio
