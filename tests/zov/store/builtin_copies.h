#pragma once
// Presets of the user's own for store tests: copies of the built-ins (descriptions,
// tips and tip bands included).

#include <string>
#include <vector>

#include "zov/presets/builtins.h"

namespace zov::testing {

// `count` copies as the user's own, "copy0" onwards.
inline std::vector<NamedPreset> builtin_copies(std::size_t count) {
    const std::vector<NamedPreset> builtins = presets::builtins();
    std::vector<NamedPreset> out;
    for (std::size_t i = 0; i < count; ++i) {
        NamedPreset p = builtins[i % builtins.size()];
        p.id = "copy" + std::to_string(i);
        p.builtin = false;
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace zov::testing
