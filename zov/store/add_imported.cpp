/*
 * Takes an imported preset into the store in three steps: imported_record wraps a bare sound,
 * prepare_imported checks it and resolves its preamp, and add_imported_to gives it an id and
 * appends it.
 */
#include "zov/store/add_imported.h"

#include <utility>

namespace zov {

NamedPreset imported_record(korvel::eq::Preset preset, std::string name, std::optional<std::string> description) {
    NamedPreset record;
    record.name = std::move(name);
    record.kind = Kind::Parametric;
    // Text imports carry no preamp of their own.
    record.auto_preamp = true;
    record.builtin = false;
    record.description = std::move(description);
    record.preset = std::move(preset);
    return record;
}

std::optional<StatusText> prepare_imported(NamedPreset& preset, bool matched, double sample_rate_hz) {
    if (auto sentence = preset.check()) return StatusText{400, *sentence};
    if (auto too_big = preset.check_size()) return too_big;
    preset.resolve_preamp(matched, sample_rate_hz);
    return std::nullopt;
}

json::Value add_imported_to(Store& next, NamedPreset preset) {
    preset.id = next.new_id();
    preset.builtin = false;
    next.overlay.reset();
    // The reply is written after the id is set and before the move empties the preset.
    json::Value reply = preset.to_json();
    next.presets.edit().push_back(std::move(preset));
    return reply;
}

}  // namespace zov
