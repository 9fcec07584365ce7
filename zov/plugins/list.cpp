/*
 * Guards the loaded plugins with a read-write lock: lookups share it, changes hold it alone.
 * Handles are shared pointers, so one given out by `copy` or `find` keeps its instance alive after
 * the list has dropped it. A displaced handle is returned to the caller or released after
 * unlocking, so an instance doesn't end under the lock.
 */
#include "zov/plugins/list.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "zov/store/store.h"

namespace zov {

std::vector<PluginHandle> PluginList::copy() const {
    std::shared_lock lock(mutex_);
    return plugins_;
}

void PluginList::replace(std::vector<PluginHandle> plugins) {
    std::vector<PluginHandle> old;
    {
        std::unique_lock lock(mutex_);
        old.swap(plugins_);
        plugins_ = std::move(plugins);
    }
    // The old handles are dropped here, outside the lock: the last one ends an instance.
}

std::variant<PluginHandle, StatusText> PluginList::find(std::string_view id) const {
    std::shared_lock lock(mutex_);
    for (const PluginHandle& plugin : plugins_) {
        if (plugin->id() == id) return plugin;
    }
    return not_installed(id);
}

PluginHandle PluginList::swap_in(PluginHandle fresh) {
    std::unique_lock lock(mutex_);
    for (PluginHandle& plugin : plugins_) {
        if (plugin->id() == fresh->id()) {
            // After the swap `fresh` holds the replaced instance, and the new one sits in the old
            // position, so load order is kept.
            plugin.swap(fresh);
            return fresh;
        }
    }
    return nullptr;
}

PluginHandle PluginList::admit(PluginHandle fresh) {
    // A second handle, because swap_in consumes its argument even when it finds no plugin to
    // replace.
    const PluginHandle kept = fresh;
    if (PluginHandle replaced = swap_in(std::move(fresh))) return replaced;
    std::unique_lock lock(mutex_);
    plugins_.push_back(kept);
    return nullptr;
}

// Matches by address, not id, so another instance of the same plugin stays.
bool PluginList::take_out(const korvel_host::Plugin* instance) {
    PluginHandle taken;
    {
        std::unique_lock lock(mutex_);
        auto it = std::find_if(plugins_.begin(), plugins_.end(),
                               [&](const PluginHandle& plugin) { return plugin.get() == instance; });
        if (it == plugins_.end()) return false;
        taken = std::move(*it);
        plugins_.erase(it);
    }
    return true;
}

bool PluginList::holds(const korvel_host::Plugin* instance) const {
    std::shared_lock lock(mutex_);
    for (const PluginHandle& plugin : plugins_) {
        if (plugin.get() == instance) return true;
    }
    return false;
}

StatusText not_installed(std::string_view id) {
    return StatusText{404, "plugin " + quoted_id(id) + " is not installed"};
}

}  // namespace zov
