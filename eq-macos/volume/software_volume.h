#pragma once
// The software volume levels the daemon keeps per output, and the gain the engine
// plays one output at.

#include <map>
#include <string>

#include "eq-macos/volume/volume.h"

namespace korvel::engine {

// Software volume levels per output (the supervisor keeps it under its own lock).
struct SoftwareVolume {
    std::map<std::string, Level> levels;
    bool forced = false;
    // 1.0 when the output sets its own volume and software is not forced, when there
    // are no levels, or when the output has none; else the level's gain.
    double gain(const std::string& uid, bool output_sets_volume) const;
};

}  // namespace korvel::engine
