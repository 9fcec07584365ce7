#pragma once
// Whether a store write leaves the Sweep Tune preview stale: the user tunes by ear
// against what one output plays, so a write that changes what that output plays drops
// the preview (and its tone).

#include <optional>
#include <string>

#include "zov/store/store.h"

namespace zov::sweep_tune {

// False when `after` holds no preview. True when no output is in use (`uid` none) or
// another output than the preview's is, or when the two stores differ in the switch,
// the selection, the preview output's stored record (one store has it, the other not)
// or its "correction" or "kind" (present in one and absent in the other counts, null
// included), or the user's presets. The caller reads `uid` under the current output's
// lock.
bool invalidates(const Store& before, const Store& after, const std::optional<std::string>& uid);

// Structural equality of two JSON values: objects by their members whatever their
// order, arrays element by element, numbers by kind and value (the integer 1 and the
// float 1.0 differ; a signed and an unsigned integer of one value do not).
bool same_json(const json::Value& a, const json::Value& b);

}  // namespace zov::sweep_tune
