// What kind of output a sink is, from the properties PipeWire gives it and its ALSA
// card's driver: a computer's own sound on the PCI bus is built in, a PCI or PCIe audio
// interface is an interface of its own (so its rate may follow the track), and a sink
// that names neither is one korvel cannot tell.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/audio/pipewire/sink_kind.h"
#include "tests/support/temp_folder.h"

namespace korvel::audio {
namespace {

TEST(SinkKind, TheRuleFromTheSinksOwnProperties) {
    struct Row {
        const char* what;
        SinkFacts facts;
        Transport kind;
    };
    const Row rows[] = {
        {"the board's sound by its driver", {"pci", "", "alsa_output.pci-0000_00_1f.3.analog-stereo", "", "snd_hda_intel"},
         Transport::built_in},
        {"the board's sound by the name alone, marked internal", {"", "internal", "alsa_output.pci-0000_0b_00.4.analog-stereo", "", ""},
         Transport::built_in},
        {"a laptop's DSP", {"pci", "", "alsa_output.pci-0000_00_1f.3-platform-skl_hda_dsp_generic.HiFi", "", "sof-audio-pci-intel-tgl"},
         Transport::built_in},
        {"a PCIe interface", {"pci", "", "alsa_output.pci-0000_03_00.0.pro-output-0", "", "snd_hdspm"}, Transport::pci},
        {"a PCI card known by its name only", {"", "", "alsa_output.pci-0000_05_00.0.analog-stereo", "", "snd_ice1724"},
         Transport::pci},
        {"a PCI card with no driver named", {"pci", "", "alsa_output.pci-0000_05_00.0.analog-stereo", "", ""},
         Transport::unknown},
        {"a graphics card's HDMI", {"pci", "", "alsa_output.pci-0000_01_00.1.hdmi-stereo", "", "snd_hda_intel"},
         Transport::hdmi},
        {"USB by bus", {"usb", "", "test.speakers", "support.null-audio-sink", ""}, Transport::usb},
        {"USB by name", {"", "", "alsa_output.usb-Focusrite_Scarlett_2i2-00.analog-stereo", "", ""}, Transport::usb},
        {"USB by driver", {"", "", "alsa_output.card2", "", "snd_usb_audio"}, Transport::usb},
        {"Bluetooth", {"", "", "bluez_output.00_11_22_33_44_55.1", "", ""}, Transport::bluetooth},
        {"FireWire", {"firewire", "", "ffado", "", ""}, Transport::firewire},
        {"a null sink", {"", "", "test.speakers", "support.null-audio-sink", ""}, Transport::virtual_device},
        {"nothing said", {"", "", "some.sink", "", ""}, Transport::unknown},
    };
    for (const Row& r : rows) EXPECT_EQ(sink_transport(r.facts), r.kind) << r.what;
}

TEST(SinkKind, AnAlsaCardsDriverIsReadFromSysfs) {
    zov::testing::TempFolder sys;
    const auto card = sys.path() / "class/sound/card1/device";
    std::filesystem::create_directories(card);
    std::filesystem::create_directories(sys.path() / "bus/pci/drivers/snd_hdspm");
    std::filesystem::create_symlink(sys.path() / "bus/pci/drivers/snd_hdspm", card / "driver");
    EXPECT_EQ(alsa_card_driver(1, sys.path()), "snd_hdspm");
    EXPECT_EQ(alsa_card_driver(2, sys.path()), "");
    EXPECT_EQ(alsa_card_driver(-1, sys.path()), "");
}

}  // namespace
}  // namespace korvel::audio
