#pragma once
// The chain the daemon asks the engine to play: a preset with its options.

#include <utility>

#include "eq-core/preset.h"

namespace korvel::engine {

using Chain = std::pair<eq::Preset, eq::Options>;

}  // namespace korvel::engine
