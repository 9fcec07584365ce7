#pragma once
// The daemon's advanced EQ settings: in every state snapshot, the reply of POST
// /advanced and (whole, or the volume mode alone) its body. The daemon merges a body
// member by member, so a member left out keeps its value.

#include <array>
#include <optional>

#include "app/json/keys.h"

namespace korvel::app {

// Where the daemon applies the volume.
enum class VolumeMode { automatic, hardware, software };
inline constexpr std::array<VolumeMode, 3> allVolumeModes = {VolumeMode::automatic, VolumeMode::hardware,
                                                             VolumeMode::software};

struct Advanced {
    bool matched = false;     // analog-matched treble
    bool levelMatch = false;  // level-matched bypass
    std::optional<VolumeMode> volume;
    bool operator==(const Advanced&) const = default;
};

// The body that changes the volume mode alone.
struct VolumeModeRequest {
    VolumeMode volume = VolumeMode::automatic;
};

}  // namespace korvel::app

namespace korvel::app::json {

template <>
struct EnumNames<VolumeMode> {
    static constexpr std::array names = {std::pair{VolumeMode::automatic, "auto"},
                                         std::pair{VolumeMode::hardware, "hardware"},
                                         std::pair{VolumeMode::software, "software"}};
};
KORVEL_APP_KEYS(Advanced, key("matched", &T::matched), key("level_match", &T::levelMatch), key("volume", &T::volume));
KORVEL_APP_KEYS(VolumeModeRequest, key("volume", &T::volume));

// Their readers and writers are compiled once, in advanced.cpp.
extern template struct RecordCoding<Advanced>;
extern template struct RecordCoding<VolumeModeRequest>;

}  // namespace korvel::app::json
