#include "app/store/volume_steps.h"

#include <algorithm>
#include <cmath>

namespace korvel::app {

Volume pressVolumeStep(VolumeKey key, bool fine, const Volume& volume) {
    const double step = (volume.maxDb - volume.minDb) * 0.0625 / (fine ? 4 : 1);
    if (!(step > 0)) return volume;
    Volume next = volume;
    if (key == VolumeKey::mute) {
        next.mute = !volume.mute;
        return next;
    }
    // Pressed levels are rounded to hundredths, so one may lie up to half a hundredth of
    // a dB off its grid line; it still counts as that line.
    const double tolerance = std::min(0.49, std::max(1e-6, 0.00501 / step));
    const double position = (volume.db - volume.minDb) / step;
    double target;
    if (key == VolumeKey::up) {
        target = std::floor(position + tolerance) + 1;
    } else {
        if (volume.mute && std::abs(position) <= tolerance) return volume;
        target = std::ceil(position - tolerance) - 1;
    }
    const double level = std::round((volume.minDb + target * step) * 100) / 100;
    next.db = std::clamp(level, volume.minDb, volume.maxDb);
    next.mute = key == VolumeKey::down && next.db <= volume.minDb + 0.000001;
    return next;
}

}  // namespace korvel::app
