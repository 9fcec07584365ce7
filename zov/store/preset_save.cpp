#include "zov/store/preset_save.h"

#include <utility>

namespace zov {

namespace {

bool same_sound(const Sound& a, const Sound& b) {
    return a.preset == b.preset && a.correction == b.correction && a.auto_preamp == b.auto_preamp;
}

// The output's "correction" names the draft: it follows the draft to its saved id.
std::optional<StatusText> repoint_correction(Store& next, const std::string& uid, const std::string& from,
                                             const std::string& to) {
    const json::Value* record = next.output(uid);
    const json::Value* correction = record && record->is_object() ? json::find(*record, "correction") : nullptr;
    if (correction == nullptr || !correction->is_string() || correction->get<std::string>() != from) return std::nullopt;
    StatusText failure;
    json::Value* writable = next.record(uid, std::nullopt, &failure);
    if (writable == nullptr) return failure;
    (*writable)["correction"] = to;
    return std::nullopt;
}

}  // namespace

Routed save_preset(Store& next, const PresetSave& save) {
    if (save.end_draft && next.stand_in) return StatusText{409, kCompareHeldText};
    std::optional<std::pair<std::string, Sound>> ended;
    if (save.end_draft && next.draft) ended.emplace(next.draft->id, next.sound(save.output, save.rate_hz));

    NamedPreset placed = save.preset;
    placed.builtin = false;
    if (save.posted_id) {
        placed.id = *save.posted_id;
        if (next.get(placed.id) != nullptr) {
            StatusText failure;
            NamedPreset* mine = next.user(placed.id, &failure);
            if (mine == nullptr) return failure;
            *mine = std::move(placed);
        } else {
            next.presets.edit().push_back(std::move(placed));
        }
    } else {
        // Another write may have taken the fresh id meanwhile.
        placed.id = next.get(save.fresh_id) == nullptr ? save.fresh_id : next.new_id();
        next.presets.edit().push_back(std::move(placed));
    }
    const std::string id = save.posted_id ? *save.posted_id : next.presets.back().id;

    if (save.select) {
        next.selected = id;
        next.overlay.reset();
    }
    if (ended) {
        const auto& [draft_id, before] = *ended;
        if (save.output && draft_id != id) {
            if (auto failure = repoint_correction(next, *save.output, draft_id, id)) return *failure;
        }
        next.draft.reset();
        if (!same_sound(next.sound(save.output, save.rate_hz), before)) return StatusText{409, kWouldChangeText};
    }
    return next.get(id)->to_json();
}

}  // namespace zov
