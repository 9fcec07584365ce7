#pragma once
// What the store needs of the audio engine's status to report an output's volume.

#include <optional>
#include <string>

#include "eq-macos/supervisor/status.h"
#include "eq-macos/volume/volume.h"

namespace zov {

// The engine's reading of a device's volume; absent when the device has no control.
using DeviceVolume = korvel::engine::Volume;
// How recent the engine's volume reading is.
using VolumeRead = korvel::engine::VolumeRead;

struct OutputStatus {
    std::optional<std::string> device;  // uid of the output device in use
    std::optional<DeviceVolume> volume;
    VolumeRead volume_read = VolumeRead::unread;
};

}  // namespace zov
