/*
 * Turns a preset's bands into FIR filters, one per channel, and wraps them in a convolution stage.
 * `handle` only keeps the on/off switch; `bands` reads that switch first, then parses the preset,
 * has `filters` sample its magnitude curve and hands over the result with the filters' own delay.
 */
#include "plugins/linear-phase/linear_phase.h"

#include <cmath>
#include <span>

#include "plugins/effects/fir_design.h"
#include "plugins/effects/request.h"

namespace korvel_linear_phase {

namespace json = korvel::json;
using korvel::eq::Preset;

std::size_t taps_for(double rate_hz) noexcept { return rate_hz <= 48000.0 ? 16384 : rate_hz <= 96000.0 ? 32768 : 65536; }

namespace {

// Each channel's filter: the magnitude of the bands acting on it, the global gain left
// out. Channels that every band acts on alike share one.
std::vector<std::vector<double>> filters(const Preset& preset, bool matched, std::uint32_t channels, double rate_hz) {
    std::vector<std::vector<double>> out;
    std::vector<double> shared;
    for (std::uint32_t c = 0; c < channels; ++c) {
        // A channel whose band count equals the preset's is reached by every band, so its curve is
        // the same as that of any other such channel. The first one designs the filter and the
        // rest copy it; a channel that misses a band gets its own design.
        const bool alike = preset.bands_for(c).size() == preset.bands.size();
        if (alike && !shared.empty()) {
            out.push_back(shared);
            continue;
        }
        out.push_back(korvel_effects::linear_phase(
            [&](double hz) {
                // Frequencies below 1 Hz, 0 Hz included, take the response at 1 Hz.
                const double f = std::max(hz, 1.0);
                // Decibels to amplitude with the global gain taken out: a curve of 3 dB under a
                // global gain of -3 dB leaves 6 dB, a factor of about 2.
                return std::pow(10.0, (preset.curve_db(c, std::span(&f, 1), matched, rate_hz)[0] - preset.global) / 20.0);
            },
            taps_for(rate_hz), rate_hz));
        if (alike) shared = out.back();
    }
    return out;
}

}  // namespace

korvel_plugin::Answer LinearPhase::handle(std::string_view text) {
    try {
        const korvel_effects::Request request = korvel_effects::Request::read(text);
        // A "configure" without the flag switches the plugin off; other request types change
        // nothing and still get the empty reply.
        if (request.type == "configure") enabled_ = korvel_effects::flag(request.settings(), "enabled").value_or(false);
    } catch (const json::Error& e) {
        return korvel_plugin::Answer::error(e.what());
    }
    return korvel_plugin::Answer::reply("{}");
}

std::unique_ptr<LinearPhase::Stage> LinearPhase::bands(std::string_view text, std::uint32_t channels,
                                                       double rate_hz) const {
    // The rate test is negated so that NaN is turned away too.
    if (!enabled_ || channels == 0 || !(rate_hz >= 8000.0)) return nullptr;
    const json::Value request = json::parse(text);
    json::expect_object(request, "a bands request");
    const std::string design = json::to_string(json::need(request, "design"), "design");
    const Preset preset = korvel::eq::preset_from_members(json::need(request, "preset"));
    bool any = false;
    for (std::uint32_t c = 0; c < channels; ++c) any = any || !preset.bands_for(c).empty();
    if (!any) return nullptr;
    // Half the taps is the delay of the linear-phase filter itself, 8192 frames at 48 kHz.
    return std::make_unique<Stage>(filters(preset, design == "matched", channels, rate_hz), channels, rate_hz,
                                   static_cast<std::uint32_t>(taps_for(rate_hz) / 2));
}

}  // namespace korvel_linear_phase
