#pragma once
// The engine's view of an output device's volume.

#include <cstdint>
#include <variant>

#include "platform/audio/types.h"

namespace korvel::engine {

// One consistent reading of a device's volume. Equal when all six fields are.
struct Volume {
    double db = 0;
    double min_db = 0;
    double max_db = 0;
    bool mute = false;
    bool settable = false;
    bool mute_settable = false;
    friend bool operator==(const Volume&, const Volume&) = default;
};

// A software level of one output: gain in dB (0 is unity) and mute.
struct Level {
    double db = 0;
    bool mute = false;
    friend bool operator==(const Level&, const Level&) = default;
};

namespace volume {
// A failed hardware read while describing a volume.
struct Failure {
    const char* label = "";
    std::uint32_t element = 0;
    audio::Status status = 0;
};
}  // namespace volume

// How recent the volume reading in a status is: taken by the last reconcile, kept
// from an earlier one because reading failed, or never taken.
enum class VolumeRead : std::uint8_t { fresh = 0, stale = 1, unread = 2 };

// The device has no dB volume.
struct NoVolume {};

// What one reading of a device's volume found, with its sequence number.
struct VolumeReading {
    std::variant<Volume, NoVolume, volume::Failure> outcome;
    std::uint64_t seq = 0;
};

}  // namespace korvel::engine
