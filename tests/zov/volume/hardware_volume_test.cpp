// Keep full volume's bare-hardware and start-up roads to the device, on a simulated
// audio server whose clock moves only when the test waits: reads, writes and mutes land
// on the device's control, nothing is raised without an engine, and a record made at
// start is saved into the store being loaded.

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/audio/simulated_server.h"
#include "tests/support/temp_folder.h"
#include "zov/store/store.h"
#include "zov/volume/hardware_volume.h"

namespace zov {
namespace {
namespace hardware_volume_test {

using namespace std::chrono_literals;
namespace audio = korvel::audio;

class BareHardware : public ::testing::Test {
protected:
    void SetUp() override {
        audio::DeviceSpec dac;
        dac.uid = "dac";
        dac.name = "DAC";
        dac.volume[0]->db = -20;
        server_.add_device(dac);
    }
    audio::SimulatedServer server_{audio::SimulatedServer::Mode::manual};
    gain_move::CoreAudio bare_{server_};
};

TEST_F(BareHardware, ReadsWritesAndMutesTheDevicesOwnControls) {
    auto reading = bare_.read("dac");
    ASSERT_TRUE(reading);
    EXPECT_NEAR(reading->db, -20.0, 0.01);
    EXPECT_FALSE(bare_.read("nope"));

    EXPECT_FALSE(bare_.write("dac", -26.0));
    EXPECT_NEAR(server_.volume_db("dac", 0), -26.0, 0.01);
    auto settled = bare_.settle("dac", 200ms, -20.0);
    ASSERT_TRUE(settled);
    EXPECT_NEAR(*settled, -26.0, 0.01);
    EXPECT_FALSE(bare_.mute("dac", true));
    EXPECT_TRUE(bare_.read("dac")->mute);
    EXPECT_NEAR(server_.volume_db("dac", 0), -26.0, 0.01);
    EXPECT_TRUE(bare_.write("nope", -3.0));
}

TEST_F(BareHardware, WithoutEngineOrStoreNothingIsRaisedCutOrRecorded) {
    EXPECT_EQ(bare_.raise("dac", RaiseAck{"dac", 7}, -3.0), "no engine: nothing is raised");
    EXPECT_FALSE(bare_.cut("dac", 6.0));
    EXPECT_FALSE(bare_.current("dac"));
    EXPECT_EQ(bare_.record("dac", gain_move::Moved{3.0, -6.0, false}), "no store");
    EXPECT_EQ(bare_.ineligible("dac", "why"), "no store");
    EXPECT_NEAR(server_.volume_db("dac", 0), -20.0, 0.01);
}

TEST_F(BareHardware, AtStartARecordIsSavedIntoTheStoreBeingLoaded) {
    testing::TempFolder dir;
    const auto file = dir.path() / "zov.json";
    Store loading = Store::fresh();
    gain_move::Starting starting(file, bare_, loading);
    const std::uint64_t revision = loading.revision;
    ASSERT_FALSE(starting.record("dac", gain_move::Moved{3.5, -6.0, true}));
    EXPECT_EQ(loading.revision, revision);
    const StoreRead read = Store::read(file);
    ASSERT_EQ(read.outcome, StoreRead::Outcome::Read) << read.message;
    EXPECT_EQ(gain_move::recorded(read.store->output("dac")), (gain_move::Moved{3.5, -6.0, true}));

    ASSERT_FALSE(starting.record("dac", std::nullopt));
    EXPECT_FALSE(gain_move::recorded(Store::read(file).store->output("dac")));
    // What the bare hardware does goes through.
    EXPECT_FALSE(starting.write("dac", -30.0));
    EXPECT_NEAR(server_.volume_db("dac", 0), -30.0, 0.01);
}

}  // namespace hardware_volume_test
}  // namespace
}  // namespace zov
