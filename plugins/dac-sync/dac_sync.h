#pragma once
// The "dac-sync" plugin: switches the output device's sample rate to suit each track as
// it starts, by answering what the daemon tells of what plays ("now_playing", and
// "upcoming" for the next track ahead of time) with a "set_sample_rate" action. It
// never touches the sound (no stage).
//
// Settings: {"enabled", "mode": "match" | "family" | "highest" (absent: "match"),
// "max_rate" (Hz; absent: no limit), "apps" (app id to on/off; an app set off is not
// followed, one not listed is), "idle_rate" (Hz), "pause_s" (seconds or "auto")}.
// - match: the track's own rate; family: the highest rate the output offers that is a
//   whole multiple of the track's (44.1 or 48 kHz family alike); highest: the highest
//   rate the output offers. Rates above "max_rate" are passed over: the highest the
//   output offers within it, of the track's family where there is one, is asked then.
//   The output's rates come from the daemon's "device" message; without them family
//   and highest ask for the track's own rate.
// - While nothing plays, "idle_rate" is asked for with an idle delay of 30 s: the daemon
//   returns the output to it once nothing has played that long.
// - "pause_s" pauses the player around the switch: it resumes that many seconds after,
//   or at once when the output is ready for "auto" (0 s).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "korvel-plugin/adapter.h"

namespace korvel_dac_sync {

inline constexpr double kIdleSeconds = 30.0;

struct Settings {
    bool enabled = false;
    std::string mode = "match";
    std::optional<double> max_rate;
    std::map<std::string, bool> apps;
    std::optional<double> idle_rate;
    std::optional<double> pause_s;  // "auto" is 0

    // Throws korvel::json::Error naming the member that does not read.
    static Settings read(const korvel::json::Value& settings);
};

// The rate to ask for a track at `track_hz` on an output offering `available_hz`
// (possibly none), or none when no rate fits.
std::optional<double> rate_for(const Settings& settings, double track_hz, const std::vector<double>& available_hz);

class DacSync {
public:
    static constexpr const char* id = "dac-sync";

    struct Stage {
        void tick(double*, std::uint32_t) noexcept {}
        void inherit(Stage&) noexcept {}
        std::uint32_t latency() const noexcept { return 0; }
        std::uint64_t history() const noexcept { return 0; }
    };

    // Control thread. "configure" takes the settings, "device" the output's rates;
    // "now_playing" and "upcoming" answer the rate to ask for, if any.
    korvel_plugin::Answer handle(std::string_view request);
    std::unique_ptr<Stage> stage(std::uint32_t, double) const { return nullptr; }

private:
    Settings settings_;
    std::vector<double> available_;
};

}  // namespace korvel_dac_sync
