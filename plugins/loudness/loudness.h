#pragma once
// The "loudness" plugin: turned down, music loses its bass and some treble, because the
// ear's equal-loudness contours (ISO 226:2003) flatten as sound gets louder. Full volume
// is taken to sound at 80 phon and the volume in dB lowers that one for one (down to 20
// phon, the standard's lowest contour); the stage lifts each frequency by the difference
// of the two contours, normalised at 1 kHz, so the balance heard at full volume stays.
// Below 20 Hz the lift fades out (by 12 dB per octave), above 12.5 kHz it holds.
//
// Settings: {"enabled"}. The daemon's "volume" messages ({"db": number or null}) set
// the level; a change of at least half a phon asks the daemon to rebuild the stage. No
// stage while off, without a volume, or within half a phon of full volume. The filter
// is a minimum-phase FIR of 8192 taps run by the partitioned convolver: it delays the
// sound by one partition (256 frames up to 48 kHz).

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "korvel-plugin/adapter.h"
#include "plugins/effects/fir_stage.h"

namespace korvel_loudness {

inline constexpr double kReferencePhon = 80.0;
inline constexpr double kLowestPhon = 20.0;
inline constexpr std::size_t kTaps = 8192;

// The listening level of a volume in dB: 80 + db within 20 to 80, by half phons.
double listening_phon(double volume_db) noexcept;

// The lift in dB at `freq_hz` for a listening level.
double lift_db(double freq_hz, double phon) noexcept;

class Loudness {
public:
    static constexpr const char* id = "loudness";

    using Stage = korvel_effects::FirStage;

    korvel_plugin::Answer handle(std::string_view request);
    std::unique_ptr<Stage> stage(std::uint32_t channels, double rate_hz) const;

private:
    bool enabled_ = false;
    std::optional<double> phon_;  // from the last volume with a level
};

}  // namespace korvel_loudness
