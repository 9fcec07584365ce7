/*
 * Gathers the correction and kind of one output, with the switch and the selected preset, into one
 * JSON value.
 */
#include "zov/store/store.h"

namespace zov {

json::Value Store::sweep_fingerprint(std::string_view uid) const {
    const NamedPreset* correction = this->correction(std::string(uid));
    const std::optional<OutputKind> kind = output_kind(uid);
    const NamedPreset* taste = nullptr;
    for (const NamedPreset& preset : builtins)
        if (preset.id == selected) taste = &preset;
    // A built-in wins over a user preset of the same id. When neither list has the selected id,
    // "taste" is null while "selected" still carries the id.
    if (taste == nullptr)
        for (const NamedPreset& preset : presets)
            if (preset.id == selected) taste = &preset;
    return json::Value{{"correction", correction ? correction->to_json() : json::Value(nullptr)},
                       {"enabled", enabled},
                       {"kind", kind ? json::Value(std::string(output_kind_name(*kind))) : json::Value(nullptr)},
                       {"selected", selected},
                       {"taste", taste ? taste->to_json() : json::Value(nullptr)}};
}

}  // namespace zov
