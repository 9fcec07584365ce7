// When a tap is suspended to take the rate its device plays at, read from the formats the
// server sets on the tap's own stream and clears, as its param callback hands them. A tap
// suspended once is not suspended again until it tells the format it took: on a wake at
// a new rate the device's format comes while the server still hands the tap buffers for
// its new one, and a second suspension then left the player's sound short of the tap.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/pipewire/server_impl.h"

namespace korvel::audio {
namespace {

using Impl = PipeWireServer::Impl;
using SteadyClock = std::chrono::steady_clock;

// What the server does to a tap, in order: sets a format at a rate, clears it (the tap
// suspended), or what korvel does: suspends it, when it is to be.
struct TapStep {
    enum Kind { format, clear, suspend } kind;
    std::uint32_t rate = 0;
};

struct RateCase {
    std::string name;
    std::vector<TapStep> steps;
    double playing_hz;
    SteadyClock::duration since_last_step;  // how long after the last step the tap is looked at
    bool suspended;                   // whether it is suspended then
};

// The format the server sets on a tap's stream: planar floats, two channels.
void tell(Impl::TapNode& t, std::uint32_t rate) {
    std::uint8_t buffer[1024];
    spa_pod_builder b;
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    spa_audio_info_raw raw{};
    raw.format = SPA_AUDIO_FORMAT_F32P;
    raw.rate = rate;
    raw.channels = 2;
    raw.position[0] = SPA_AUDIO_CHANNEL_FL;
    raw.position[1] = SPA_AUDIO_CHANNEL_FR;
    Impl::on_tap_param(&t, SPA_PARAM_Format, spa_format_audio_raw_build(&b, SPA_PARAM_Format, &raw));
}

TEST(TapRates, ATapIsSuspendedForANewRateOnceUntilItTellsTheFormatItTook) {
    using std::chrono::milliseconds;
    const std::vector<RateCase> cases = {
        {"a tap at the old rate", {{TapStep::format, 48000}}, 44100, milliseconds(0), true},
        {"a tap at the device's rate", {{TapStep::format, 44100}}, 44100, milliseconds(0), false},
        {"a tap holding no format (it takes the graph's rate when it next runs)",
         {{TapStep::format, 48000}, {TapStep::clear}}, 44100, milliseconds(0), false},
        {"a tap suspended a moment ago, its old format not yet cleared",
         {{TapStep::format, 48000}, {TapStep::suspend}}, 44100, milliseconds(40), false},
        {"a tap suspended, cleared, and not yet told its new format",
         {{TapStep::format, 48000}, {TapStep::suspend}, {TapStep::clear}}, 44100, milliseconds(185), false},
        {"a tap that took the new rate", {{TapStep::format, 48000}, {TapStep::suspend}, {TapStep::clear}, {TapStep::format, 44100}},
         44100, milliseconds(0), false},
        {"a tap that took the old rate again", {{TapStep::format, 48000}, {TapStep::suspend}, {TapStep::clear}, {TapStep::format, 48000}},
         44100, milliseconds(0), true},
        {"a tap whose suspension told nothing for as long as it is waited for",
         {{TapStep::format, 48000}, {TapStep::suspend}}, 44100, Impl::kRenegotiationWait, true},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Impl::TapNode t;
        SteadyClock::time_point now = SteadyClock::now();
        for (const TapStep& s : c.steps) {
            if (s.kind == TapStep::format) tell(t, s.rate);
            if (s.kind == TapStep::clear) Impl::on_tap_param(&t, SPA_PARAM_Format, nullptr);
            if (s.kind == TapStep::suspend) {
                ASSERT_TRUE(Impl::needs_renegotiation(t, c.playing_hz, now));
                t.renegotiating = now;
            }
        }
        EXPECT_EQ(Impl::needs_renegotiation(t, c.playing_hz, now + c.since_last_step), c.suspended);
    }
}

}  // namespace
}  // namespace korvel::audio
