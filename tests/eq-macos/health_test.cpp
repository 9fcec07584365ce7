// The engine's health watch: the glitch and relock lines of a report period, and
// the handle's health report on a simulated device that glitches, overloads, stalls
// and relocks while the test moves the clock.

#include <gtest/gtest.h>

#include "eq-macos/supervisor/health_watch.h"
#include "tests/eq-macos/running_handle.h"

namespace korvel::engine {
namespace {
namespace health_test {

using namespace std::chrono_literals;
using testing::Handle;

// Feeds hand-made periods and event counts to health::Watch and compares the text it returns, then
// drives a whole handle on a simulated device and reads its running totals. Each report yields two
// optional lines, one for a finished rate switch and one for a glitch. A Watch carries state from
// one report to the next, so the order of reports matters in the switch test, and table rows each
// get their own. The handle test runs on simulated time, so its steps build on one another.
TEST(HealthReport, GlitchLinesNameWhatWentWrongAndWhatElseHappened) {
    struct Row {
        const char* what;
        health::Period period;
        std::uint64_t overloads;
        // The initialisers run edits, volume moves, app level changes, engine starts, then the
        // rate switch flag: {3, 1, 2, 1, false} reads "3 edits, 1 volume move, 2 app level
        // changes, 1 engine start".
        health::Events events;
        std::optional<std::string> line;  // without the figures between "; " and "during: "
    };
    // The base period must stay calm, so that a row's own change decides its line: 1,000 µs of DSP
    // is under half of the 10,000 µs buffer, while the 6,000 µs row is over it.
    auto period = [](auto change) {
        health::Period p;
        p.buffer_us = 10'000;
        p.largest_duration = 1'000;
        p.cycles = 100;
        change(p);
        return p;
    };
    const Row rows[] = {
        {"a calm period", period([](health::Period&) {}), 0, {}, std::nullopt},
        {"one late cycle, the longest gap from its bucket",
         period([](health::Period& p) {
             p.late = 1;
             p.gaps[29] = 1;  // gaps of 2^14 = 16384 µs up to 2^14.5 µs
         }),
         0, {}, "1 late cycle (longest gap 16.4 ms) | nothing else"},
        {"two late cycles, the largest gap recorded",
         period([](health::Period& p) {
             p.late = 2;
             // A recorded gap wins over the bucket: bucket 29 alone would give 16.4 ms, as in the
             // row above.
             p.largest_gap = 25'000;
             p.gaps[29] = 2;
         }),
         0, {1, 0, 0, 0, false}, "2 late cycles (longest gap 25.0 ms) | 1 edit"},
        {"overloads keep their (s), events count",
         period([](health::Period&) {}), 1, {3, 1, 2, 1, false},
         "1 overload(s) | 3 edits, 1 volume move, 2 app level changes, 1 engine start"},
        {"restarts and an output that jumped more than the input",
         period([](health::Period& p) {
             p.audible_jumps = 2;
             p.output_glitches = 3;
             p.input_glitches = 1;
         }),
         0, {}, "2 IO restart(s), output jumped 3 time(s), input 1 | nothing else"},
        {"only the DSP over half the buffer", period([](health::Period& p) { p.largest_duration = 6'000; }), 0, {},
         "DSP over half the buffer | nothing else"},
        {"late cycles during a switch are no glitch", period([](health::Period& p) { p.late = 3; }), 1,
         {0, 0, 0, 0, true}, std::nullopt},
    };
    for (const Row& r : rows) {
        // A fresh watch per row, since late cycles held back during a switch would surface in the
        // next report.
        health::Watch w;
        auto [relock, line] = w.report(r.period, r.overloads, r.events, audio::Instant{} + 2s, std::nullopt, std::nullopt);
        if (!r.line) {
            EXPECT_EQ(line, std::nullopt) << r.what;
            continue;
        }
        ASSERT_TRUE(line) << r.what;
        // The expected text is cut at " | " because the real line has the DSP figures between its
        // two halves; those are checked once, below.
        const std::string wrong = r.line->substr(0, r.line->find(" | "));
        const std::string during = r.line->substr(r.line->find(" | ") + 3);
        EXPECT_EQ(line->substr(0, line->find(';')), "korvel audio: glitch: " + wrong) << r.what;
        EXPECT_EQ(line->substr(line->find("during: ") + 8), during) << r.what;
    }

    // The figures: 1.00 ms of a 10.0 ms buffer, p99 from the duration buckets.
    health::Watch w;
    health::Period p = period([](health::Period& p) { p.late = 1; });
    // The p99 is handed over ready-made: 710 µs prints as 0.71 ms.
    p.dsp_p99_us = 710;
    auto [relock, line] = w.report(p, 0, {}, audio::Instant{} + 2s, std::nullopt, std::nullopt);
    EXPECT_NE(line->find("; DSP max 1.00 ms, p99 0.71 ms of a 10.0 ms buffer (100 cycles); during: "),
              std::string::npos)
        << *line;
    // With no events but figures at hand, "nothing else" is left out; 12.6 rounds to 13 and 2.345
    // to 2.3.
    EXPECT_EQ(health::during({}, 12.6, 2.345), "zov CPU 13%, load 2.3");
    EXPECT_EQ(health::during({0, 0, 0, 0, true}, std::nullopt, std::nullopt), "a rate switch");
}

TEST(HealthReport, WhatHappensWhileTheDacRelocksIsOneRelockLineAfterTheSwitch) {
    health::Watch w;
    health::Period p;
    p.late = 3;
    p.audible_jumps = 1;
    auto [relock, line] = w.report(p, 0, {0, 0, 0, 0, true}, audio::Instant{} + 2s, std::nullopt, std::nullopt);
    EXPECT_EQ(relock, std::nullopt);
    EXPECT_EQ(line, std::nullopt);
    // An empty period without the switch flag ends the switch, and the counts held from the report
    // before come out here.
    std::tie(relock, line) = w.report(health::Period{}, 0, {}, audio::Instant{} + 3s, std::nullopt, std::nullopt);
    EXPECT_EQ(relock, std::optional<std::string>("korvel audio: rate switch: 3 late cycle(s), 1 IO restart(s): while "
                                                 "the DAC relocked, zov's output silent: not glitches"));
    EXPECT_EQ(line, std::nullopt);
    EXPECT_EQ(w.health().late, 0u) << "not counted as late";
    std::tie(relock, line) = w.report(health::Period{}, 0, {}, audio::Instant{} + 4s, std::nullopt, std::nullopt);
    EXPECT_EQ(relock, std::nullopt) << "said once";
}

TEST(HealthReport, PercentilesWalkHalfOctaveBuckets) {
    std::array<std::uint64_t, health::kBuckets> b{};
    EXPECT_EQ(health::Watch::clock(b, 50, 0), 0u) << "empty";
    b[20] = 99;  // 2^10 - 1 = 1023 µs
    b[35] = 1;
    // Of 100 values, 99 lie in bucket 20, so ranks 50 and 99 both stop there and give its upper
    // edge; only rank 100 reaches bucket 35.
    EXPECT_EQ(health::Watch::clock(b, 50, 900'000), 1023u);
    EXPECT_EQ(health::Watch::clock(b, 99, 900'000), 1023u);
    EXPECT_EQ(health::Watch::clock(b, 100, 900'000), 900'000u) << "the last bucket is the largest value";
}

TEST(HealthWatch, TheHandlesReportMovesAsTheDeviceGlitchesOverloadsAndStalls) {
    Handle h(Chain{});
    h.advance_to(2500ms);
    health::Health r = h.eq->health();
    EXPECT_EQ(r.starts, 1u);
    // 2.5 s at 48,000 / 512 = 93.75 cycles a second is about 234, so 150 leaves room for the
    // start.
    EXPECT_GT(r.cycles, 150u) << "about 94 cycles of 512 frames a second";
    ASSERT_TRUE(r.buffer_ms);
    EXPECT_NEAR(*r.buffer_ms, 512 / 48.0, 0.01);
    EXPECT_TRUE(r.gap_p50_ms);
    EXPECT_EQ(r.tap_rate, std::optional<double>(48000));
    EXPECT_EQ(r.converting, std::optional<bool>(false));
    EXPECT_EQ(r.restarts + r.stalls + r.overloads + r.late, 0u);

    ::testing::internal::CaptureStderr();
    h.server->sim.glitch("out", 4800);  // the sample time jumps 100 ms while the tone plays
    h.server->sim.overload("out");
    h.advance_to(4000ms);
    std::string lines = ::testing::internal::GetCapturedStderr();
    // The report is a snapshot and has to be fetched again after the clock moves.
    r = h.eq->health();
    EXPECT_EQ(r.restarts, 1u);
    EXPECT_EQ(r.overloads, 1u);
    ASSERT_TRUE(r.last_glitch) << lines;
    EXPECT_NE(r.last_glitch->find(" korvel audio: glitch: 1 overload(s), 1 IO restart(s); DSP max "),
              std::string::npos)
        << *r.last_glitch;
    // The kept line has a prefix up to its first space, which is cut off before searching stderr.
    EXPECT_NE(lines.find(r.last_glitch->substr(r.last_glitch->find(' ') + 1)), std::string::npos) << lines;

    h.server->sim.stall("out", true);
    h.advance_to(5500ms);
    EXPECT_EQ(h.eq->health().stalls, 1u);
    h.server->sim.stall("out", false);
    h.advance_to(7000ms);
    r = h.eq->health();
    // The stall costs a second engine start, yet the IO restart count stays at the one from the
    // glitch.
    EXPECT_EQ(r.starts, 2u);
    EXPECT_EQ(r.stalls, 1u);
    EXPECT_EQ(r.restarts, 1u) << "totals span every engine";
}

}  // namespace health_test
}  // namespace
}  // namespace korvel::engine
