#pragma once
// How much the whole chain may boost before it reaches full scale: the trim the chain
// applies, the preset's own automatic preamp, the bass boost the limiter is told of,
// the loudness change for level matching, each plugin's own peak, and where the chain
// boosts most. Every chain is planned with it.
//
// Pure computations; any thread but the audio thread. Levels in dB, frequencies in Hz.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_fwd.h"
#include "eq-core/preset.h"
#include "korvel-host/stage_gain.h"

namespace korvel_host::headroom {

// The plugin stages that have a gain, as (plugin id, gain), in the order they run.
using StageList = std::vector<std::pair<std::string, StageGain>>;

// Where the chain's total peak lies, when it is above 0 dB.
struct BoostRegion {
    std::string source;  // "correction", "bands" or a plugin id
    double peak_hz = 0.0;
    double lo_hz = 0.0;
    double hi_hz = 0.0;
    double peak_db = 0.0;  // the chain's total peak
    friend bool operator==(const BoostRegion&, const BoostRegion&) = default;
};

struct Plan {
    std::optional<BoostRegion> boost_region;
    double preamp_db = 0.0;         // global gain inside the chain: 0 with an automatic preamp
    double trim_db = 0.0;           // cut on top: <= 0, a whole multiple of 0.1 dB
    double preset_preamp_db = 0.0;  // the preset's own automatic preamp, or its global gain
    double allowance_db = 0.0;      // how far above 0 dB the limiter lets the chain peak
    double bass_boost_db = 0.0;     // >= 0
    double loudness_db = 0.0;
    std::map<std::string, double> plugins;  // each stage's own peak, by id
    bool limiter_runs = false;
    bool limiter_active = false;  // runs, and the chain is not transparent
    bool incomplete_search = false;
    friend bool operator==(const Plan&, const Plan&) = default;
};

// The preset the chain plays: the correction's bands, then the preset's bands, with the
// preset's global gain.
korvel::eq::Preset joined(const korvel::eq::Preset& preset, const std::optional<korvel::eq::Preset>& correction);

// The most the preset's bands (global excluded) raise 20 Hz to 120 Hz on any channel;
// never below 0.
double bass_boost_db(const korvel::eq::Preset& preset, std::size_t channels, bool matched, double rate_hz);

// The cut that brings `total_peak_db` down to `ceiling_db`: rounded down to a tenth of
// a dB, with a millionth of a tenth of tolerance; 0 when the peak is within the
// ceiling or either value is not a number.
double trim_db(double ceiling_db, double total_peak_db) noexcept;

// Plans a chain. `automatic_preamp` also holds while a trial correction is auditioned;
// `extra_loudness_db` is the limiter's setting (0 when it is off); callers evaluate 2
// channels.
Plan plan(const korvel::eq::Preset& preset, const std::optional<korvel::eq::Preset>& correction,
          bool automatic_preamp, bool limiter_runs, bool matched, double extra_loudness_db, double rate_hz,
          std::size_t channels, const StageList& stages);

// A boost region as clients see it: null without one, else "hi_hz", "lo_hz",
// "peak_db", "peak_hz" and "source".
korvel::json::Value boost_region_json(const std::optional<BoostRegion>& region);

// The "headroom" report of a plan, members ordered by key; `clipped` is the engine's
// clip counter.
korvel::json::Value report(const Plan& plan, std::uint64_t clipped);

}  // namespace korvel_host::headroom
