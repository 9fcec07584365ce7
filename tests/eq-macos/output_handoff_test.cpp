// The guarded output hand-off as the daemon engages it: a new engine, or the engine
// of a new default output, stays silent until the daemon releases it, and the chain
// the daemon plans for the output fades in from silence; when the chain comes late,
// the flat sound is heard meanwhile, measured here on the speaker's recording.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/eq-macos/running_handle.h"

namespace korvel::engine {
namespace {
namespace output_handoff_test {

using namespace std::chrono_literals;
using testing::Handle;

constexpr double kTone = 0.1;               // the app's -20 dBFS tone at 1 kHz
constexpr double kBoosted = 0.1 * 1.99526;  // under a +6 dB bell at 1 kHz
// The line of an engine heard before its chain came.
constexpr const char* kPlaysUnequalised = "korvel audio: the new engine plays unequalised until its chain is ready";
// The start of the line of a new output whose first sound came late.
constexpr const char* kCameLate = "korvel audio: the first sound on other came late, ";

// 10 ms windows of channel 0 whose tone sits at `level` (within 5 %), counted from
// the first silent window on (what played before the engine took the app over is not
// the engine's): the frames the engine played at that level.
std::size_t frames_at(const std::vector<float>& stereo, double level) {
    const std::vector<double> x = testing::channel(stereo, 0);
    constexpr std::size_t window = 480;
    std::size_t frames = 0;
    bool engine = false;
    for (std::size_t at = 0; at + window <= x.size(); at += window) {
        const std::vector<double> part(x.begin() + static_cast<std::ptrdiff_t>(at),
                                       x.begin() + static_cast<std::ptrdiff_t>(at + window));
        const double a = testing::amplitude_at(part, 1000);
        engine = engine || a < 1e-4;
        if (engine && std::fabs(a - level) < 0.05 * level) frames += window;
    }
    return frames;
}

struct Moved {
    std::vector<float> heard;  // on the new output
    std::string lines;
};

// The default output moves to `to`, its listeners told of it at once or (`told`
// false) never; the daemon hands the chain for it `late` after it asks for a new
// plan. Runs `runs`.
Moved move_output(Handle& h, const Chain& chain, std::chrono::milliseconds late, const std::string& to = "other",
                  bool told = true, std::chrono::milliseconds runs = 1000ms) {
    std::atomic<int> replans{0};
    h.eq->on_replan([&] { ++replans; });
    Moved out;
    ::testing::internal::CaptureStderr();
    h.server->sim.take_played("out");
    h.server->sim.take_played("other");
    h.server->sim.set_default_output(to, told);
    std::optional<audio::Instant> asked;
    bool handed = false;
    for (int step = 0; step < runs / 10ms; ++step) {
        h.server->sim.advance(10ms);
        const audio::Instant now = h.server->clock().now();
        if (replans.exchange(0) > 0 && !asked) asked = now;
        if (asked && !handed && now >= *asked + late) {
            EXPECT_EQ(h.eq->set_preset_on(to, chain, nullptr).outcome, Handing::Outcome::handed);
            handed = true;
        }
    }
    out.lines = ::testing::internal::GetCapturedStderr();
    out.heard = h.server->sim.take_played(to);
    h.eq->on_replan(nullptr);
    return out;
}

audio::DeviceSpec other() {
    audio::DeviceSpec s = Handle::speaker();
    s.uid = "other";
    s.name = "Other";
    return s;
}

TEST(OutputHandoff, ANewEngineIsHeldSilentUntilReleasedAndItsChainFadesInFromSilence) {
    const Chain chain = testing::bell(1000, 6);
    Handle h(chain, Handle::speaker(), true);
    h.advance_to(600ms);
    const std::vector<float> heard = h.server->sim.take_played("out");
    ASSERT_EQ(h.releases().size(), 1u) << "the gate of the first engine";
    EXPECT_EQ(h.status().handoff, std::nullopt) << "released and swapped";
    EXPECT_EQ(frames_at(heard, kTone), 0u) << "no flat sound before the chain";
    EXPECT_NEAR(h.heard_at_1k(200ms), kBoosted, 0.004);
}

TEST(OutputHandoff, AnOutputChangeHushesReleasesAndHearsTheChainPlannedForTheNewOutput) {
    const Chain chain = testing::bell(1000, 6);
    Handle h(chain, Handle::speaker(), true);
    h.server->sim.add_device(other());
    h.advance_to(600ms);
    ASSERT_NEAR(h.heard_at_1k(100ms), kBoosted, 0.004);
    const std::size_t before = h.releases().size();

    // A daemon that plans at once: the chain warms up beside the silent start and
    // fades in from silence; the flat sound is never heard.
    const Moved quick = move_output(h, chain, 20ms);
    EXPECT_EQ(h.releases().size(), before + 2) << "the hush of the old engine, then the new one's gate";
    EXPECT_EQ(h.status().output_device, std::optional<std::string>("other"));
    EXPECT_EQ(h.status().handoff, std::nullopt);
    EXPECT_EQ(frames_at(quick.heard, kTone), 0u) << quick.lines;
    EXPECT_GT(frames_at(quick.heard, kBoosted), 0.7 * 48000);
    EXPECT_EQ(quick.lines.find(kPlaysUnequalised), std::string::npos) << quick.lines;
    EXPECT_EQ(quick.lines.find("came late"), std::string::npos) << "the settle and a chain at once are not late\n"
                                                                << quick.lines;
    EXPECT_LT(testing::largest_second_difference(testing::channel(quick.heard, 0)), 0.01) << "no click";
}

TEST(OutputHandoff, AChainThatComesLateLetsTheFlatSoundBeHeardAfterAQuarterSecond) {
    const Chain chain = testing::bell(1000, 6);
    Handle h(chain, Handle::speaker(), true);
    h.server->sim.add_device(other());
    h.advance_to(600ms);
    const Moved late = move_output(h, chain, 400ms);
    // Silent for the quarter second of the guard, then flat until the chain, handed
    // 400 ms after the engine asked for it, has warmed up and crossfaded in.
    const std::size_t flat = frames_at(late.heard, kTone);
    std::printf("flat sound on the new output: %zu frames (%.0f ms)\n", flat, flat / 48.0);
    EXPECT_GT(flat, 0.1 * 48000);
    EXPECT_LT(flat, 0.35 * 48000);
    EXPECT_GT(frames_at(late.heard, kBoosted), 0.4 * 48000);
    const std::size_t first = late.lines.find(kPlaysUnequalised);
    EXPECT_NE(first, std::string::npos) << late.lines;
    EXPECT_EQ(late.lines.find(kPlaysUnequalised, first + 1), std::string::npos) << "written once";
    // The flat sound came after the quarter second of the guard: late, told once, with
    // the part before the engine started (the 100 ms settle and more) and after it.
    const std::size_t told = late.lines.find(kCameLate);
    ASSERT_NE(told, std::string::npos) << late.lines;
    EXPECT_EQ(late.lines.find(kCameLate, told + 1), std::string::npos) << "written once";
    int took = 0, before = 0, after = 0;
    ASSERT_EQ(std::sscanf(late.lines.c_str() + told + std::strlen(kCameLate),
                          "%d ms after it became the default: its engine had started %d ms after the change and "
                          "sounded %d ms after that",
                          &took, &before, &after),
              3)
        << late.lines;
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 350);
    EXPECT_GE(before, 100);
    EXPECT_NEAR(before + after, took, 1);
    std::printf("%s", late.lines.substr(told, late.lines.find('\n', told) - told + 1).c_str());
    EXPECT_LT(testing::largest_second_difference(testing::channel(late.heard, 0)), 0.01) << "no click";
}

// A pass that another cause started (here the periodic check) can read a new default
// output before the notification of the change arrives, as on a busy machine: the
// change counts from that read, not from the change before it. The engine built there
// is held for the chain the daemon plans for it, which fades in from silence; the flat
// sound is not let in at once as if the guard's quarter second had passed long ago,
// and no late first sound is told.
TEST(OutputHandoff, AChangeReadBeforeItsNotificationCameIsCountedFromThatRead) {
    const Chain chain = testing::bell(1000, 6);
    Handle h(chain, Handle::speaker(), true);
    h.server->sim.add_device(other());
    h.advance_to(600ms);
    // A change told at once, the one whose time is left over.
    ASSERT_EQ(frames_at(move_output(h, chain, 20ms).heard, kTone), 0u);
    const std::size_t before = h.releases().size();
    // Back to the speakers, its notification not come by the time the periodic check
    // (every 5 s) finds the engine behind.
    const Moved back = move_output(h, chain, 20ms, "out", false, 6000ms);
    EXPECT_NE(back.lines.find("korvel audio: the default output is out but the engine still plays on other"),
              std::string::npos)
        << back.lines;
    EXPECT_EQ(h.releases().size(), before + 2) << "the hush of the old engine, then the new one's gate";
    EXPECT_EQ(h.status().output_device, std::optional<std::string>("out"));
    EXPECT_EQ(frames_at(back.heard, kTone), 0u) << back.lines;
    EXPECT_GT(frames_at(back.heard, kBoosted), 0.7 * 48000);
    EXPECT_EQ(back.lines.find(kPlaysUnequalised), std::string::npos) << back.lines;
    EXPECT_EQ(back.lines.find("came late"), std::string::npos) << back.lines;
    // The notification that comes at last moves nothing.
    h.server->sim.take_played("out");
    h.server->sim.tell_default_output();
    h.server->sim.advance(400ms);
    EXPECT_EQ(h.releases().size(), before + 2);
    EXPECT_NEAR(testing::amplitude_at(testing::channel(h.server->sim.take_played("out"), 0), 1000), kBoosted, 0.004);
}

TEST(OutputHandoff, AHandOffTheDaemonNeverReleasesEndsByItselfAfterFiveSecondsWithOneLineEach) {
    // The output changes while the audio watch still follows the first engine's start,
    // or once the engine plays steadily and the watch sleeps until its next look is due.
    for (const auto played : {600ms, 3000ms}) {
        SCOPED_TRACE("the output changes " + std::to_string(played.count()) + " ms in");
        const Chain chain = testing::bell(1000, 6);
        Handle h(chain, Handle::speaker(), true);
        h.server->sim.add_device(other());
        h.advance_to(played);
        ASSERT_NEAR(h.heard_at_1k(100ms), kBoosted, 0.004);
        if (played > 600ms) {
            ASSERT_TRUE(h.eq->supervised().watch_resting.load()) << "the watch sleeps";
        }
        h.releaser = nullptr;  // the daemon stops answering

        ::testing::internal::CaptureStderr();
        h.server->sim.set_default_output("other");
        h.advance_to(played + 3900ms);
        EXPECT_TRUE(h.status().handoff.has_value());
        EXPECT_EQ(h.status().output_device, std::optional<std::string>("out")) << "hushed, not rebuilt yet";
        // The supervisor's pass hushes the engine after its 100 ms settle and wakes the
        // watch, which counts the 5 s from then.
        h.advance_to(played + 5150ms);
        std::string lines = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines.find("was not released in 5 s"), std::string::npos) << lines;
        ::testing::internal::CaptureStderr();
        h.advance_to(played + 5500ms);
        const std::string released = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(released.find("was not released in 5 s: releasing it"), std::string::npos) << released;
        ::testing::internal::CaptureStderr();
        h.server->sim.take_played("other");
        h.advance_to(played + 19400ms);
        lines += released + ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(h.status().output_device, std::optional<std::string>("other"));
        // The old engine's hush, then the new engine's gate; each once.
        std::size_t said = 0;
        for (std::size_t at = lines.find("was not released in 5 s: releasing it"); at != std::string::npos;
             at = lines.find("was not released in 5 s: releasing it", at + 1))
            ++said;
        EXPECT_EQ(said, 2u) << lines;
        // Nothing planned a chain for the new output: its flat sound is heard.
        h.server->sim.take_played("other");
        h.server->sim.advance(200ms);
        EXPECT_NEAR(testing::amplitude_at(testing::channel(h.server->sim.take_played("other"), 0), 1000), kTone,
                    0.002);
    }
}

}  // namespace output_handoff_test
}  // namespace
}  // namespace korvel::engine
