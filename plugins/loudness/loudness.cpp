/*
 * Lifts the frequencies that sound weaker at low volume, by the ISO 226 curves. A "volume" request
 * becomes a listening level, and when that level changes while the plugin is on, the reply asks
 * for a rebuild; `stage` then designs a filter from the stored level.
 */
#include "plugins/loudness/loudness.h"

#include <algorithm>
#include <cmath>

#include "plugins/effects/fir_design.h"
#include "plugins/effects/iso226.h"
#include "plugins/effects/request.h"

namespace korvel_loudness {

namespace json = korvel::json;
namespace iso226 = korvel_effects::iso226;

double listening_phon(double volume_db) noexcept {
    const double phon = std::clamp(kReferencePhon + volume_db, kLowestPhon, kReferencePhon);
    // Half-phon steps: 62.3 doubles to 124.6, rounds to 125 and gives 62.5. Volume moves that land
    // on the same step compare equal in `handle` and cause no rebuild.
    return std::round(phon * 2.0) / 2.0;
}

double lift_db(double freq_hz, double phon) noexcept {
    if (freq_hz >= iso226::kLowestHz) return iso226::lift_db(freq_hz, phon, kReferencePhon);
    // The floor keeps 0 Hz from dividing by zero.
    const double octaves = std::log2(iso226::kLowestHz / std::max(freq_hz, 1e-3));
    const double fade = std::pow(10.0, -12.0 * octaves / 20.0);  // as a gain
    // Only the gain above unity fades, by 12 dB per octave, so the curve joins without a jump at
    // kLowestHz and tends to 0 dB below it. With a 12 dB lift there, one octave lower gives 1 +
    // 2.98 * 0.251 = 1.75, about 4.9 dB.
    return 20.0 * std::log10(1.0 + (std::pow(10.0, iso226::lift_db(iso226::kLowestHz, phon, kReferencePhon) / 20.0) - 1.0) * fade);
}

korvel_plugin::Answer Loudness::handle(std::string_view text) {
    try {
        const korvel_effects::Request request = korvel_effects::Request::read(text);
        if (request.type == "configure") {
            enabled_ = korvel_effects::flag(request.settings(), "enabled").value_or(false);
        } else if (request.type == "volume") {
            const auto db = korvel_effects::number(request.body, "db");
            const std::optional<double> phon = db ? std::optional<double>(listening_phon(*db)) : std::nullopt;
            const bool changed = phon != phon_;
            // Stored even while disabled, so a stage built after enabling uses the latest level; a
            // request without "db" clears it, and `stage` then builds nothing.
            phon_ = phon;
            if (changed && enabled_) return korvel_plugin::Answer::reply(R"({"actions":[{"type":"rebuild"}]})");
        }
    } catch (const json::Error& e) {
        return korvel_plugin::Answer::error(e.what());
    }
    return korvel_plugin::Answer::reply("{}");
}

std::unique_ptr<Loudness::Stage> Loudness::stage(std::uint32_t channels, double rate_hz) const {
    if (!enabled_ || !phon_ || *phon_ >= kReferencePhon || channels == 0 || !(rate_hz >= 8000.0)) return nullptr;
    std::vector<double> filter = korvel_effects::minimum_phase(
        [phon = *phon_](double hz) { return std::pow(10.0, lift_db(hz, phon) / 20.0); }, kTaps, rate_hz);
    return std::make_unique<Stage>(std::vector<std::vector<double>>{std::move(filter)}, channels, rate_hz);
}

}  // namespace korvel_loudness
