/*
 * Turns a decibel setting into a linear factor: -20 dB gives 0.1.
 */
#include "eq-core/volume.h"

#include <algorithm>
#include <cmath>

namespace korvel::eq::volume {

double volume_gain(bool muted, double db) noexcept {
    if (muted || std::isnan(db)) return 0.0;
    return std::pow(10.0, std::clamp(db, -60.0, 0.0) / 20.0);
}

}  // namespace korvel::eq::volume
