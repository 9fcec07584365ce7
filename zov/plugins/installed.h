#pragma once
// The downloaded plugin libraries the plugin folder holds, those held off until the
// user's Try again, and the libraries that a Try again could not load: what the plugin
// listing shows beside the loaded plugins.
//
// The daemon keeps one InstalledPlugins; each list sits behind its own mutex, taken
// alone and briefly. Any thread but the audio thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "korvel-host/plugin.h"

namespace zov {

// One installed plugin library.
struct InstalledPlugin {
    std::string id;
    std::string version;
    std::string sha256;  // the library's digest, 64 lowercase hexadecimal digits

    friend bool operator==(const InstalledPlugin&, const InstalledPlugin&) = default;
};

class InstalledPlugins {
public:
    // Replaces the records with what the plugin folder holds now.
    void set(std::vector<InstalledPlugin> records);
    std::vector<InstalledPlugin> records() const;

    // The installed library that would replace `loaded`: the first record of its id
    // whose digest or version differs from the loaded instance's. None for a
    // built-in plugin, which has no library.
    std::optional<InstalledPlugin> update_for(const korvel_host::Plugin& loaded) const;

    // Records why the library `sha256` of plugin `id` could not be loaded; a later
    // failure of the same library replaces the message.
    void refuse(const std::string& id, const std::string& sha256, std::string message);
    // A plugin loaded afresh forgets every refusal of its id.
    void forget_refusals(const std::string& id);

    // Holds a library off until Try again, in place of any held-off record of its id,
    // with the reason the listing shows (none clears it).
    void hold_off(InstalledPlugin record, std::optional<std::string> reason);
    // The held-off records, in the order they were held off.
    std::vector<InstalledPlugin> waiting() const;
    // The reasons of the held-off plugins, by id.
    std::map<std::string, std::string> waiting_reasons() const;
    // A plugin admitted by Try again is no longer held off, and its refusals are gone.
    void admitted(const std::string& id);

    // The listing's "update" of a loaded plugin: null without an update, else
    // {"refused": why that library was refused, or null; "version": its version}.
    korvel::json::Value offer(const korvel_host::Plugin& loaded) const;

private:
    mutable std::mutex records_mutex_;
    std::vector<InstalledPlugin> records_;  // guarded by records_mutex_
    mutable std::mutex refused_mutex_;
    // Plugin id, then library digest, to the failure message; guarded by refused_mutex_.
    std::map<std::string, std::map<std::string, std::string>> refused_;
    mutable std::mutex waiting_mutex_;
    std::vector<InstalledPlugin> waiting_;  // guarded by waiting_mutex_; one per id
    mutable std::mutex reasons_mutex_;
    std::map<std::string, std::string> reasons_;  // guarded by reasons_mutex_
};

}  // namespace zov
