/*
 * Applies what plugins ask to have kept to a Store copy the caller is about to save.
 * settings_saves picks the requests out of the plugins' replies, configuring_order says in which
 * order to lock their ids, and save_settings writes the requests that are still current. The other
 * two functions edit the stored settings directly: one for the per-device preset, one for a patch.
 */
#include "zov/plugins/settings.h"

#include <set>

#include "plugins/per-device/per_device.h"
#include "zov/store/log.h"

namespace zov {

std::vector<std::string> save_settings(Store& store, const std::vector<SettingsSave>& saves,
                                       const std::function<std::uint64_t(std::string_view)>& generation_of,
                                       const std::function<bool(const std::weak_ptr<const void>&)>& still_loaded) {
    std::vector<std::string> stored;
    for (const SettingsSave& save : saves) {
        // A configuration that came after the plugin's answer is newer than the settings in that
        // answer, so storing them would undo it.
        if (generation_of(save.plugin_id) != save.generation) {
            log_line("zov: plugin " + save.plugin_id + ": dropping settings it saved before it was configured");
            continue;
        }
        if (!still_loaded(save.instance)) {
            log_line("zov: plugin " + save.plugin_id + ": dropping settings an instance replaced since saved");
            continue;
        }
        // Two saves for one plugin are both applied: the later one wins and the id is listed
        // twice.
        store.plugins.edit()[save.plugin_id] = save.settings;
        stored.push_back(save.plugin_id);
    }
    return stored;
}

std::vector<SettingsSave> settings_saves(const std::vector<TellAction>& actions) {
    std::vector<SettingsSave> saves;
    for (const TellAction& a : actions) {
        if (!a.saves_settings()) continue;
        const json::Value* settings = a.action.member("settings");
        // A save request without "settings" is passed over silently.
        if (settings == nullptr) continue;
        saves.push_back(SettingsSave{a.id, *settings, a.generation, a.instance});
    }
    return saves;
}

std::vector<std::string> configuring_order(const std::vector<std::string>& plugin_ids) {
    // The set sorts and removes repeats: tone, limiter, tone becomes limiter, tone. One fixed
    // order keeps two writers from each holding a lock the other waits for.
    std::set<std::string> unique(plugin_ids.begin(), plugin_ids.end());
    return {unique.begin(), unique.end()};
}

bool remember_in(Store& store, const std::optional<std::string>& current_output) {
    auto it = store.plugins.find("per-device");
    const json::Value* stored = it == store.plugins.end() ? nullptr : &it->second;
    std::optional<std::string_view> device;
    if (current_output) device = *current_output;
    auto settings = korvel_per_device::remembered(stored, device, store.selected);
    // Without a new value the store stays untouched, and the caller can tell from false.
    if (!settings) return false;
    store.plugins.edit()["per-device"] = std::move(*settings);
    return true;
}

// With stored {"level": 2, "name": "x"}, the patch {"level": 3, "name": null} leaves {"level": 3}.
// The patch is taken by value so that its members can be moved out.
void merge_patch(json::Value& settings, json::Value patch) {
    // The reader gives objects their members in ascending byte order; a patch built by
    // hand is sorted so the members apply in that order too.
    json::sort_keys(patch);
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.value().is_null())
            settings.erase(it.key());
        else
            settings[it.key()] = std::move(it.value());
    }
}

}  // namespace zov
