#pragma once
// The settings of the plugin that switches the output's sample rate to suit each track.
// Unlike the other plugin settings, the two rates are always written: null says "no
// limit" and "stay at the last rate" to the daemon, which merges bodies member by member.

#include <array>
#include <map>
#include <optional>
#include <string>

#include "app/json/keys.h"

namespace korvel::app {

enum class DacSyncMode { match, family, highest };
inline constexpr std::array<DacSyncMode, 3> allDacSyncModes = {DacSyncMode::match, DacSyncMode::family,
                                                               DacSyncMode::highest};

// How long the player pauses while the device switches: some seconds, or until the
// device is ready ("auto" on the wire).
struct DacSyncPause {
    bool automatic = false;
    double seconds = 0;  // when not automatic

    static DacSyncPause autoPause() { return {true, 0}; }
    static DacSyncPause after(double s) { return {false, s}; }
    bool operator==(const DacSyncPause& o) const {
        return automatic == o.automatic && (automatic || seconds == o.seconds);
    }
};

struct DacSyncSettings {
    std::optional<bool> enabled;
    std::optional<DacSyncMode> mode;
    std::optional<double> maxRate;  // Hz; none: no limit
    std::optional<std::map<std::string, bool>> apps;  // keys as given, never converted
    std::optional<double> idleRate;  // Hz; none: the device stays at its last rate
    std::optional<DacSyncPause> pauseS;  // none: no pause
    bool operator==(const DacSyncSettings&) const = default;

    // The pause choices the controls offer: none, auto, then 0.5, 1, 1.5, 2, 3 and 5 s.
    static const std::array<std::optional<DacSyncPause>, 8> pauses;
};

}  // namespace korvel::app

template <>
struct std::hash<korvel::app::DacSyncPause> {
    std::size_t operator()(const korvel::app::DacSyncPause& p) const {
        if (p.automatic) return 0x5a17;
        return std::hash<double>{}(p.seconds == 0 ? 0.0 : p.seconds);
    }
};

namespace korvel::app::json {

template <>
struct EnumNames<DacSyncMode> {
    static constexpr std::array names = {std::pair{DacSyncMode::match, "match"},
                                         std::pair{DacSyncMode::family, "family"},
                                         std::pair{DacSyncMode::highest, "highest"}};
};
template <>
struct Coding<DacSyncPause> {
    static DacSyncPause read(const Value& v, const Path& path);
    static Value write(const DacSyncPause& p, const Path& path);
};
template <>
struct Coding<DacSyncSettings> {
    static DacSyncSettings read(const Value& v, const Path& path);
    static Value write(const DacSyncSettings& s, const Path& path);
};

}  // namespace korvel::app::json
