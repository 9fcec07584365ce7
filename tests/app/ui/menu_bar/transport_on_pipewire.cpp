// The output's transport as the usage snapshot names it, from what a private PipeWire
// says of its sinks: the bus each declares (usb, bluetooth, pci, firewire), an HDMI port
// by its name, a virtual sink as virtual, an AirPlay receiver as airplay, and another
// network output and an output the server does not know as other.
#include <gtest/gtest.h>

#include "app/ui/menu_bar/output_devices.h"
#include "app/usage/analytics.h"
#include "platform/audio/pipewire/pipewire_server.h"
#include "tests/platform/pipewire/private_pipewire.h"

namespace korvel::app {
namespace {

namespace kt = korvel::testing;

TEST(TransportOnPipeWire, EachSinksBusNamesItsTransportAndAnUnknownOutputHasNone) {
    kt::PrivatePipeWire pw;
    if (pw.unavailable()) GTEST_SKIP() << pw.why();
    ASSERT_TRUE(pw.ready()) << pw.why();
    struct Case {
        const char* uid;
        const char* properties;  // what the sink declares besides its name ("" none)
        const char* named;
    };
    const Case cases[] = {
        {"test.usb-dac", "device.bus=usb device.form-factor=headphone", "usb"},
        {"test.earbuds", "device.bus=bluetooth device.form-factor=headset", "bluetooth"},
        {"test.card", "device.bus=pci device.form-factor=internal", "built_in"},
        {"test.hdmi-stereo", "device.bus=pci", "hdmi"},
        {"test.interface", "device.bus=firewire", "other"},
        {kt::kSpeakers, nullptr, "virtual"},
        // Network outputs as PipeWire's RAOP sink and a tunnel describe themselves (made
        // here by the null sink's factory, which alone would make them virtual).
        {"raop_sink.living-room.local.127.0.0.1.7000", "node.network=true raop.ip=127.0.0.1 raop.port=7000", "airplay"},
        {"test.tunnel", "node.network=true tunnel.mode=sink", "other"},
        {"test.unplugged", nullptr, "other"},  // the server doesn't know it
    };
    for (const Case& c : cases)
        if (c.properties)
            pw.run(std::string("pw-cli create-node adapter '{ factory.name=support.null-audio-sink media.class=Audio/Sink "
                               "object.linger=true audio.position=[ FL FR ] node.name=") +
                   c.uid + " " + c.properties + " }'");
    std::string why;
    auto server = audio::PipeWireServer::connect(&why);
    ASSERT_TRUE(server) << why;
    OutputDevices devices(server);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_TRUE(kt::comes_true([&] { return Analytics::transport(devices.transportType(c.uid)) == c.named; }))
            << Analytics::transport(devices.transportType(c.uid)) << "\n" << pw.run("pw-cli ls Node");
    }
}

}  // namespace
}  // namespace korvel::app
