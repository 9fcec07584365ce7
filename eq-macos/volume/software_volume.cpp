/*
 * Turns an output's stored software level into a playing gain; `forced` applies it even where the
 * output sets its own volume.
 */
#include "eq-macos/volume/software_volume.h"

#include "eq-core/volume.h"

namespace korvel::engine {

double SoftwareVolume::gain(const std::string& uid, bool output_sets_volume) const {
    if ((output_sets_volume && !forced) || levels.empty()) return 1.0;
    auto it = levels.find(uid);
    if (it == levels.end()) return 1.0;
    return eq::volume::volume_gain(it->second.mute, it->second.db);
}

}  // namespace korvel::engine
