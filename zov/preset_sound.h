#pragma once
// The two DSP computations a stored preset's sound rests on: the graphic solver that
// turns ten slider positions into the bands that play, and the peak level change of a
// preset's bands, which sets the automatic preamp.
//
// The store calls them through this table so that it does not depend on how the DSP
// core computes them; the daemon installs the DSP core's functions once at start,
// before any store is read or made, and never changes them afterwards.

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
    // The highest level change of the preset's bands over `channels` channels, in dB,
    // the preset's global gain excluded.
    double (*peak_db)(const korvel::eq::Preset& preset, std::size_t channels, bool matched,
                      double sample_rate_hz) = nullptr;
};

// Installs the computations; call once at start, before any store is read or made.
void install_preset_sound(const PresetSound& sound);
// The installed computations. Until they are installed, a graphic preset plays its
// sliders as plain bells and the automatic preamp is left as it is.
const PresetSound& preset_sound();

}  // namespace zov
