/*
 * Chooses which plugins hear a message, sends it to them one by one, and turns their replies into
 * TellAction lists; further down it builds the JSON that describes the plugins to clients.
 * tell_all() is a loop over tell_one(), and tell_playing() adds the list of plugins told. That
 * list matters because plugins can be swapped while the messages are out: gone() and
 * replacements() compare it with what is loaded afterwards, and retold() merges the second round.
 * The functions keep no state of their own between calls.
 */
#include "zov/plugins/fanout.h"

#include <algorithm>

#include "zov/store/log.h"

namespace zov {

namespace {

// Matches the instance, not the id: a reloaded plugin with the same id is a different one here.
bool holds(const std::vector<PluginHandle>& plugins, const PluginHandle& instance) {
    return std::find(plugins.begin(), plugins.end(), instance) != plugins.end();
}

bool among(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool TellAction::saves_settings() const { return action.is("save_settings"); }

std::vector<TellAction> tell_one(const PluginHandle& plugin, const korvel::json::Value& message,
                                 std::uint64_t generation, std::optional<std::chrono::milliseconds> wait) {
    auto reply = wait ? plugin->handle_within(message, *wait) : plugin->handle(message);
    if (!reply) return {};
    Reply read;
    // Only a JSON error is turned into an empty result; another exception type would pass to the
    // caller.
    try {
        read = Reply::read(*reply.value);
    } catch (const korvel::json::Error& e) {
        log_line("zov: plugin " + plugin->id() + ": bad reply: " + e.what());
        return {};
    }
    std::vector<TellAction> out;
    for (Action& action : read.actions) {
        TellAction told{plugin->id(), std::move(action), 0, {}};
        // Asked of `told`, since the action has already been moved into it. Other kinds of action
        // keep generation 0 and an empty instance.
        if (told.saves_settings()) {
            told.generation = generation;
            told.instance = plugin;
        }
        out.push_back(std::move(told));
    }
    return out;
}

std::vector<PluginHandle> tell_recipients(const std::vector<PluginHandle>& plugins, const korvel::json::Value& message,
                                          const IsBypassed& bypassed) {
    // A message that is not an object, or has no "type", counts as an ordinary one and goes only
    // to plugins that are not bypassed.
    bool everyone = false;
    if (const auto* type = message.is_object() ? korvel::json::find(message, "type") : nullptr) {
        everyone = *type == "volume" || *type == "device";
    }
    std::vector<PluginHandle> out;
    for (const PluginHandle& plugin : plugins) {
        if (everyone || !bypassed(plugin->id())) out.push_back(plugin);
    }
    return out;
}

std::vector<PluginHandle> selection_recipients(const std::vector<PluginHandle>& plugins, const IsBypassed& bypassed) {
    std::vector<PluginHandle> out;
    for (const PluginHandle& plugin : plugins) {
        if (plugin->id() != "per-device" && !bypassed(plugin->id())) out.push_back(plugin);
    }
    return out;
}

std::vector<TellAction> tell_all(const std::vector<PluginHandle>& recipients, const korvel::json::Value& message,
                                 const GenerationOf& generation) {
    std::vector<TellAction> out;
    for (const PluginHandle& plugin : recipients) {
        // The generation is read as an argument, so before this plugin gets the message, and again
        // for each plugin in turn. An empty `generation` function stamps 0.
        std::vector<TellAction> actions = tell_one(plugin, message, generation ? generation(plugin->id()) : 0);
        out.insert(out.end(), std::make_move_iterator(actions.begin()), std::make_move_iterator(actions.end()));
    }
    return out;
}

// A replaced plugin counts as gone too. With instance A1 told and A2 of the same id now loaded,
// gone() gives that id and replacements() gives A2.
std::vector<std::string> Told::gone(const std::vector<PluginHandle>& loaded) const {
    std::vector<std::string> out;
    for (const PluginHandle& plugin : plugins) {
        if (!holds(loaded, plugin)) out.push_back(plugin->id());
    }
    return out;
}

std::vector<PluginHandle> Told::replacements(const std::vector<PluginHandle>& loaded) const {
    std::vector<PluginHandle> out;
    for (const PluginHandle& plugin : loaded) {
        if (holds(plugins, plugin)) continue;
        // A loaded plugin whose id was not told at all, because it is new or was bypassed, is no
        // replacement and is skipped.
        const bool replaced = std::any_of(plugins.begin(), plugins.end(),
                                          [&](const PluginHandle& told) { return told->id() == plugin->id(); });
        if (replaced) out.push_back(plugin);
    }
    return out;
}

// The ids come from `replacements`, not from `fresh`, so a replacement that has since been
// bypassed still loses its old actions and adds none. Told [A1, B1] with A2 replacing A1 becomes
// [B1, A2].
void Told::retold(const std::vector<PluginHandle>& replacements, Told fresh) {
    std::vector<std::string> ids;
    for (const PluginHandle& plugin : replacements) ids.push_back(plugin->id());
    // The erasing goes by id, so it has to precede the inserts below, or it would remove the fresh
    // entries as well.
    std::erase_if(plugins, [&](const PluginHandle& plugin) { return among(ids, plugin->id()); });
    std::erase_if(actions, [&](const TellAction& action) { return among(ids, action.id); });
    plugins.insert(plugins.end(), fresh.plugins.begin(), fresh.plugins.end());
    actions.insert(actions.end(), std::make_move_iterator(fresh.actions.begin()),
                   std::make_move_iterator(fresh.actions.end()));
}

Told tell_playing(const std::vector<PluginHandle>& plugins, const korvel::json::Value& message,
                  const IsBypassed& bypassed, const GenerationOf& generation) {
    Told told;
    for (const PluginHandle& plugin : plugins) {
        // The bypass is checked for the whole list before the first message goes out. A plugin
        // that then fails to answer still stands in `told.plugins`, so a replacement of it is
        // noticed.
        if (!bypassed(plugin->id())) told.plugins.push_back(plugin);
    }
    told.actions = tell_all(told.plugins, message, generation);
    return told;
}

// Matches by id alone, so `gone` should be worked out after retold(). Taken before it, `gone`
// would still name a replaced id and drop the new instance's actions too.
std::vector<TellAction> passed_over(const std::vector<TellAction>& actions, const std::vector<std::string>& gone) {
    std::vector<TellAction> out;
    for (const TellAction& action : actions) {
        if (!among(gone, action.id)) out.push_back(action);
    }
    return out;
}

korvel::json::Value selection_message(const Store& store, const std::optional<std::string>& device) {
    korvel::json::Value message = korvel::json::Value::object();
    message["type"] = "selection";
    message["preset"] = store.selected;
    message["device"] = device ? korvel::json::Value(*device) : korvel::json::Value(nullptr);
    return message;
}

std::vector<ListingRow> loaded_rows(const std::vector<PluginHandle>& plugins, const InstalledPlugins& installed) {
    std::vector<ListingRow> rows;
    for (const PluginHandle& plugin : plugins) {
        // The false is manual_retry: a row made from a loaded plugin is not marked as held off.
        rows.push_back({plugin->id(), plugin->version(), plugin->built_in(), false, installed.offer(*plugin)});
    }
    return rows;
}

korvel::json::Value plugins_info(const Store& store, const std::vector<ListingRow>& rows,
                                 const std::map<std::string, std::string>& reasons) {
    korvel::json::Value listing = korvel::json::Value::array();
    for (const ListingRow& row : rows) {
        bool bypass = store.hosting(row.id, "bypass");
        auto reason = reasons.find(row.id);
        // The first match wins: a bypassed plugin that also has a reason shows "bypassed", not
        // "failed", while its "reason" member still carries the text.
        const char* state = row.manual_retry           ? "manual_retry"
                            : bypass                   ? "bypassed"
                            : reason != reasons.end()  ? "failed"
                                                       : "ready";
        auto settings = store.plugins.find(row.id);
        korvel::json::Value entry = korvel::json::Value::object();
        entry["builtin"] = row.builtin;
        entry["bypass"] = bypass;
        entry["id"] = row.id;
        entry["reason"] = reason != reasons.end() ? korvel::json::Value(reason->second) : korvel::json::Value(nullptr);
        // Null here tells a client that nothing is stored, where plugin_settings() gives an empty
        // object.
        entry["settings"] = settings != store.plugins.end() ? settings->second : korvel::json::Value(nullptr);
        entry["state"] = state;
        entry["update"] = row.update;
        entry["version"] = row.version;
        listing.push_back(std::move(entry));
    }
    return listing;
}

// Searches the finished listing and returns a copy of the entry; an entry without a text "id" is
// passed by.
std::variant<korvel::json::Value, StatusText> plugin_info(const korvel::json::Value& listing, std::string_view id) {
    for (const auto& entry : listing) {
        const auto* entry_id = korvel::json::find(entry, "id");
        if (entry_id != nullptr && entry_id->is_string() && entry_id->get_ref<const std::string&>() == id) return entry;
    }
    return not_installed(id);
}

korvel::json::Value plugin_curves(const std::vector<PluginHandle>& stages, std::span<const double> freqs_hz,
                                  double rate_hz) {
    korvel::json::Value out = korvel::json::Value::array();
    for (const PluginHandle& plugin : stages) {
        std::optional<korvel::eq::headroom::Gain> gain = plugin->lti_gain(2, rate_hz);
        // No gain means no curve, so the result can be shorter than `stages`, and clients have to
        // match by "id" rather than by position.
        if (!gain) continue;
        korvel::json::Value curve = korvel::json::Value::object();
        curve["db"] = gain->mid_db(freqs_hz);
        curve["id"] = plugin->id();
        out.push_back(std::move(curve));
    }
    return out;
}

// Walks the loaded plugins rather than the store, so settings kept for a plugin that is not loaded
// do not appear.
korvel::json::Value plugin_settings(const Store& store, const std::vector<PluginHandle>& plugins) {
    std::map<std::string, korvel::json::Value> settings;
    for (const PluginHandle& plugin : plugins) {
        auto it = store.plugins.find(plugin->id());
        settings[plugin->id()] = it != store.plugins.end() ? it->second : korvel::json::Value::object();
    }
    korvel::json::Value out = korvel::json::Value::object();
    for (auto& [id, value] : settings) out[id] = std::move(value);
    return out;
}

}  // namespace zov
