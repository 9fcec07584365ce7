#include "zov/store/preset_delete.h"

#include <algorithm>

namespace zov {

namespace {

bool names(const json::Value& value, std::string_view id) {
    return value.is_string() && value.get_ref<const std::string&>() == id;
}

// Sets each output's "correction" that names the id to null; true when any did.
bool clear_corrections(Store& next, std::string_view id) {
    auto found = next.plugins.find("zov.outputs");
    if (found == next.plugins.end() || !found->second.is_object()) return false;
    auto it = next.plugins.edit().find("zov.outputs");
    bool changed = false;
    for (auto& record : it->second) {
        if (!record.is_object()) continue;
        auto correction = record.find("correction");
        if (correction != record.end() && names(*correction, id)) {
            *correction = nullptr;
            changed = true;
        }
    }
    return changed;
}

// Removes every entry naming the id from the listed maps of one plugin's settings;
// true when any map lost an entry.
bool clear_entries(Store& next, const std::string& plugin, std::initializer_list<std::string_view> members,
                   std::string_view id) {
    auto found = next.plugins.find(plugin);
    if (found == next.plugins.end() || !found->second.is_object()) return false;
    auto it = next.plugins.edit().find(plugin);
    bool changed = false;
    for (std::string_view member : members) {
        auto map = it->second.find(std::string(member));
        if (map == it->second.end() || !map->is_object()) continue;
        for (auto entry = map->begin(); entry != map->end();) {
            if (names(entry.value(), id)) {
                entry = map->erase(entry);
                changed = true;
            } else {
                ++entry;
            }
        }
    }
    return changed;
}

// The preset that takes a deleted selection's place.
std::string replacement(const Store& next, Kind kind) {
    for (const NamedPreset& p : next.presets)
        if (p.kind == kind) return p.id;
    for (const NamedPreset& p : next.builtins)
        if (p.kind == kind) return p.id;
    if (!next.builtins.empty()) return next.builtins.front().id;
    if (!next.presets.empty()) return next.presets.front().id;
    throw std::logic_error("no preset left to select");
}

}  // namespace

std::string references_taken_off(std::string_view id) {
    return "no preset " + quoted_id(id) + "; what named it is taken off";
}

std::variant<PresetDeletion, StatusText> delete_preset_from(Store& next, std::string_view id) {
    StatusText failure;
    std::optional<Kind> kind;
    if (const NamedPreset* preset = next.user(id, &failure)) kind = preset->kind;
    else if (failure.status != 404) return failure;

    PresetDeletion out;
    out.found = kind.has_value();
    bool corrections = clear_corrections(next, id);
    if (clear_entries(next, "context-eq", {"tracks", "albums", "artists"}, id))
        out.changed_plugins.push_back("context-eq");
    if (clear_entries(next, "per-device", {"presets"}, id)) out.changed_plugins.push_back("per-device");
    if (!out.found && !corrections && out.changed_plugins.empty()) return failure;

    next.presets.edit().erase_if([&](const NamedPreset& p) { return p.id == id; });
    // The selection always names an existing preset, so only a found one can be it.
    if (kind && next.selected == id) next.selected = replacement(next, *kind);
    return out;
}

}  // namespace zov
