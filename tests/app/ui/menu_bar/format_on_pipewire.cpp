// The status menu's format line for an output of a private PipeWire: the graph's rate,
// the bit depth of the format the sink plays to its hardware in, as PipeWire negotiated
// it once something plays (a virtual sink plays 32-bit floating point), and the channels.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/ui/menu_bar/output_devices.h"
#include "platform/audio/pipewire/pipewire_server.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/platform/pipewire/test_streams.h"

namespace korvel::app {
namespace {

namespace kt = korvel::testing;

// The format line of the output named `name`; none when it is not listed or has none.
std::optional<std::string> format_of(const OutputDevices& devices, const std::string& name) {
    const auto listed = devices.list();
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& o) { return o.name == name; });
    return found == listed.end() ? std::nullopt : found->format;
}

TEST(FormatOnPipeWire, TheOutputsFormatLineNamesTheBitDepthItPlaysIn) {
    kt::PrivatePipeWire pw;
    if (pw.unavailable()) GTEST_SKIP() << pw.why();
    ASSERT_TRUE(pw.ready()) << pw.why();
    std::string why;
    auto server = audio::PipeWireServer::connect(&why);
    ASSERT_TRUE(server) << why;
    OutputDevices devices(server);
    kt::Player player({{1000, -60}});
    EXPECT_TRUE(kt::comes_true([&] { return format_of(devices, "Test Speakers") == "48 kHz · 32-bit · stereo"; }))
        << format_of(devices, "Test Speakers").value_or("(none)") << "\n" << pw.run("pw-cli enum-params test.speakers Format");
}

}  // namespace
}  // namespace korvel::app
