#pragma once
// The downloaded plugin libraries the plugin folder holds, and the libraries that a
// Try again could not load: together they give the plugin listing's update offers.
//
// The daemon keeps one InstalledPlugins; each list sits behind its own mutex, taken
// alone and briefly. Any thread but the audio thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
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

    // The listing's "update" of a loaded plugin: null without an update, else
    // {"refused": why that library was refused, or null; "version": its version}.
    korvel::json::Value offer(const korvel_host::Plugin& loaded) const;

private:
    mutable std::mutex records_mutex_;
    std::vector<InstalledPlugin> records_;  // guarded by records_mutex_
    mutable std::mutex refused_mutex_;
    // Plugin id, then library digest, to the failure message; guarded by refused_mutex_.
    std::map<std::string, std::map<std::string, std::string>> refused_;
};

}  // namespace zov
