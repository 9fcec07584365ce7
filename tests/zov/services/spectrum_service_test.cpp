// The spectrum service: streams that ask within a cycle share one analysis; output in
// digital silence stops being analysed once its frame has settled, and starts again
// with the sound; a frame after a lapse starts from the floor.

#include "zov/services/spectrum_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace zov {
namespace {
namespace spectrum_service_test {

namespace json = korvel::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLength = korvel::eq::spectrum::Analyzer::fft_length;

// A -20 dBFS sine at 1 kHz, or digital silence.
std::vector<float> output(bool sounding) {
    std::vector<float> out(kLength, 0.0f);
    if (sounding)
        for (std::size_t i = 0; i < kLength; ++i)
            out[i] = static_cast<float>(0.1 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
    return out;
}

// The service over `samples` at 48 kHz (none while `running` is false), with the level
// meter's object `level`.
struct Fixture {
    std::vector<float> samples = output(true);
    bool running = true;
    std::optional<json::Value> level;
    SpectrumService spectrum{[this](std::span<float> out) -> std::optional<double> {
                                 if (!running) return std::nullopt;
                                 std::copy(samples.begin(), samples.end(), out.begin());
                                 return 48000.0;
                             },
                             [this] { return level; }};
};

TEST(SpectrumService, StreamsAskingWithinACycleShareOneAnalysis) {
    Fixture f;
    const auto t0 = Clock::time_point{} + 1h;
    const auto first = f.spectrum.latest(t0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->sounding);
    // The tone's band (of 96 from 20 Hz to 20 kHz) reads -20 dB.
    const json::Value frame = json::parse(first->text->substr(first->text.get()->find("{")));
    const auto band = static_cast<std::size_t>(96.0 * std::log(1000.0 / 20.0) / std::log(1000.0));
    EXPECT_NEAR(frame["db"][band].get<double>(), -20.0, 1.5);
    // 32 streams waking 0.9 ms apart take the same frame.
    for (int stream = 0; stream < 32; ++stream) {
        const auto frame_seen = f.spectrum.latest(t0 + stream * 900us);
        ASSERT_TRUE(frame_seen);
        EXPECT_EQ(frame_seen->number, first->number);
        EXPECT_EQ(frame_seen->text, first->text);
    }
    EXPECT_EQ(f.spectrum.analyses(), 1u);
    // A cycle on, the next analysis.
    const auto next = f.spectrum.latest(t0 + kSpectrumCycle);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->number, first->number + 1);
    EXPECT_EQ(f.spectrum.analyses(), 2u);
    // No engine, no frame.
    f.running = false;
    EXPECT_FALSE(f.spectrum.latest(t0 + 2 * kSpectrumCycle));
}

TEST(SpectrumService, DigitalSilenceIsNotAnalysedOnceItsFrameSettles) {
    Fixture f;
    auto t = Clock::time_point{} + 1h;
    auto cycle = [&] {
        t += kSpectrumCycle;
        return f.spectrum.latest(t);
    };
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(cycle());
    // The tone stops: the levels fall frame by frame to the floor, then the frames
    // stand and no analysis runs.
    f.samples = output(false);
    std::optional<SpectrumService::Frame> last;
    for (int i = 0; i < 300; ++i) last = cycle();
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->sounding);
    EXPECT_NE(last->text->find("[-120.0,"), std::string::npos) << *last->text;
    const std::uint64_t settled = f.spectrum.analyses();
    for (int i = 0; i < 300; ++i) EXPECT_EQ(cycle()->number, last->number);
    EXPECT_EQ(f.spectrum.analyses(), settled);
    EXPECT_LT(settled, 10u + 200u);  // the fall took fewer than 200 frames
    // A new meter reading is a new frame; so is sound again.
    f.level = json::Value{{"holdDb", -30.0}, {"limiting", false}, {"peakDb", nullptr}, {"reductionDb", 0.0}};
    const auto with_level = cycle();
    EXPECT_EQ(with_level->number, last->number + 1);
    EXPECT_NE(with_level->text->find("\"holdDb\":-30.0"), std::string::npos);
    f.samples = output(true);
    const auto sounding = cycle();
    EXPECT_EQ(sounding->number, with_level->number + 1);
    EXPECT_TRUE(sounding->sounding);
}

// The levels fall a quarter of the way to the floor per frame while frames follow one
// another; a frame after a lapse (no stream watched) starts from the floor, so the tone
// that sounded when the last stream left never shows falling away.
TEST(SpectrumService, AFrameAfterALapseStartsFromTheFloorNotFromTheToneBefore) {
    struct Row {
        const char* what;
        std::chrono::milliseconds gap;
        double tone_band_db;
    };
    const Row rows[] = {
        {"the next cycle", kSpectrumCycle, -20.0 + 0.25 * (-120.0 + 20.0)},
        {"after a second unwatched", 1000ms, -120.0},
    };
    const auto band = static_cast<std::size_t>(96.0 * std::log(1000.0 / 20.0) / std::log(1000.0));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Fixture f;
        auto t = Clock::time_point{} + 1h;
        for (int i = 0; i < 10; ++i, t += kSpectrumCycle) ASSERT_TRUE(f.spectrum.latest(t));
        f.samples = output(false);
        const auto frame = f.spectrum.latest(t - kSpectrumCycle + r.gap);
        ASSERT_TRUE(frame);
        const json::Value parsed = json::parse(frame->text->substr(frame->text->find("{")));
        EXPECT_NEAR(parsed["db"][band].get<double>(), r.tone_band_db, 1.5);
    }
}

}  // namespace spectrum_service_test
}  // namespace
}  // namespace zov
