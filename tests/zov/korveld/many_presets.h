#pragma once
// Stores of many user presets for tests and benchmarks of the real korveld: presets of
// four peaking bands under ids of the form a posted preset may take.

#include <cstdio>
#include <string>

#include "base/json.h"

namespace korvel::testing {

// The id of preset `n`.
inline std::string many_id(int n) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return id;
}

// Preset `n`, every band at `gain` dB, as POST /presets takes it and the file holds it.
inline json::Value many_preset(int n, double gain, bool auto_preamp) {
    json::Value bands = json::Value::array();
    for (double hz : {60.0, 250.0, 1000.0, 4000.0})
        bands.push_back({{"type", 0}, {"bypass", false}, {"frequency", hz}, {"gain", gain}, {"bandwidth", 1.0},
                         {"q", 1.0}});
    return {{"id", many_id(n)}, {"name", "Preset " + std::to_string(n)}, {"kind", "parametric"},
            {"auto_preamp", auto_preamp}, {"global", -6.0}, {"bands", bands}};
}

// A state file of `count` such presets at `gain`, the last one selected, with the limiter
// as a fresh store has it (on).
inline json::Value many_presets_store(int count, double gain, bool auto_preamp) {
    json::Value presets = json::Value::array();
    for (int n = 0; n < count; ++n) presets.push_back(many_preset(n, gain, auto_preamp));
    return {{"enabled", true},
            {"selected", many_id(count - 1)},
            {"plugins", {{"limiter", {{"enabled", true}, {"extra_loudness_db", 0.0}}}}},
            {"presets", presets}};
}

}  // namespace korvel::testing
