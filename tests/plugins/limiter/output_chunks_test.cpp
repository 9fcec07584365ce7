// The output renderer takes its frames in chunks, the limiter and its cut meter a chunk
// in one call, in place: what comes out and what the meter reads must not depend on
// where the buffers, and so the chunks, begin and end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "eq-core/equalizer.h"
#include "eq-core/output.h"
#include "plugins/limiter/bass.h"
#include "plugins/limiter/limiter.h"
#include "tests/plugins/limiter/signals.h"

namespace korvel_limiter {
namespace {
namespace output_chunks_test {

constexpr double kFs = 48000;
constexpr std::size_t kReading = 4096;  // frames between two readings of the meter

// The limiter stage as the renderer sees it, taking whole runs of frames at once.
class Whole final : public korvel::eq::Stage {
public:
    Whole() : limiter_(2, kFs) { limiter_.install_bass(bass::Bass(false, 2, 3.0, kFs, limiter::kCeiling)); }
    void tick(double* frame, std::size_t channels) noexcept override { limiter_.tick(frame, channels); }
    void tick_frames(double* frames, std::size_t count, std::size_t channels) noexcept override {
        limiter_.tick_frames(frames, count, channels);
    }
    void inherit_state(Stage&) noexcept override {}
    std::uint64_t latency() const noexcept override { return limiter_.latency(); }
    std::uint64_t history_frames() const noexcept override { return limiter_.history_frames(); }
    std::optional<bool> same_plugin(const Stage&) const noexcept override { return std::nullopt; }

private:
    limiter::Limiter limiter_;
};

struct Rendered {
    std::vector<float> samples;
    std::vector<float> least, peak;  // per reading
    std::vector<bool> clipped;
};

// `input` through a fresh renderer at `volume` with the limiter on, in calls of
// `frames` (the last reading's span split where a call would cross it).
Rendered render(const std::vector<float>& input, double volume, std::size_t frames) {
    auto eq = korvel::eq::Equalizer::create(korvel::eq::Preset{}, korvel::eq::Options{}, 2, kFs);
    korvel::eq::Output output(volume, kFs);
    output.set_limiter(std::make_unique<Whole>());
    Rendered out{input, {}, {}, {}};
    const std::size_t total = input.size() / 2;
    for (std::size_t at = 0; at < total;) {
        const std::size_t to_reading = kReading - at % kReading;
        const std::size_t n = std::min({frames, to_reading, total - at});
        output.render(*eq, out.samples.data() + 2 * at, 2 * n, {}, volume);
        at += n;
        if (at % kReading == 0 || at == total) {
            out.least.push_back(output.limiter_min());
            out.peak.push_back(output.peak());
            out.clipped.push_back(output.clipped());
            output.clear_readings();
        }
    }
    return out;
}

// Music pushed past the ceiling, quiet music, digital silence long enough to rest the
// limiter, then loud music again.
std::vector<float> program() {
    std::vector<float> input;
    for (const auto& [frames, peak] : {std::pair{24000u, 1.6}, {12000u, 0.1}, {30000u, 0.0}, {12000u, 1.2}}) {
        const std::vector<double> part = peak > 0.0 ? testing::music_like(frames, peak, 5)
                                                    : std::vector<double>(2 * frames, 0.0);
        for (double x : part) input.push_back(static_cast<float>(x));
    }
    return input;
}

TEST(OutputChunks, TheLimitedOutputAndItsMeterAreTheLimiterAndTheMeterFrameByFrame) {
    // Once the limiter has faded in, each frame out is the limiter's own, ticked frame by
    // frame on the frame times the volume, and each reading of the meter the smallest
    // ratio of the frame out to the frame in as far back as the limiter delays.
    const std::vector<float> input = program();
    constexpr std::size_t kFadedIn = 6 * kReading;
    for (double volume : {1.0, 0.7}) {
        const Rendered rendered = render(input, volume, 1024);
        limiter::Limiter reference(2, kFs);
        reference.install_bass(bass::Bass(false, 2, 3.0, kFs, limiter::kCeiling));
        korvel::eq::Cut cut;
        std::vector<float> least, samples;
        std::vector<bool> clipped;
        float low = 1.0f;
        bool below = false;
        for (std::size_t f = 0; f < input.size() / 2; ++f) {
            double before[2], after[2];
            for (std::size_t c = 0; c < 2; ++c) before[c] = after[c] = static_cast<double>(input[2 * f + c]) * volume;
            reference.tick(after, 2);
            if (const auto r = cut.cut(before, after, reference.latency())) {
                below = below || *r < 0.9885531;
                low = std::min(low, static_cast<float>(*r));
            }
            for (double x : after) samples.push_back(static_cast<float>(x));
            if ((f + 1) % kReading == 0 || f + 1 == input.size() / 2) {
                least.push_back(low);
                clipped.push_back(below);
                low = 1.0f;
                below = false;
            }
        }
        EXPECT_EQ(std::memcmp(rendered.samples.data() + 2 * kFadedIn, samples.data() + 2 * kFadedIn,
                              (samples.size() - 2 * kFadedIn) * sizeof(float)),
                  0)
            << volume;
        const std::size_t first = kFadedIn / kReading;
        EXPECT_EQ(std::vector<float>(rendered.least.begin() + first, rendered.least.end()),
                  std::vector<float>(least.begin() + first, least.end()))
            << volume;
        EXPECT_EQ(std::vector<bool>(rendered.clipped.begin() + first, rendered.clipped.end()),
                  std::vector<bool>(clipped.begin() + first, clipped.end()))
            << volume;
    }
}

TEST(OutputChunks, TheLimitedOutputAndItsMeterAreTheSameWhateverTheBufferLengths) {
    const std::vector<float> input = program();
    for (double volume : {1.0, 0.7}) {
        const Rendered whole = render(input, volume, 4096);
        // The readings must show the limiter at work, or the comparison says little.
        EXPECT_LT(*std::min_element(whole.least.begin(), whole.least.end()), 0.9f) << volume;
        for (std::size_t frames : {1u, 7u, 64u, 255u, 1024u}) {
            const Rendered other = render(input, volume, frames);
            EXPECT_EQ(std::memcmp(other.samples.data(), whole.samples.data(), input.size() * sizeof(float)), 0)
                << volume << " in calls of " << frames;
            EXPECT_EQ(other.least, whole.least) << volume << " in calls of " << frames;
            EXPECT_EQ(other.peak, whole.peak) << volume << " in calls of " << frames;
            EXPECT_EQ(other.clipped, whole.clipped) << volume << " in calls of " << frames;
        }
    }
}

}  // namespace output_chunks_test
}  // namespace
}  // namespace korvel_limiter
