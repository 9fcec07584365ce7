#pragma once
// The chain the daemon asks the engine to play: a preset with its options.

#include <utility>

#include "eq-core/equalizer.h"
#include "eq-core/preset.h"

namespace korvel::engine {

using Chain = std::pair<eq::Preset, eq::Options>;

// The chain that plays silence: no bands, no stages, its level at -200 dB. It stands
// in for a chain that went stale.
inline Chain silent_chain() {
    eq::Options options;
    options.trim_db = -200.0;
    return {eq::Preset{}, std::move(options)};
}

}  // namespace korvel::engine
