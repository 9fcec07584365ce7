/*
 * Gives the preset a source plays: its bands unchanged, or, for a graphic source, bands realised
 * at 48 kHz from the band gains taken by position as slider levels.
 */
#include "eq-core/apo.h"
#include "eq-core/graphic.h"

namespace korvel::eq::apo {

Preset Source::curve(const Source& source, const Preset& preset) {
    Preset out;
    out.global = preset.global;
    if (!source.graphic) {
        out.bands = preset.bands;
        return out;
    }
    graphic::Levels sliders{};  // a missing band counts as 0 dB
    // Bands past the last slider are dropped.
    for (std::size_t i = 0; i < sliders.size() && i < preset.bands.size(); ++i) sliders[i] = preset.bands[i].gain;
    out.bands = graphic::realize(sliders, source.matched, 48000.0);
    return out;
}

}  // namespace korvel::eq::apo
