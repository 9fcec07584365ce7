#pragma once
// What a plugin stage adds to the chain's level, as the headroom plan reads it.

#include <variant>

#include "eq-core/headroom.h"

namespace korvel_host::headroom {

// A gain the plugin declares for itself, flat at every frequency.
struct Declared {
    double db = 0.0;
    friend bool operator==(const Declared&, const Declared&) = default;
};

// Declared, or the stage's measured gain curve.
using StageGain = std::variant<Declared, korvel::eq::headroom::Gain>;

}  // namespace korvel_host::headroom
