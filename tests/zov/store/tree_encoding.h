#pragma once
// The straightforward encoding of a store's file: the whole file built as one JSON
// value from the records' own JSON forms, then written pretty. The store's encoder
// writes the same bytes without the value; tests and benchmarks compare the two.

#include <string>

#include "zov/store/store.h"

namespace zov::testing {

inline json::Value sorted_copy(json::Value value) {
    json::sort_keys(value);
    return value;
}

inline std::string tree_encoding(const Store& store) {
    json::Value out = json::Value::object();
    out["enabled"] = store.enabled;
    out["selected"] = store.selected;
    out["advanced"] = advanced_to_json(store.advanced);
    json::Value plugin_map = json::Value::object();
    for (const auto& [id, settings] : store.plugins) plugin_map[id] = sorted_copy(settings);
    out["plugins"] = std::move(plugin_map);
    if (!store.software_volume.empty()) {
        json::Value levels = json::Value::object();
        for (const auto& [uid, level] : store.software_volume) levels[uid] = level_to_json(level);
        out["software_volume"] = std::move(levels);
    }
    if (!remote_is_default(store.remote)) out["remote"] = store.remote;
    if (!store.apps.empty()) {
        json::Value rows = json::Value::object();
        for (const auto& [id, saved] : store.apps) rows[id] = apps::saved_to_json(saved);
        out["apps"] = std::move(rows);
    }
    if (!store.streaming->is_null()) out["streaming"] = sorted_copy(store.streaming);
    json::Value list = json::Value::array();
    for (const NamedPreset& p : store.presets) list.push_back(p.to_json());
    out["presets"] = std::move(list);
    return json::write_pretty(out);
}

}  // namespace zov::testing
