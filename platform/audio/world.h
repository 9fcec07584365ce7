#pragma once
// The simulated world the daemon runs against on this machine.
//
// Without `KORVEL_AUDIO_WORLD` the world holds one output device, "Speakers" at
// 48 kHz stereo, and no process. The variable may name a JSON world file:
//
//   {"devices": [{"uid": "usb-dac", "name": "USB DAC", "transport": "usb",
//                 "rate": 48000, "rates": [44100, 48000, 96000], "channels": 2,
//                 "volume": "main", "db": -12, "default": true,
//                 "record": "played.wav", "hear": "heard.wav"}],
//    "processes": [{"pid": 501, "bundle_id": "com.example.player",
//                   "play": {"sine": 1000, "dbfs": -20}, "path": "/Applications/Player.app/p"}],
//    "bundles": [{"path": "/Applications/Player.app", "id": "com.example.player",
//                 "name": "Player", "agent": false}]}
//
// "transport": built-in, bluetooth, usb, hdmi, displayport, thunderbolt, firewire,
// pci, virtual. "volume": main (element 0), channels (elements 1 and 2), virtual
// (channels plus a virtual main volume) or none. "play": {"sine": Hz, "dbfs": level},
// {"noise": true, "dbfs": level}, {"file": path} or {"silence": true}; a process
// without "play" runs silently; "input": true makes it record too (a call); "path" is
// its executable and "responsible" the pid of the process it works for. A bundle
// names the app of every executable inside it. "record" writes what the device plays
// to a float WAV file; "hear" writes it through the device's volume and mute, as a
// listener hears it. Relative paths are taken from the world file's folder.

#include <memory>
#include <string>

#include "base/json_fwd.h"
#include "platform/audio/simulated_server.h"

namespace korvel::audio {

inline constexpr const char* world_variable = "KORVEL_AUDIO_WORLD";

// The output device of the default world.
DeviceSpec default_speakers();

// Adds the world's devices and processes to `server`. `folder` resolves relative
// paths. Throws json::Error with a sentence naming the bad member, or
// std::runtime_error for a sound file that does not read.
void load_world(SimulatedServer& server, const json::Value& world, const std::string& folder);

// A real-time simulated server holding the world `KORVEL_AUDIO_WORLD` names, or the
// default world. Throws as `load_world` does, or when the file does not read.
std::shared_ptr<SimulatedServer> open_world_server();

}  // namespace korvel::audio
