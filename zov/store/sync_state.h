#pragma once
// What the application's sync engine keeps equal across Macs: the per-track, per-album
// and per-artist preset assignments of the "context-eq" plugin and five settings; and
// the snapshot of them that GET /sync/state serves and the "sync" event carries.

#include <array>
#include <functional>
#include <string_view>

#include "base/json.h"
#include "zov/store/store.h"

namespace zov {

// An assignment scope: the target kind and the member of the "context-eq" settings
// that maps its keys to preset ids.
struct SyncScope {
    std::string_view kind;
    std::string_view member;
};
inline constexpr std::array<SyncScope, 3> SYNC_SCOPES{{
    {"track", "tracks"},
    {"album", "albums"},
    {"artist", "artists"},
}};

// A synced setting: where the store keeps it. The advanced flags have no plugin; the
// others are a member of a plugin's settings object.
struct SyncSetting {
    std::string_view name;
    std::string_view plugin;  // empty for the store's advanced settings
    std::string_view member;
};
inline constexpr std::array<SyncSetting, 5> SYNC_SETTINGS{{
    {"advanced.matched", "", "matched"},
    {"advanced.level_match", "", "level_match"},
    {"crossfeed.level", "crossfeed", "level"},
    {"limiter.enabled", "limiter", "enabled"},
    {"linear_phase.enabled", "linear-phase", "enabled"},
}};

// The plugin that holds the assignments.
inline constexpr std::string_view kAssignmentsPlugin = "context-eq";

const SyncScope* sync_scope(std::string_view kind);
const SyncSetting* sync_setting(std::string_view name);

// Whether `value` is one the setting takes: one of "off", "light", "medium", "strong"
// for "crossfeed.level", a JSON boolean for every other name.
bool sync_value(std::string_view name, const json::Value& value);

// Whether a plugin with that id is loaded; the caller reads the plugin list under its
// read lock.
using PluginLoaded = std::function<bool(std::string_view plugin_id)>;

// The JSON of GET /sync/state and of the "sync" event, members in ascending byte order
// at every level. The caller holds the store lock.
json::Value sync_snapshot(const Store& store, const PluginLoaded& loaded);

}  // namespace zov
