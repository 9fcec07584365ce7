#pragma once
// The daemon's loaded plugins, in load order, behind one read-write lock. Every user
// copies the handles it needs and talks to the plugins after releasing the lock.
// Any thread but the audio thread.

#include <memory>
#include <shared_mutex>
#include <string_view>
#include <variant>
#include <vector>

#include "korvel-host/plugin.h"
#include "zov/support/status_text.h"

namespace zov {

using PluginHandle = std::shared_ptr<korvel_host::Plugin>;

class PluginList {
public:
    PluginList() = default;
    explicit PluginList(std::vector<PluginHandle> plugins) : plugins_(std::move(plugins)) {}

    std::vector<PluginHandle> copy() const;
    void replace(std::vector<PluginHandle> plugins);
    // The first plugin whose id equals `id` byte for byte, or 404
    // "plugin \"<id>\" is not installed".
    std::variant<PluginHandle, StatusText> find(std::string_view id) const;
    // Puts `fresh` in the place of the first plugin with its id and answers the
    // instance it replaced; null (and `fresh` left out) when no plugin has that id.
    PluginHandle swap_in(PluginHandle fresh);
    // `swap_in`, or `fresh` appended when no plugin has its id (null then).
    PluginHandle admit(PluginHandle fresh);
    // Takes this very instance out of the list; false when it was not in it.
    bool take_out(const korvel_host::Plugin* instance);
    // Whether this very instance is loaded.
    bool holds(const korvel_host::Plugin* instance) const;

private:
    mutable std::shared_mutex mutex_;
    std::vector<PluginHandle> plugins_;  // guarded by mutex_
};

// The 404 of a plugin id that no loaded plugin has.
StatusText not_installed(std::string_view id);

}  // namespace zov
