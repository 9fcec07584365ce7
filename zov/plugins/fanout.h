#pragma once
// Telling the plugins what happened, and describing them to clients.
//
// Every fan-out copies the plugin handles first and tells the plugins with no daemon
// lock held; replies are collected as (plugin id, action) pairs. Control threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "zov/plugins/actions.h"
#include "zov/plugins/installed.h"
#include "zov/plugins/list.h"
#include "zov/store/store.h"

namespace zov {

// One action a plugin asked for in its reply. A save_settings action is
// stamped with the plugin's settings generation read before the message went out and
// a reference to the instance that answered, which does not keep it loaded.
struct TellAction {
    std::string id;
    Action action;
    std::uint64_t generation = 0;
    std::weak_ptr<korvel_host::Plugin> instance;

    bool saves_settings() const;
};

// Sends `message` to one plugin and reads its reply ({"actions": [...]}, or the
// positional [[...]]). A failed call gives nothing; a reply that does not read logs
// "zov: plugin <id>: bad reply: <why>" and gives nothing. With `wait`, a plugin busy
// with another call for longer gives nothing either.
std::vector<TellAction> tell_one(const PluginHandle& plugin, const korvel::json::Value& message,
                                 std::uint64_t generation = 0,
                                 std::optional<std::chrono::milliseconds> wait = std::nullopt);

// Whether the user bypassed a plugin (`bypassed(id)`); the daemon reads it under the
// store lock.
using IsBypassed = std::function<bool(const std::string& id)>;
// The settings generation of a plugin.
using GenerationOf = std::function<std::uint64_t(const std::string& id)>;

// The plugins a message of that "type" reaches, in list order: "volume" and "device"
// reach every plugin, any other type only those not bypassed.
std::vector<PluginHandle> tell_recipients(const std::vector<PluginHandle>& plugins, const korvel::json::Value& message,
                                          const IsBypassed& bypassed);
// The selection reaches every plugin but "per-device" and the bypassed ones.
std::vector<PluginHandle> selection_recipients(const std::vector<PluginHandle>& plugins, const IsBypassed& bypassed);

// Tells each recipient in order and joins their actions in that order.
std::vector<TellAction> tell_all(const std::vector<PluginHandle>& recipients, const korvel::json::Value& message,
                                 const GenerationOf& generation);

// What one fan-out of what plays told, in order: the plugins told and the actions
// they answered.
struct Told {
    std::vector<PluginHandle> plugins;
    std::vector<TellAction> actions;

    // The ids of the told plugins that are no longer loaded (compared by instance),
    // in told order: the overlay choice passes over their actions.
    std::vector<std::string> gone(const std::vector<PluginHandle>& loaded) const;
    // The loaded plugins, in list order, that replaced a told one: the same id, another
    // instance. These are told again.
    std::vector<PluginHandle> replacements(const std::vector<PluginHandle>& loaded) const;
    // Takes in what `replacements` answered when told again (`fresh`, which holds
    // those of them not bypassed): the told plugins and actions of every replaced id
    // make way, and the fresh ones go last.
    void retold(const std::vector<PluginHandle>& replacements, Told fresh);
};

// Tells what plays to every plugin of `plugins` that is not bypassed.
Told tell_playing(const std::vector<PluginHandle>& plugins, const korvel::json::Value& message,
                  const IsBypassed& bypassed, const GenerationOf& generation);

// The actions whose plugin id is not among `gone`, in order.
std::vector<TellAction> passed_over(const std::vector<TellAction>& actions, const std::vector<std::string>& gone);

// {"type":"selection","preset":<selected>,"device":<uid or null>}.
korvel::json::Value selection_message(const Store& store, const std::optional<std::string>& device);

// One row of the plugin listing.
struct ListingRow {
    std::string id;
    std::string version;
    bool builtin = false;
    bool manual_retry = false;           // held off until Try again
    korvel::json::Value update = nullptr;  // null, or {"refused", "version"}
};

// The rows of the loaded plugins, in list order, each with its update offer.
std::vector<ListingRow> loaded_rows(const std::vector<PluginHandle>& plugins, const InstalledPlugins& installed);

// GET /plugins: one entry per row, members in key order: "builtin", "bypass", "id",
// "reason", "settings", "state", "update", "version". `reasons` maps a plugin id to
// the text the listing shows for it.
korvel::json::Value plugins_info(const Store& store, const std::vector<ListingRow>& rows,
                                 const std::map<std::string, std::string>& reasons);
// The entry of one plugin, or 404 "plugin \"<id>\" is not installed".
std::variant<korvel::json::Value, StatusText> plugin_info(const korvel::json::Value& listing, std::string_view id);

// The response route's "plugins": for each plugin of `stages`, in that (chain) order,
// whose stage measures as linear and time-invariant, {"db": its in-phase level in dB
// at each of `freqs_hz`, "id"}. Other plugins are left out.
korvel::json::Value plugin_curves(const std::vector<PluginHandle>& stages, std::span<const double> freqs_hz,
                                  double rate_hz);

// The state's "plugins": each loaded plugin's stored settings ({} when none), by id.
korvel::json::Value plugin_settings(const Store& store, const std::vector<PluginHandle>& plugins);

}  // namespace zov
