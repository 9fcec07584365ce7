#pragma once
// Bands and presets as the store's tests write them: a plain band at a frequency and gain,
// and a preset named after its id.

#include <string>
#include <utility>
#include <vector>

#include "app/wire/preset.h"

namespace korvel::app::testing {

inline Band band(double frequency, double gain = 0, std::int64_t type = 0) {
    Band b;
    b.type = type;
    b.frequency = frequency;
    b.gain = gain;
    b.bandwidth = 1;
    return b;
}

inline Preset preset(std::string id, std::vector<Band> bands = {}, Kind kind = Kind::parametric) {
    Preset p;
    p.id = id;
    p.name = "Preset " + id;
    p.kind = kind;
    p.bands = std::move(bands);
    return p;
}

}  // namespace korvel::app::testing
