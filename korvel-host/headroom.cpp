/*
 * Finds the loudest level that a preset, an optional correction and the plugin stages reach
 * together, and the cut that brings it down to a ceiling. `plan` joins the bands, splits the
 * stages into declared dB amounts and measured curves, searches for the peak, and derives the
 * trim, the limiter's state and the boost region from it. `report` turns a finished plan into
 * JSON. No state is kept between calls.
 */
#include "korvel-host/headroom.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "base/json.h"
#include "eq-core/headroom.h"

namespace korvel_host::headroom {

namespace eq = korvel::eq;
using eq::headroom::Gain;

namespace {

// Stands in for NaN and for very low levels, including the minus infinity a zero gain yields,
// since JSON has no number for either.
constexpr double kReportFloorDb = -200.0;

// The plan's view of one band: does it leave the sound as it is?
bool transparent_band(const eq::Band& band) {
    // Bypass comes first, so a bypassed low-pass counts as transparent. The pass and notch types
    // below filter even at 0 dB gain, so their gain is not asked.
    if (band.bypass) return true;
    switch (band.type) {
        case eq::BandType::LowPass:
        case eq::BandType::HighPass:
        case eq::BandType::BandPass:
        case eq::BandType::Notch:
            return false;
        default:
            return band.gain == 0.0;
    }
}

double level_at(const eq::Preset& bands, double freq_hz, std::size_t channels, bool matched, double rate_hz) {
    const double freqs[] = {freq_hz};
    return eq::headroom::bands_curve(bands, freqs, channels, matched, rate_hz).at(0);
}

// A curve stage's level at one frequency: its smoothed typical gain when the limiter
// runs (as the chain's peak search reads it then), else its measured worst case.
double curve_level_db(const Gain& gain, double freq_hz, bool smoothed) {
    if (!smoothed) return 20.0 * std::log10(gain.at(freq_hz));
    Gain view;
    view.peak = eq::headroom::smoothed_gain(gain.typical, gain.step);
    view.step = gain.step;
    return 20.0 * std::log10(view.at(freq_hz));
}

}  // namespace

// The correction's bands go first and its own `global` is dropped; only the preset's carries over.
eq::Preset joined(const eq::Preset& preset, const std::optional<eq::Preset>& correction) {
    if (!correction) return preset;
    eq::Preset chain;
    chain.global = preset.global;
    chain.bands = correction->bands;
    chain.bands.insert(chain.bands.end(), preset.bands.begin(), preset.bands.end());
    return chain;
}

// Searches 61 points spaced evenly in pitch from 20 to 120 Hz; point 30 lies near 49 Hz. The
// global gain is zeroed so only the bands count, and starting at 0 means a preset that only cuts
// bass reports 0.
double bass_boost_db(const eq::Preset& preset, std::size_t channels, bool matched, double rate_hz) {
    eq::Preset bands = preset;
    bands.global = 0.0;
    std::vector<double> grid(61);
    for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = 20.0 * std::pow(6.0, static_cast<double>(i) / 60.0);
    double most = 0.0;
    for (std::size_t channel = 0; channel < channels; ++channel) {
        for (double level : bands.curve_db(channel, grid, matched, rate_hz)) {
            if (level > most) most = level;  // NaN compares false: ignored
        }
    }
    return most;
}

double trim_db(double ceiling_db, double total_peak_db) noexcept {
    const double over = ceiling_db - total_peak_db;
    if (std::isnan(over)) return 0.0;
    // Rounds down to a tenth, towards more cut, and never boosts: ceiling 0 and peak 3.14 give
    // -3.2. The small addend keeps a floating-point error just below an exact tenth from costing
    // another 0.1 dB.
    return std::floor(std::min(over, 0.0) * 10.0 + 0.000001) / 10.0;
}

Plan plan(const eq::Preset& preset, const std::optional<eq::Preset>& correction, bool automatic_preamp,
          bool limiter_runs, bool matched, double extra_loudness_db, double rate_hz, std::size_t channels,
          const StageList& stages) {
    Plan out;
    out.limiter_runs = limiter_runs;
    // Extra loudness counts only with the limiter running; a negative or NaN amount becomes 0.
    out.allowance_db = limiter_runs && extra_loudness_db > 0.0 ? extra_loudness_db : 0.0;

    const double preset_peak_db = preset.peak_db(channels, matched, rate_hz);
    // With the automatic preamp the chain is planned at 0 dB and the trim alone does the lowering.
    const double chain_global_db = automatic_preamp ? 0.0 : preset.global;
    out.preamp_db = chain_global_db;

    eq::Preset chain = joined(preset, correction);
    chain.global = chain_global_db;

    // Declared stages have no curve to search, so their amounts are added flat: 3 and 2 dB on top
    // of a searched peak of 4 make 9.
    double declared_sum_db = 0.0;
    std::vector<Gain> curves;
    for (const auto& [id, gain] : stages) {
        if (const auto* declared = std::get_if<Declared>(&gain)) {
            declared_sum_db += declared->db;
        } else {
            curves.push_back(std::get<Gain>(gain));
        }
    }

    const eq::headroom::ChainPeak peak =
        eq::headroom::chain_peak(chain, curves, limiter_runs, channels, rate_hz, matched);
    out.incomplete_search = !peak.complete;
    const double total_peak_db = declared_sum_db + peak.db;

    // With a manual preamp the preset's own peak raises the ceiling, so only what correction and
    // stages add is trimmed. Preset alone at 5 dB, whole chain at 7.5 and no allowance: the trim
    // is -2.5, where the automatic preamp would give -7.5.
    double ceiling_db = out.allowance_db;
    if (!automatic_preamp) {
        const double own_db = eq::headroom::chain_peak_db(preset, {}, false, channels, rate_hz, matched);
        if (!std::isnan(own_db)) ceiling_db = std::max(out.allowance_db, own_db);
    }
    out.trim_db = trim_db(ceiling_db, total_peak_db);

    // One plugin stage is enough to keep the limiter active, whatever its gain. The trim must be
    // known by now, as a non-zero trim also changes the sound.
    const bool transparent = stages.empty() && chain_global_db == 0.0 && out.trim_db == 0.0 &&
                             std::all_of(chain.bands.begin(), chain.bands.end(), transparent_band);
    out.limiter_active = limiter_runs && !transparent;

    for (const auto& [id, gain] : stages) {
        if (const auto* declared = std::get_if<Declared>(&gain)) {
            out.plugins[id] = declared->db;
        } else {
            const Gain one[] = {std::get<Gain>(gain)};
            // Each curve is searched alone against an empty preset with the limiter flag off, so a
            // plugin's figure does not depend on the rest of the chain.
            out.plugins[id] = eq::headroom::chain_peak_db(eq::Preset{}, one, false, channels, rate_hz, matched);
        }
    }

    out.preset_preamp_db = automatic_preamp ? eq::headroom::automatic_preamp_db(preset_peak_db) : preset.global;
    out.bass_boost_db = bass_boost_db(preset, channels, matched, rate_hz);
    out.loudness_db = eq::headroom::chain_loudness_db(chain, curves, channels, matched, rate_hz);

    // Uses the peak before the trim. The source is the strongest contributor at the peak
    // frequency; the strict comparisons let the earlier one win a tie, in the order bands,
    // correction, stages. Bands at 2 dB, correction at 4 and a stage at 4 name the correction.
    if (total_peak_db > 0.0) {
        eq::Preset own_bands = preset;
        own_bands.global = chain_global_db;
        double best_db = level_at(own_bands, peak.at, channels, matched, rate_hz);
        std::string source = "bands";
        if (correction) {
            eq::Preset correction_bands = *correction;
            correction_bands.global = 0.0;
            const double correction_db = level_at(correction_bands, peak.at, channels, matched, rate_hz);
            if (correction_db > best_db) {
                source = "correction";
                best_db = correction_db;
            }
        }
        for (const auto& [id, gain] : stages) {
            const auto* declared = std::get_if<Declared>(&gain);
            const double level_db =
                declared ? declared->db : curve_level_db(std::get<Gain>(gain), peak.at, limiter_runs);
            if (level_db > best_db) {
                source = id;
                best_db = level_db;
            }
        }
        out.boost_region = BoostRegion{source, peak.at, peak.low, peak.high, total_peak_db};
    }
    return out;
}

korvel::json::Value boost_region_json(const std::optional<BoostRegion>& region) {
    if (!region) return nullptr;
    return korvel::json::Value{{"hi_hz", region->hi_hz},
                               {"lo_hz", region->lo_hz},
                               {"peak_db", region->peak_db},
                               {"peak_hz", region->peak_hz},
                               {"source", region->source}};
}

korvel::json::Value report(const Plan& plan, std::uint64_t clipped) {
    using korvel::json::Value;
    Value plugins = Value::object();
    for (const auto& [id, peak_db] : plan.plugins) {
        plugins[id] = std::isnan(peak_db) || peak_db < kReportFloorDb ? kReportFloorDb : peak_db;
    }
    Value region = boost_region_json(plan.boost_region);
    // `limiter_active` implies `limiter_runs`, so it is tested first; "skipped" means the limiter
    // is enabled but the chain is transparent.
    const char* limiter = plan.limiter_active ? "on" : plan.limiter_runs ? "skipped" : "off";
    Value out = Value::object();
    out["allowance_db"] = plan.allowance_db;
    out["bass_boost_db"] = plan.bass_boost_db;
    out["boost_region"] = std::move(region);
    out["clipped"] = clipped;
    out["limiter"] = limiter;
    out["loudness_db"] = plan.loudness_db;
    out["plugins"] = std::move(plugins);
    out["preamp_db"] = plan.preamp_db;
    out["trim_db"] = plan.trim_db;
    return out;
}

}  // namespace korvel_host::headroom
