/*
 * Checks the measurement of a stage's frequency response, using stages whose behaviour is a small
 * function given by the test. A factory hands that function to a new stage, `measure` builds and
 * plays the stage, and the result is a `Measured`, a `NoStage` or an `Unmeasurable` with a reason.
 * From a `Measured` the tests derive gain curves and compare them with values worked out by hand.
 * Other tests cover the linearity and decay flags, and the refusal of latencies, sample rates and
 * channel counts that cannot be measured.
 */
#include "eq-core/stage_measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace korvel::eq::headroom {
namespace {
namespace stage_measurement_test {

// A stage whose frame processing is a test's function; `state` carries its memory.
class FnStage final : public Stage {
public:
    using Fn = std::function<void(double* frame, std::size_t channels, std::vector<double>& state)>;
    // The one latency figure also serves as the history length.
    FnStage(Fn fn, std::uint64_t latency) : fn_(std::move(fn)), latency_(latency) {}
    void tick(double* frame, std::size_t channels) noexcept override { fn_(frame, channels, state_); }
    void inherit_state(Stage&) noexcept override {}
    std::uint64_t latency() const noexcept override { return latency_; }
    std::uint64_t history_frames() const noexcept override { return latency_; }
    std::optional<bool> same_plugin(const Stage&) const noexcept override { return std::nullopt; }

private:
    Fn fn_;
    std::uint64_t latency_;
    // Starts empty in each new stage. A function that needs memory sizes it on its first frame,
    // when it learns the channel count.
    std::vector<double> state_;
};

class FnFactory final : public StageFactory {
public:
    explicit FnFactory(FnStage::Fn fn, std::uint64_t latency = 0, bool builds = true)
        : fn_(std::move(fn)), latency_(latency), builds_(builds) {}
    std::unique_ptr<Stage> build(std::size_t, double) override {
        // Counted before the refusal below, so a build that returns null counts too.
        ++built;
        if (!builds_) return nullptr;
        return std::make_unique<FnStage>(fn_, latency_);
    }
    // Goes through `build`, so `built` counts both ways of asking.
    Built build_revised(std::size_t channels, double fs) override { return {build(channels, fs), std::nullopt}; }
    std::optional<Revision> revision() const override { return std::nullopt; }
    int built = 0;

private:
    FnStage::Fn fn_;
    std::uint64_t latency_;
    bool builds_;
};

void pass_through(double*, std::size_t, std::vector<double>&) {}

// Delays every channel by d frames.
FnStage::Fn delay(std::size_t d) {
    // `line` holds one run of d + 1 slots per channel, back to back, with the newest sample in
    // slot 0.
    return [d](double* frame, std::size_t channels, std::vector<double>& line) {
        if (line.empty()) line.assign(channels * (d + 1), 0.0);
        for (std::size_t c = 0; c < channels; ++c) {
            double* ring = line.data() + c * (d + 1);
            // Runs from the oldest slot down; the other way round, slot 0 would be copied into
            // every slot. With d = 2 the input 1, 0, 0 comes out as 0, 0, 1. With d = 0 the loop
            // does nothing and the sample passes straight through.
            for (std::size_t k = d; k > 0; --k) ring[k] = ring[k - 1];
            ring[0] = frame[c];
            frame[c] = ring[d];
        }
    };
}

// Returns a reference into `m`, so callers keep the result in a named variable; a temporary would
// leave the reference dangling.
const Measured& measured(const Measurement& m) {
    if (const auto* unmeasurable = std::get_if<Unmeasurable>(&m)) ADD_FAILURE() << unmeasurable->reason;
    // Throws if `m` holds anything else, which ends the test after the reason has been recorded.
    return std::get<Measured>(m);
}

void expect_all(const std::vector<double>& curve, double value, const char* name) {
    // A fatal assertion leaves this helper but not the test that called it.
    ASSERT_FALSE(curve.empty()) << name;
    // Counting the bins gives one failure per curve instead of one for each of up to tens of
    // thousands of bins.
    std::size_t off = 0;
    for (double v : curve) off += std::fabs(v - value) > 1e-9 ? 1 : 0;
    EXPECT_EQ(off, 0u) << name << " differs from " << value << " in " << off << " bins";
}

TEST(StageMeasurement, PassThroughMeasuresOneInEveryBin) {
    for (std::size_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        FnFactory factory(pass_through);
        const Measurement result = measure(factory, channels, 48000.0);
        const Measured& m = measured(result);
        EXPECT_TRUE(m.linear);
        EXPECT_TRUE(m.decayed);
        EXPECT_DOUBLE_EQ(m.step, 48000.0 / 65536.0);
        ASSERT_EQ(m.spectra.size(), channels);
        // A real signal's 65,536-point FFT has 32,769 distinct bins, from DC to Nyquist inclusive.
        ASSERT_EQ(m.spectra[0][0].size(), 65536u / 2 + 1);
        const Gain gain = m.gain();
        EXPECT_EQ(gain.step, m.step);
        expect_all(gain.peak, 1.0, "peak");
        expect_all(gain.typical, 1.0, "typical");
        expect_all(gain.mid_power, 1.0, "mid_power");
        expect_all(gain.side_power, 1.0, "side_power");
    }
}

TEST(StageMeasurement, DelayWithItsLatencyMeasuresLikePassThrough) {
    const std::size_t d = 37;
    FnStage stage(delay(d), d);
    // The window is d frames longer than the 96,001 that follow the latency, and 12,000 frames are
    // a quarter second at 48 kHz.
    const Impulses responses = impulses(stage, 2, d + 96001, d, 12000);
    EXPECT_TRUE(responses.decayed);
    for (const auto& per_input : responses.responses) {
        // Responses are cut to 38 frames, ending at the delayed impulse. The silent cross-channel
        // ones keep the same length, so index d is valid in them below.
        for (const auto& response : per_input) EXPECT_EQ(response.size(), d + 1);
    }
    EXPECT_EQ(responses.responses[0][0][d], 1.0);
    EXPECT_EQ(responses.responses[0][1][d], 0.0);

    FnFactory factory(delay(d), d);
    const Measurement result = measure(factory, 2, 48000.0);
    const Gain gain = measured(result).gain();
    expect_all(gain.peak, 1.0, "peak");
    expect_all(gain.typical, 1.0, "typical");
    expect_all(gain.mid_power, 1.0, "mid_power");
    expect_all(gain.side_power, 1.0, "side_power");
}

TEST(StageMeasurement, MixingStageGivesCurvesFromTheDefinitions) {
    // out0 = in0 + 0.5 in1, out1 = 0.25 in0 - in1: flat responses, so every bin holds
    //   output 0: in phase 1.5, anti-phase 0.5, summed magnitudes 1.5;
    //   output 1: in phase -0.75, anti-phase 1.25, summed magnitudes 1.25.
    FnFactory factory([](double* frame, std::size_t, std::vector<double>&) {
        // Both inputs are read first because the second output needs in0 after frame[0] has been
        // overwritten.
        const double a = frame[0], b = frame[1];
        frame[0] = a + 0.5 * b;
        frame[1] = 0.25 * a - b;
    });
    const Measurement result = measure(factory, 2, 44100.0);
    const Measured& m = measured(result);
    EXPECT_TRUE(m.linear);
    const Gain gain = m.gain();
    // The larger of the two outputs counts: 1.5 against 1.25.
    expect_all(gain.peak, 1.5, "peak");
    // Power weighted three quarters in phase and one quarter anti-phase: sqrt(1.6875 + 0.0625),
    // about 1.323, for output 0. The same sum for output 1 gives about 0.901.
    expect_all(gain.typical, std::sqrt(0.75 * 1.5 * 1.5 + 0.25 * 0.5 * 0.5), "typical");
    // Mid and side power average the squared gains of the two outputs: 1.40625 here for in-phase
    // input, 0.90625 below for anti-phase.
    expect_all(gain.mid_power, (1.5 * 1.5 + 0.75 * 0.75) / 2, "mid_power");
    expect_all(gain.side_power, (0.5 * 0.5 + 1.25 * 1.25) / 2, "side_power");

    // The curve feeds the chain's peak: 1.5 in every bin is +3.52 dB.
    const std::vector<Gain> gains = {gain};
    EXPECT_NEAR(chain_peak_db(Preset{}, gains, false, 2, 44100.0, false), 20 * std::log10(1.5), 1e-9);
}

TEST(StageMeasurement, LinearityAndTimeInvarianceTest) {
    struct Row {
        const char* name;
        FnStage::Fn fn;
        bool linear;
    };
    // Silence counts as linear, as a gain of zero. The offset fails because silent input gives
    // sound. The clipper is a plain gain of one up to 0.5, so it shows only when a probe goes
    // beyond that.
    const std::vector<Row> rows = {
        {"silence", [](double* f, std::size_t n, std::vector<double>&) { std::fill(f, f + n, 0.0); }, true},
        {"gain", [](double* f, std::size_t n, std::vector<double>&) { for (std::size_t c = 0; c < n; ++c) f[c] *= 0.3; }, true},
        {"offset", [](double* f, std::size_t n, std::vector<double>&) { for (std::size_t c = 0; c < n; ++c) f[c] += 0.01; }, false},
        {"clipper", [](double* f, std::size_t n, std::vector<double>&) { for (std::size_t c = 0; c < n; ++c) f[c] = std::clamp(f[c], -0.5, 0.5); }, false},
        {"gain that rises over time",
         [](double* f, std::size_t n, std::vector<double>& s) {
             if (s.empty()) s.assign(1, 0.0);
             // Steps once per frame, not per channel. Any single frame is scaled linearly, but the
             // gain is 0.00001 at the first frame and 0.48 after 48,000, so the stage is not
             // time-invariant.
             s[0] += 1e-5;
             for (std::size_t c = 0; c < n; ++c) f[c] *= s[0];
         },
         false},
        {"NaN", [](double* f, std::size_t n, std::vector<double>&) { std::fill(f, f + n, std::nan("")); }, false},
    };
    for (const Row& row : rows) {
        FnFactory factory(row.fn);
        const Measurement result = measure(factory, 2, 48000.0);
        // Even the NaN row must come back as a `Measured` with `linear` false, not as
        // `Unmeasurable`.
        EXPECT_EQ(measured(result).linear, row.linear) << row.name;
    }
}

TEST(StageMeasurement, LongTailIsNotDecayed) {
    // A one-pole feedback of 0.9999 is still near 1e-4 at the window's last quarter second.
    FnFactory factory([](double* f, std::size_t n, std::vector<double>& s) {
        // One feedback value per channel. After n frames an impulse has shrunk to 0.9999^n: about
        // 2.2e-4 after 84,000 frames and 6.8e-5 after 96,000.
        if (s.empty()) s.assign(n, 0.0);
        for (std::size_t c = 0; c < n; ++c) f[c] = s[c] = f[c] + 0.9999 * s[c];
    });
    const Measurement result = measure(factory, 1, 48000.0);
    const Measured& m = measured(result);
    EXPECT_FALSE(m.decayed);
    // The response ran to the window's end: 96,001 frames take a 131,072-point FFT.
    EXPECT_DOUBLE_EQ(m.step, 48000.0 / 131072.0);
}

TEST(StageMeasurement, NoStageAndUnmeasurableStages) {
    // A factory that builds nothing gives `NoStage`, which is kept apart from a stage that cannot
    // be measured.
    FnFactory none(pass_through, 0, false);
    EXPECT_TRUE(std::holds_alternative<NoStage>(measure(none, 2, 48000.0)));

    // Latencies no window can hold are refused before anything is played or allocated.
    for (std::uint64_t latency : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 40,
                                  kMaxWindowFrames}) {
        // For the largest 64-bit latency, latency + 96,001 would wrap round to 96,000 and look
        // like an ordinary window. A latency of `kMaxWindowFrames` leaves no room for a response
        // after it.
        FnFactory absurd(pass_through, latency);
        const Measurement result = measure(absurd, 2, 48000.0);
        ASSERT_TRUE(std::holds_alternative<Unmeasurable>(result)) << latency;
        EXPECT_EQ(std::get<Unmeasurable>(result).reason,
                  "reports a latency of " + std::to_string(latency) + " frames, too long to measure at this sample rate");
    }
    // Eight channels take 64 spectra: the bin budget bounds their window sooner than
    // the frame bound does (600,000 frames would fit a stereo measurement).
    FnFactory wide(pass_through, 600000);
    EXPECT_TRUE(std::holds_alternative<Unmeasurable>(measure(wide, 8, 48000.0)));
    // The latency is known only from a built stage, so one build is expected, and no further one
    // after the refusal.
    EXPECT_EQ(wide.built, 1);

    // NaN needs its own care in a range check, since fs <= 0 is false for it. 1e9 is finite and
    // positive but still refused.
    for (double fs : {0.0, -48000.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e9}) {
        FnFactory factory(pass_through);
        const Measurement result = measure(factory, 2, fs);
        EXPECT_TRUE(std::holds_alternative<Unmeasurable>(result)) << fs;
        // The rate is refused before the factory is asked for a stage.
        EXPECT_EQ(factory.built, 0) << fs;
    }
    // Zero channels, and one more than the eight used above.
    for (std::size_t channels : {0u, 9u}) {
        FnFactory factory(pass_through);
        EXPECT_TRUE(std::holds_alternative<Unmeasurable>(measure(factory, channels, 48000.0))) << channels;
    }
}

TEST(StageMeasurement, GainOfAnEmptyMeasurementIsEmpty) {
    // Without spectra there is no first channel to size the curves from, so `gain` must return
    // them empty.
    Measured empty;
    empty.step = 1.0;
    const Gain gain = empty.gain();
    EXPECT_TRUE(gain.peak.empty());
    EXPECT_TRUE(gain.mid_power.empty());
}

}  // namespace stage_measurement_test
}  // namespace
}  // namespace korvel::eq::headroom
