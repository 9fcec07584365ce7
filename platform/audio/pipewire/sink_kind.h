#pragma once
// What kind of output a PipeWire sink is, from its own properties and, for an ALSA card,
// what the kernel tells of the card: whether it is the computer's built-in sound, a USB,
// PCI or PCIe audio interface, Bluetooth, HDMI, a virtual sink, or a sink korvel cannot
// tell (`Transport::unknown`). Any thread.

#include <filesystem>
#include <string>

#include "platform/audio/types.h"

namespace korvel::audio {

struct SinkFacts {
    std::string bus;          // device.bus ("usb", "pci", "bluetooth"), "" when not named
    std::string form_factor;  // device.form-factor ("internal", "headphone", ...)
    std::string name;         // node.name
    std::string factory;      // factory.name
    std::string driver;       // the ALSA card's kernel driver ("snd_hda_intel"), "" unknown
    bool network = false;     // node.network: it plays over the network
    bool raop = false;        // an AirPlay (RAOP) sink
};

// The rule, in order: a sink on the network first (any factory may make one, the null
// sink's included), an AirPlay one apart; Bluetooth, USB and HDMI by bus, name or driver; FireWire and
// Thunderbolt by bus; a PCI card is built in when it says it is internal or runs the
// high-definition audio or sound-open-firmware driver of a computer's own sound (its
// HDMI outputs are named so), and an audio interface of its own with any other driver,
// unknown without one; an internal form factor is built in; the null-sink factory's
// sinks are virtual; anything else is unknown.
Transport sink_transport(const SinkFacts& facts);

// The kernel driver of ALSA card `card` as sysfs under `sys` names it ("" when it does
// not): the name of the card device's driver link.
std::string alsa_card_driver(int card, const std::filesystem::path& sys = "/sys");

}  // namespace korvel::audio
