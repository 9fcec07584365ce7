// Switching the output's sample rate through the daemon's handle, on a simulated USB
// interface whose clock the test moves: the engine hushes fast, the device relocks,
// the engine is rebuilt at the new rate and the sound fades in once it runs steadily;
// a device that never gets there is given up within the bound.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/eq-macos/running_handle.h"

namespace korvel::engine {
namespace {
namespace switch_test {

using namespace std::chrono_literals;
using testing::Handle;

audio::DeviceSpec usb_dac() {
    audio::DeviceSpec s = Handle::speaker();
    s.name = "USB DAC";
    s.transport = audio::Transport::usb;
    s.rate_hz = 48000;
    s.rates = {{44100, 44100}, {48000, 48000}};
    return s;
}

// Frames whose both channels stay below -80 dBFS.
std::size_t silent_frames(const std::vector<float>& stereo) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2)
        if (std::fabs(stereo[i]) < 1e-4f && std::fabs(stereo[i + 1]) < 1e-4f) ++n;
    return n;
}

struct Switched {
    Result<std::optional<double>> result = std::optional<double>{};
    std::string lines;
};

// Asks for `hz` on a thread of its own while the clock moves (the switch waits a
// little for the hush to reach the output), running `before_write` right before the
// device is written, then lets `after` pass. The clock moves only while the ask sleeps
// on it: a thread the machine leaves unscheduled must not see the switch's whole
// window pass before it writes the rate.
Switched switch_to(Handle& h, double hz, std::chrono::milliseconds after,
                   const std::function<void()>& before_write = nullptr) {
    Switched out;
    ::testing::internal::CaptureStderr();
    testing::while_clock_waits(h.server->sim, [&] { out.result = h.eq->set_sample_rate(before_write, hz); });
    h.server->sim.advance(after);
    out.lines = ::testing::internal::GetCapturedStderr();
    return out;
}

TEST(RateSwitch, HushesFastSettlesAndFadesInOnceTheEngineRunsSteadilyWithoutAClick) {
    Handle h(Chain{}, usb_dac());
    h.server->sim.set_rate_behaviour("out", 40ms);
    h.advance_to(500ms);
    Status s = h.status();
    ASSERT_TRUE(s.running);
    EXPECT_TRUE(s.dac);
    EXPECT_EQ(s.available_rates, (std::vector<double>{44100, 48000}));
    ASSERT_NEAR(h.heard_at_1k(200ms), 0.1, 0.002);

    h.server->sim.take_played("out");
    const Switched sw = switch_to(h, 44100, 1500ms);
    const std::vector<float> heard = h.server->sim.take_played("out");
    ASSERT_EQ(std::get<std::optional<double>>(sw.result), std::optional<double>(44100));
    EXPECT_NE(sw.lines.find("korvel: switching the USB output (device " + std::to_string(h.device) +
                            ") 48000 -> 44100 Hz (44100 Hz asked); hushed: true"),
              std::string::npos)
        << sw.lines;
    EXPECT_NE(sw.lines.find("Hz set +"), std::string::npos) << sw.lines;
    EXPECT_NE(sw.lines.find(": the engine runs at the rate"), std::string::npos) << sw.lines;
    EXPECT_NE(sw.lines.find(": steady (0 restart(s), 0 stall(s)): faded in"), std::string::npos) << sw.lines;
    EXPECT_EQ(sw.lines.find("gave up"), std::string::npos) << sw.lines;
    // The aggregate followed the device: the engine is retuned in place, and the apps
    // are looked at while the switch is followed.
    const std::string device = std::to_string(h.device);
    EXPECT_NE(sw.lines.find("korvel: switch to 44100 Hz +"), std::string::npos) << sw.lines;
    EXPECT_NE(sw.lines.find(" ms: engine Retune (engine Some((" + device + ", 48000, false)), output Some((" + device +
                            ", 44100)), aggregate at Some(44100), inputs 1 stream(s))"),
              std::string::npos)
        << sw.lines;
    EXPECT_NE(sw.lines.find(" ms: apps looked at, playing: [\"com.example.player\"]"), std::string::npos) << sw.lines;

    // Silent from the hush until the engine has run 300 ms at the new rate; then the
    // tone is back, whole, at the new rate.
    EXPECT_LT(sw.lines.find("the engine runs at the rate"), sw.lines.find("faded in"));
    EXPECT_GE(silent_frames(heard), 0.3 * 44100) << "the engine stayed muted until it was steady";
    s = h.status();
    EXPECT_EQ(s.sample_rate, std::optional<double>(44100));
    EXPECT_TRUE(h.eq->steady());
    EXPECT_NEAR(h.heard_at_1k(200ms, 44100), 0.1, 0.002);
    // No click: the largest second difference stays near the tone's own
    // (0.1 x (2 pi 1000 / 44100)^2 = 0.002), far below a step's.
    EXPECT_LT(testing::largest_second_difference(testing::channel(heard, 0)), 0.01);
}

TEST(RateSwitch, ADeviceThatNeverTakesTheRateIsGivenUpWithinTheBoundAsNotOurs) {
    Handle h(Chain{}, usb_dac());
    h.server->sim.set_rate_behaviour("out", 60s);  // it relocks far too late
    h.advance_to(500ms);
    ASSERT_NEAR(h.heard_at_1k(200ms), 0.1, 0.002);
    const Switched sw = switch_to(h, 44100, 3500ms);
    EXPECT_NE(sw.lines.find("the DAC isn't at the rate by CAP (engine at Some(48000) Hz, aggregate at "
                            "Some(48000), DAC at Some(48000)): not ours, fading in"),
              std::string::npos)
        << sw.lines;
    EXPECT_NE(sw.lines.find("korvel: switch to 44100 Hz (device " + std::to_string(h.device) + ") +3"),
              std::string::npos)
        << "given up at 3 s: " << sw.lines;
    // The sound is back and the user is not told: the device, not the engine, failed.
    EXPECT_NEAR(h.heard_at_1k(200ms), 0.1, 0.002);
    EXPECT_EQ(h.status().switch_notice, std::nullopt);
    EXPECT_TRUE(h.eq->steady());
}

TEST(RateSwitch, AnEngineThatNeverRunsSteadilyAtTheRateIsGivenUpAndTheUserTold) {
    Handle h(Chain{}, usb_dac());
    h.server->sim.set_rate_behaviour("out", 20ms);
    h.advance_to(500ms);
    // The device takes the rate but stops calling the engine.
    const Switched sw = switch_to(h, 44100, 3500ms, [&] { h.server->sim.stall("out", true); });
    ASSERT_EQ(std::get<std::optional<double>>(sw.result), std::optional<double>(44100)) << sw.lines;
    EXPECT_NE(sw.lines.find(": the IO stalled: not called for "), std::string::npos) << sw.lines;
    EXPECT_NE(sw.lines.find("gave up (CAP): "), std::string::npos) << sw.lines;
    EXPECT_NE(sw.lines.find("; fading in, telling the user"), std::string::npos) << sw.lines;
    EXPECT_NE(sw.lines.find("korvel: telling the user: USB DAC didn't take 44.1 kHz cleanly; if the sound is "
                            "wrong, re-plug it"),
              std::string::npos)
        << sw.lines;
    EXPECT_EQ(h.status().switch_notice,
              std::optional<std::string>("USB DAC didn't take 44.1 kHz cleanly; if the sound is wrong, re-plug it"));
    h.server->sim.stall("out", false);
}

TEST(RateSwitch, ARefusedWriteEndsTheHushAndARequestForTheSameRateChangesNothing) {
    Handle h(Chain{}, usb_dac());
    h.server->sim.set_rate_behaviour("out", 0ms, audio::status::unsupported_format);
    h.advance_to(500ms);
    const Switched sw = switch_to(h, 44100, 300ms);
    ASSERT_TRUE(std::holds_alternative<Error>(sw.result));
    EXPECT_NE(sw.lines.find("hushed: true"), std::string::npos) << sw.lines;
    EXPECT_NEAR(h.heard_at_1k(200ms), 0.1, 0.002) << "the hush ended with the failed write";
    EXPECT_TRUE(h.eq->steady());
    const Switched same = switch_to(h, 48000, 100ms);
    EXPECT_EQ(std::get<std::optional<double>>(same.result), std::nullopt);
    EXPECT_NE(same.lines.find("48000 Hz asked, nothing to set"), std::string::npos) << same.lines;
}

}  // namespace switch_test
}  // namespace
}  // namespace korvel::engine
