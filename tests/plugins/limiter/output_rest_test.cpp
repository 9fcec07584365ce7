// The output renderer leaves the limiter alone in long silence: only once ticking it
// could change nothing, so that what comes out is the same to the bit.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "eq-core/equalizer.h"
#include "eq-core/output.h"
#include "plugins/limiter/bass.h"
#include "plugins/limiter/limiter.h"
#include "tests/plugins/limiter/signals.h"

namespace korvel_limiter {
namespace {
namespace output_rest_test {

constexpr double kFs = 48000;
constexpr std::size_t kMusic = 47 * 512;      // frames, about half a second
constexpr std::size_t kSilence = 2063 * 512;  // 22 s, longer than the history (21 s with dynamic bass on)

// The limiter stage as the renderer sees it; with `never_rests` it reports a history below its
// latency (unbounded), which the renderer never lets rest.
class Wrapped final : public korvel::eq::Stage {
public:
    Wrapped(bool bass_on, bool never_rests) : limiter_(2, kFs), never_rests_(never_rests) {
        limiter_.install_bass(bass::Bass(bass_on, 2, 3.0, kFs, limiter::kCeiling));
    }
    void tick(double* frame, std::size_t channels) noexcept override {
        ++ticks;
        limiter_.tick(frame, channels);
    }
    void inherit_state(Stage&) noexcept override {}
    std::uint64_t latency() const noexcept override { return limiter_.latency(); }
    std::uint64_t history_frames() const noexcept override { return never_rests_ ? 0 : limiter_.history_frames(); }
    std::optional<bool> same_plugin(const Stage&) const noexcept override { return std::nullopt; }
    std::uint64_t ticks = 0;

private:
    limiter::Limiter limiter_;
    bool never_rests_;
};

TEST(OutputLimiterRest, LongSilenceRestsTheLimiterWithoutChangingTheOutput) {
    for (bool bass_on : {false, true}) {
        auto eq_a = korvel::eq::Equalizer::create(korvel::eq::Preset{}, korvel::eq::Options{}, 2, kFs);
        auto eq_b = korvel::eq::Equalizer::create(korvel::eq::Preset{}, korvel::eq::Options{}, 2, kFs);
        korvel::eq::Output resting(1.0, kFs), ticking(1.0, kFs);
        auto stage = std::make_unique<Wrapped>(bass_on, false);
        Wrapped* counted = stage.get();
        resting.set_limiter(std::move(stage));
        ticking.set_limiter(std::make_unique<Wrapped>(bass_on, true));

        // Loud music, silence, loud music again.
        const auto music = testing::music_like(kMusic, 1.6, 9);
        std::vector<float> input;
        for (double x : music) input.push_back(static_cast<float>(x));
        input.resize(input.size() + 2 * kSilence, 0.0f);
        for (double x : music) input.push_back(static_cast<float>(x));

        std::vector<float> a = input, b = input;
        std::uint64_t ticks_at_resume = 0;
        const std::size_t resume = 2 * (kMusic + kSilence);
        for (std::size_t at = 0; at < a.size(); at += 1024) {
            if (at == resume) ticks_at_resume = counted->ticks;
            resting.render(*eq_a, a.data() + at, 1024, {}, 1.0);
            ticking.render(*eq_b, b.data() + at, 1024, {}, 1.0);
        }
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << bass_on;
        // It rested through most of the silence, and works again once music is back.
        EXPECT_LT(ticks_at_resume, kMusic + kSilence - 24000) << bass_on;
        EXPECT_EQ(counted->ticks - ticks_at_resume, kMusic) << bass_on;
    }
}

}  // namespace output_rest_test
}  // namespace
}  // namespace korvel_limiter
