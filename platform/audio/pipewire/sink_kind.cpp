/*
 * Sorts a sink into one `Transport` by testing its facts in a fixed order in which the first match
 * wins, so a later test relies on the earlier ones having failed; a card's driver name is read
 * from a sysfs link.
 */
#include "platform/audio/pipewire/sink_kind.h"

namespace korvel::audio {

namespace {

bool begins(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool holds(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// A computer's own sound on the PCI bus: Intel's and AMD's high-definition audio
// controllers and the DSPs run by sound open firmware (and the SoC drivers beside it).
bool board_sound(const std::string& driver) {
    return begins(driver, "snd_hda") || begins(driver, "snd_sof") || begins(driver, "snd_soc") ||
           begins(driver, "sof-audio");
}

}  // namespace

Transport sink_transport(const SinkFacts& f) {
    if (f.raop) return Transport::airplay;
    if (f.network) return Transport::network;
    if (f.bus == "bluetooth" || begins(f.name, "bluez")) return Transport::bluetooth;
    if (f.bus == "usb" || holds(f.name, ".usb-") || f.driver == "snd_usb_audio") return Transport::usb;
    // Must precede the PCI test: `alsa_output.pci-0000_01_00.1.hdmi-stereo` with driver
    // `snd_hda_intel` also has the PCI prefix and would come out as built in.
    if (holds(f.name, "hdmi") || f.form_factor == "hdmi") return Transport::hdmi;
    if (f.bus == "firewire") return Transport::firewire;
    if (f.bus == "thunderbolt") return Transport::thunderbolt;
    if (f.bus == "pci" || begins(f.name, "alsa_output.pci-")) {
        if (f.form_factor == "internal" || board_sound(f.driver)) return Transport::built_in;
        return f.driver.empty() ? Transport::unknown : Transport::pci;
    }
    if (f.form_factor == "internal") return Transport::built_in;
    if (f.factory == "support.null-audio-sink") return Transport::virtual_device;
    return Transport::unknown;
}

std::string alsa_card_driver(int card, const std::filesystem::path& sys) {
    if (card < 0) return {};
    std::error_code failed;
    // The last component of the link's target is the driver: `.../drivers/snd_hda_intel` gives
    // `snd_hda_intel`. The error code overload turns a missing card or link into an empty string
    // rather than an exception.
    const auto link = std::filesystem::read_symlink(sys / "class/sound" / ("card" + std::to_string(card)) / "device/driver",
                                                    failed);
    return failed ? std::string() : link.filename().string();
}

}  // namespace korvel::audio
