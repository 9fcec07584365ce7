#pragma once
// The "linear-phase" plugin: plays the preset's bands in place of the equaliser's
// filter sections, with the same magnitude response on every channel but no phase
// shift: each channel's FIR filter is designed by frequency sampling from the DSP
// core's response of the bands that act on it (the preset's global gain left to the
// equaliser's preamp), as the request's design ("matched" or "apply") asks.
//
// Settings: {"enabled"}. While on, every bands request of the daemon gets a stage, but
// for a preset with no band at work (which plays as it is). The stage delays the sound
// by half its filter, 16384 taps up to 48 kHz (32768 up to 96 kHz, 65536 above), plus
// one partition of the convolver: 8448 frames at 48 kHz, which it reports as its
// latency.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "eq-core/preset.h"
#include "korvel-plugin/adapter.h"
#include "plugins/effects/fir_stage.h"

namespace korvel_linear_phase {

// The FIR length at a rate.
std::size_t taps_for(double rate_hz) noexcept;

class LinearPhase {
public:
    static constexpr const char* id = "linear-phase";

    using Stage = korvel_effects::FirStage;

    korvel_plugin::Answer handle(std::string_view request);
    std::unique_ptr<Stage> stage(std::uint32_t, double) const { return nullptr; }
    // The stage for a bands request {"design": "matched" | "apply", "preset": P}.
    std::unique_ptr<Stage> bands(std::string_view request, std::uint32_t channels, double rate_hz) const;

private:
    bool enabled_ = false;
};

}  // namespace korvel_linear_phase
