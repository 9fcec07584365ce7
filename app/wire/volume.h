#pragma once
// The output volume (GET/POST /volume, POST /volume/limit, the "volume" event), how fresh
// the daemon's reading of the device's volume is, and the output level meter.

#include <array>
#include <optional>
#include <string>

#include "app/json/keys.h"

namespace korvel::app {

struct Volume {
    double db = 0;
    bool mute = false;
    double minDb = 0;
    double maxDb = 0;
    bool software = false;  // the daemon applies the volume digitally
    std::optional<bool> settable;
    std::optional<bool> muteSettable;
    std::optional<double> limitDb;  // the output's maximum; none: no limit
    std::optional<std::string> device;  // requests send it back unchanged
    std::optional<double> movedDb;      // what Keep full volume raised the device by
    std::optional<bool> own;            // a software volume: the device has its own too
    bool operator==(const Volume&) const = default;
};

enum class VolumeRead { fresh, stale, unread };
inline constexpr std::array<VolumeRead, 3> allVolumeReads = {VolumeRead::fresh, VolumeRead::stale,
                                                             VolumeRead::unread};
std::optional<VolumeRead> volumeRead(std::string_view raw);

// The body of POST /volume.
struct VolumeRequest {
    std::optional<double> db;
    std::optional<bool> mute;
    std::optional<std::string> device;  // the `device` of the volume it was made against
    bool operator==(const VolumeRequest&) const = default;
};

// The body of POST /volume/limit; a none `db` removes the limit (sent as null).
struct VolumeLimitRequest {
    std::string device;
    std::optional<double> db;
    bool operator==(const VolumeLimitRequest&) const = default;
};

// The output meter. The daemon writes its keys as they are here ("peakDb"); the
// snake_case forms ("peak_db") are read too.
struct OutputLevel {
    std::optional<double> peakDb;  // none: no signal to show
    std::optional<double> holdDb;
    bool limiting = false;
    std::optional<double> reductionDb;
    bool operator==(const OutputLevel&) const = default;
};

}  // namespace korvel::app

namespace korvel::app::json {

template <>
struct EnumNames<VolumeRead> {
    static constexpr std::array names = {std::pair{VolumeRead::fresh, "fresh"}, std::pair{VolumeRead::stale, "stale"},
                                         std::pair{VolumeRead::unread, "unread"}};
};
KORVEL_APP_KEYS(Volume,
    key("db", &T::db), key("mute", &T::mute), key("min_db", &T::minDb), key("max_db", &T::maxDb),
    key("software", &T::software), key("settable", &T::settable), key("mute_settable", &T::muteSettable),
    key("limit_db", &T::limitDb), key("device", &T::device), key("moved_db", &T::movedDb), key("own", &T::own));
KORVEL_APP_KEYS(VolumeRequest, key("db", &T::db), key("mute", &T::mute), key("device", &T::device));
template <>
struct Coding<VolumeLimitRequest> {
    static Value write(const VolumeLimitRequest& r, const Path& path);
};
template <>
struct Coding<OutputLevel> {
    static OutputLevel read(const Value& v, const Path& path);
    static Value write(const OutputLevel& level, const Path& path);
};

// Their readers and writers are compiled once, in volume.cpp.
extern template struct RecordCoding<Volume>;
extern template struct RecordCoding<VolumeRequest>;

}  // namespace korvel::app::json
