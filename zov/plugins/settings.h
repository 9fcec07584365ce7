#pragma once
// Settings that plugins ask the daemon to store, and the per-device plugin's
// remembered preset, applied inside a store write to the copy it will save.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "zov/plugins/fanout.h"
#include "zov/store/store.h"

namespace zov {

// A plugin's "save_settings" action as the daemon holds it after the reply.
struct SettingsSave {
    std::string plugin_id;
    json::Value settings;  // replaces the stored settings whole
    // The plugin's configuration generation read before the call that answered.
    std::uint64_t generation = 0;
    // The loaded plugin object that answered.
    std::weak_ptr<const void> instance;
};

// Stores each save, in order, unless the plugin was configured since the call
// (`generation_of` moved) or the answering instance is no longer loaded
// (`still_loaded` false); both refusals are logged. Returns the ids stored, in order.
// Runs under the store lock on the copy the surrounding write saves.
std::vector<std::string> save_settings(Store& store, const std::vector<SettingsSave>& saves,
                                       const std::function<std::uint64_t(std::string_view)>& generation_of,
                                       const std::function<bool(const std::weak_ptr<const void>&)>& still_loaded);

// The "save_settings" actions among the replies, in reply order.
std::vector<SettingsSave> settings_saves(const std::vector<TellAction>& actions);

// The ids whose configuring locks a write that saves these plugins' settings takes,
// in the order it takes them: without repeats, ascending byte order.
std::vector<std::string> configuring_order(const std::vector<std::string>& plugin_ids);

// Records the selection as the current output's preset in the "per-device" settings
// when remembering is on and it changed; true when the settings changed.
bool remember_in(Store& store, const std::optional<std::string>& current_output);

// Shallow merge of a plugin's settings: a null member of the patch removes the key,
// any other value replaces the stored one whole. Both must be objects.
void merge_patch(json::Value& settings, json::Value patch);

}  // namespace zov
