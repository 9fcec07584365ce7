#pragma once
// The graphic solver that turns a graphic preset's ten slider positions into the bands
// that play. The store calls it through this table; the daemon installs the DSP
// core's solver once at start, before any store is read or made, and never changes it.

#include <array>
#include <cstddef>
#include <vector>

#include "eq-core/band.h"
#include "eq-core/preset.h"

namespace zov {

struct PresetSound {
    // The ten peak bands, 1.5 octaves wide at the graphic frequencies, that the sliders
    // (dB) play as under the chosen design at the sample rate.
    std::vector<korvel::eq::Band> (*realize_graphic)(const std::array<double, 10>& sliders_db, bool matched,
                                                      double sample_rate_hz) = nullptr;
};

// Installs the solver; call once at start, before any store is read or made.
void install_preset_sound(const PresetSound& sound);
// The installed solver. Until it is installed, a graphic preset plays its sliders as
// plain bells.
const PresetSound& preset_sound();

}  // namespace zov
