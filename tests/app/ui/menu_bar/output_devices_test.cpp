// The status menu's outputs, read from a simulated audio server: which devices are listed
// and with which format line, the default output, and a switch the server refuses.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/support/log.h"
#include "app/ui/menu_bar/output_devices.h"
#include "platform/audio/simulated_server.h"

namespace korvel::app {
namespace {
namespace output_devices_test {

using audio::DeviceSpec;
using Output = StatusMenuModel::Output;

DeviceSpec device(std::string uid, std::string name, double rate, std::uint32_t outputs = 2, std::uint32_t bits = 0) {
    DeviceSpec spec;
    spec.uid = std::move(uid);
    spec.name = std::move(name);
    spec.rate_hz = rate;
    spec.output_channels = outputs;
    spec.output_bits = bits;
    return spec;
}

// The log's lines while it lives.
struct LogLines {
    std::mutex mu;
    std::vector<std::string> lines;
    LogSink before;
    LogLines() {
        before = setLogSink([this](std::string_view line) {
            std::lock_guard lock(mu);
            lines.emplace_back(line);
        });
    }
    ~LogLines() { setLogSink(before); }
};

struct OutputsOf : ::testing::Test {
    std::shared_ptr<audio::SimulatedServer> server =
        std::make_shared<audio::SimulatedServer>(audio::SimulatedServer::Mode::manual);
    OutputDevices outputs{server};
    audio::ObjectId speakers = 0, dac = 0, theatre = 0, silent = 0, nameless = 0;

    void SetUp() override {
        speakers = server->add_device(device("speakers", "Speakers", 48000));
        silent = server->add_device(device("silent", "No outputs to read", 48000));
        dac = server->add_device(device("dac", "USB DAC", 44100, 2, 24));
        nameless = server->add_device(device("nameless", "A name that cannot be read", 48000));
        DeviceSpec gathering = device("gathering", "korvel's gathering", 48000);
        gathering.transport = audio::Transport::aggregate;
        server->add_device(gathering);
        theatre = server->add_device(device("theatre", "Theatre", 96000, 6, 32));
    }
};

TEST_F(OutputsOf, TheListHoldsTheOutputsInTheServersOrderWithTheirFormatLines) {
    // Neither a device whose outputs cannot be read, nor one whose name cannot be read,
    // nor the gathering device. A device whose physical format cannot be read (the
    // speakers) has a format line without a bit depth.
    server->inject({.call = audio::Call::get, .object = silent, .selector = audio::Selector::stream_configuration,
                    .status = audio::status::unknown_property, .always = true});
    server->inject({.call = audio::Call::get, .object = nameless, .selector = audio::Selector::name,
                    .status = audio::status::unknown_property, .always = true});
    const std::vector<Output> listed{{speakers, "Speakers", "48 kHz · stereo"},
                                     {dac, "USB DAC", "44.1 kHz · 24-bit · stereo"},
                                     {theatre, "Theatre", "96 kHz · 32-bit · 6 channels"}};
    EXPECT_EQ(outputs.list(), listed);
    // A rate that cannot be read leaves that output without a format line, and only it.
    server->inject({.call = audio::Call::get, .object = dac, .selector = audio::Selector::nominal_rate,
                    .status = audio::status::unknown_property, .always = true});
    const std::vector<Output> rateless{listed[0], {dac, "USB DAC", std::nullopt}, listed[2]};
    EXPECT_EQ(outputs.list(), rateless);
    // A device list that cannot be read lists nothing.
    server->inject({.call = audio::Call::get, .object = audio::system_object, .selector = audio::Selector::device_list,
                    .status = audio::status::unspecified});
    EXPECT_TRUE(outputs.list().empty());
}

TEST_F(OutputsOf, PickingAnOutputMakesItTheDefaultAndARefusalIsLoggedOnceAndChangesNothing) {
    EXPECT_EQ(outputs.current(), speakers);
    outputs.select(dac);
    EXPECT_EQ(outputs.current(), dac);
    LogLines log;
    server->inject({.call = audio::Call::set, .object = audio::system_object,
                    .selector = audio::Selector::default_output, .status = audio::status::illegal_operation});
    outputs.select(theatre);
    EXPECT_EQ(outputs.current(), dac);
    std::lock_guard lock(log.mu);
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"korvel: output switch failed: the audio server doesn't allow it ('nope')"});
}

}  // namespace output_devices_test
}  // namespace
}  // namespace korvel::app
