/*
 * Reads the synced assignments and settings out of a store as one flat map from (kind, key) to
 * value. `stamp_sync` compares two such maps to find what an ordinary write changed and gives
 * those targets a new token. `sync_snapshot` joins the map with the tokens into the JSON that
 * clients read, and the revisions and epoch it reports are what a later conditional write must
 * send back.
 */
#include "zov/store/sync_state.h"

#include <string>

namespace zov {

namespace {

const json::Value* plugin_settings(const Store& store, std::string_view plugin) {
    auto it = store.plugins.find(std::string(plugin));
    return it == store.plugins.end() ? nullptr : &it->second;
}

// The scope's map in the "context-eq" settings, when it is an object.
const json::Value* scope_map(const Store& store, const SyncScope& scope) {
    const json::Value* settings = plugin_settings(store, kAssignmentsPlugin);
    if (settings == nullptr || !settings->is_object()) return nullptr;
    const json::Value* map = json::find(*settings, scope.member);
    return map != nullptr && map->is_object() ? map : nullptr;
}

// An absent epoch is reported as 32 zeros. `SyncWrite::check` wants a present epoch, so a write
// that sends the zeros back is still refused.
std::string epoch_text(const SyncMeta& sync) { return sync.epoch.value_or(std::string(32, '0')); }

json::Value operation_json(const SyncToken& token) {
    return token.operation ? json::Value(*token.operation) : json::Value(nullptr);
}

}  // namespace

const SyncScope* sync_scope(std::string_view kind) {
    for (const SyncScope& scope : SYNC_SCOPES)
        if (scope.kind == kind) return &scope;
    return nullptr;
}

const SyncSetting* sync_setting(std::string_view name) {
    for (const SyncSetting& setting : SYNC_SETTINGS)
        if (setting.name == name) return &setting;
    return nullptr;
}

bool sync_value(std::string_view name, const json::Value& value) {
    if (name == "crossfeed.level") {
        if (!value.is_string()) return false;
        const auto& word = value.get_ref<const std::string&>();
        return word == "off" || word == "light" || word == "medium" || word == "strong";
    }
    // An unknown name with a boolean passes here, so `SyncWrite::parse` looks the name up with
    // `sync_setting` first.
    return value.is_boolean();
}

// An assignment whose value is not a string is left out as if absent, so `stamp_sync` sees a
// change from a string to a number as a removal.
std::map<SyncMeta::Target, json::Value> Store::synced() const {
    std::map<SyncMeta::Target, json::Value> out;
    for (const SyncScope& scope : SYNC_SCOPES) {
        const json::Value* map = scope_map(*this, scope);
        if (map == nullptr) continue;
        for (auto it = map->begin(); it != map->end(); ++it)
            if (it.value().is_string()) out.emplace(SyncMeta::Target{std::string(scope.kind), it.key()}, it.value());
    }
    for (const SyncSetting& setting : SYNC_SETTINGS)
        if (auto value = this->setting(setting.name))
            out.emplace(SyncMeta::Target{"setting", std::string(setting.name)}, std::move(*value));
    return out;
}

std::optional<json::Value> Store::synced_at(std::string_view kind, std::string_view key) const {
    const SyncScope* scope = sync_scope(kind);
    // Any kind that is no scope is read as a setting, with `key` as the setting's name.
    if (scope == nullptr) return setting(key);
    const json::Value* map = scope_map(*this, *scope);
    const json::Value* value = map ? json::find(*map, key) : nullptr;
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return *value;
}

// Called on the new store once its `revision` is that of the write, since the tokens take it. The
// first pass finds changed and removed targets, the second added ones, so no target is listed
// twice: from {A: x, B: y} to {A: x, B: z, C: w}, the first gives B and the second C.
bool Store::stamp_sync(const Store& before) {
    auto old_view = before.synced();
    auto new_view = synced();
    std::vector<SyncMeta::Target> changed;
    for (const auto& [target, value] : old_view) {
        auto it = new_view.find(target);
        if (it == new_view.end() || it->second != value) changed.push_back(target);
    }
    for (const auto& [target, value] : new_view)
        if (!old_view.contains(target)) changed.push_back(target);
    // Without an operation id, the token no longer matches an earlier sync write, so
    // `SyncWrite::repeats` stops recognising that one.
    for (const auto& [kind, key] : changed) sync.edit().set_token(kind, key, revision, std::nullopt);
    return !changed.empty();
}

json::Value sync_snapshot(const Store& store, const PluginLoaded& loaded) {
    const SyncMeta& sync = store.sync;
    auto view = store.synced();

    json::Value assignments = json::Value::object();
    // Every scope gets its object up front, so one without assignments shows as empty and not as
    // missing.
    for (const SyncScope& scope : SYNC_SCOPES) assignments[std::string(scope.kind)] = json::Value::object();
    auto entry = [&](const SyncMeta::Target& target, json::Value preset) {
        SyncToken token = sync.token(target.first, target.second);
        json::Value e = json::Value::object();
        e["operation"] = operation_json(token);
        e["preset"] = std::move(preset);
        e["revision"] = token.revision;
        assignments[target.first][target.second] = std::move(e);
    };
    for (const auto& [target, value] : view)
        if (target.first != "setting") entry(target, value);
    // Assignments removed during this run still report their token, with no preset.
    for (const auto& [target, token] : sync.tokens)
        if (target.first != "setting" && !view.contains(target)) entry(target, nullptr);

    json::Value settings = json::Value::object();
    for (const SyncSetting& setting : SYNC_SETTINGS) {
        SyncToken token = sync.token("setting", std::string(setting.name));
        // An empty `loaded` counts as no plugin loaded; the advanced settings have no plugin and
        // stay available.
        bool available = setting.plugin.empty() || (loaded && loaded(setting.plugin));
        auto value = view.find(SyncMeta::Target{"setting", std::string(setting.name)});
        json::Value e = json::Value::object();
        e["available"] = available;
        e["operation"] = operation_json(token);
        e["revision"] = token.revision;
        // The value is hidden while its plugin is not loaded, though the token above is still
        // reported.
        e["value"] = available && value != view.end() ? value->second : json::Value(nullptr);
        settings[std::string(setting.name)] = std::move(e);
    }

    json::Value out = json::Value::object();
    out["absence_revision"] = sync.absence_revision;
    out["assignments"] = std::move(assignments);
    // Only this flag tells that the plugin is not loaded: the assignments are listed from the
    // store either way.
    out["assignments_available"] = loaded && loaded(kAssignmentsPlugin);
    out["epoch"] = epoch_text(sync);
    out["revision"] = store.revision;
    out["settings"] = std::move(settings);
    json::sort_keys(out);
    return out;
}

}  // namespace zov
