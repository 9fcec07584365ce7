#pragma once
// What the store needs of the audio engine's status to report an output's volume.

#include <optional>
#include <string>

namespace zov {

// The engine's reading of a device's volume; absent when the device has no control.
struct DeviceVolume {
    double db = 0.0;
    double min_db = 0.0;
    double max_db = 0.0;
    bool muted = false;
    bool volume_settable = false;
    bool mute_settable = false;
};

// How recent the engine's volume reading is.
enum class VolumeRead { Fresh, Stale, Unread };

struct OutputStatus {
    std::optional<std::string> device;  // uid of the output device in use
    std::optional<DeviceVolume> volume;
    VolumeRead volume_read = VolumeRead::Unread;
};

}  // namespace zov
