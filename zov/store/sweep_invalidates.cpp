#include "zov/store/sweep_invalidates.h"

#include "zov/store/sweep_preview.h"

namespace zov::sweep_tune {

namespace {

json::Value output_member(const Store& store, const std::string& uid, const char* member) {
    const json::Value* record = store.output(uid);
    if (record == nullptr || !record->is_object()) return nullptr;
    const json::Value* value = json::find(*record, member);
    return value ? *value : json::Value(nullptr);
}

json::Value user_presets(const Store& store) {
    json::Value list = json::Value::array();
    for (const NamedPreset& preset : store.presets) list.push_back(preset.to_json());
    return list;
}

}  // namespace

bool invalidates(const Store& before, const Store& after, const std::optional<std::string>& uid) {
    if (!after.preview) return false;
    if (!uid || *uid != after.preview->uid) return true;
    if (before.enabled != after.enabled || before.selected != after.selected) return true;
    for (const char* member : {"correction", "kind"})
        if (output_member(before, *uid, member) != output_member(after, *uid, member)) return true;
    return user_presets(before) != user_presets(after);
}

}  // namespace zov::sweep_tune
