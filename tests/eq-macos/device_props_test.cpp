// Whether a process sounds, and waiting for a device volume that is still moving to
// settle, on a simulated server whose clock the test drives.

#include <gtest/gtest.h>

#include "eq-macos/engine/device.h"
#include "eq-macos/volume/device_volume.h"
#include "platform/audio/world.h"
#include "tests/eq-macos/engine_world.h"

namespace korvel::engine {
namespace {
namespace device_props_test {

using namespace std::chrono_literals;

TEST(DeviceProperties, AProcessOutputsAudioOnlyWhileItPlays) {
    audio::SimulatedServer sim(audio::SimulatedServer::Mode::manual);
    sim.add_device(audio::default_speakers());
    audio::ProcessSpec p;
    p.pid = 901;
    p.playing = true;
    sim.add_process(p);
    p.pid = 902;
    p.playing = false;
    sim.add_process(p);
    EXPECT_TRUE(outputs_audio(sim, 901));
    EXPECT_FALSE(outputs_audio(sim, 902));
    EXPECT_FALSE(outputs_audio(sim, 903)) << "no such process";
    sim.inject({audio::Call::get, std::nullopt, audio::Selector::process_running_output, audio::status::param, false, true});
    EXPECT_FALSE(outputs_audio(sim, 901)) << "a reply of the wrong size";
}

TEST(DeviceProperties, AMovingVolumeIsWaitedForUntilTwoReadingsAgree) {
    testing::RecordingServer server(audio::SimulatedServer::Mode::manual);
    audio::DeviceSpec out = audio::default_speakers();
    out.volume[0]->db = -20;
    server.sim.add_device(out);
    const audio::Instant start = server.clock().now();
    // The device takes 40 ms to get from -20 dB to -10 dB, a step every 10 ms.
    server.before_get = [&](audio::ObjectId, const audio::Address& a) -> std::optional<audio::Status> {
        if (a.selector != audio::Selector::volume_db) return std::nullopt;
        const auto since = server.clock().now() - start;
        const double db = since >= 40ms ? -10 : since >= 30ms ? -12 : since >= 20ms ? -14 : since >= 10ms ? -17 : -20;
        if (server.sim.volume_db(out.uid, 0) != db) server.sim.set_volume(out.uid, 0, db);
        return std::nullopt;
    };
    auto settled = settled_on(server, out.uid, 200ms, -20);
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(settled->db, -10);
    EXPECT_LT(server.clock().now() - start, 100ms) << "it returns once two readings agree";

    // A volume that does not move away is read once more at the deadline.
    const audio::Instant again = server.clock().now();
    settled = settled_on(server, out.uid, 200ms, -10);
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(settled->db, -10);
    EXPECT_GE(server.clock().now() - again, 200ms);
    EXPECT_FALSE(settled_on(server, "gone", 200ms, 0).has_value());
}

}  // namespace device_props_test
}  // namespace
}  // namespace korvel::engine
