#include "app/store/restart_needs.h"

#include <algorithm>

namespace korvel::app {

namespace {
bool updateWaits(const PluginInfo& plugin) { return plugin.update && !plugin.update->refused; }
}  // namespace

void RestartNeeds::follow(const std::vector<PluginInfo>& hosted, const Engine& engine) {
    std::vector<std::string> next = list.peek();
    // An entry goes once its plugin is listed with nothing waiting; one no longer listed
    // stays: whatever it was still plays until the restart.
    std::erase_if(next, [&](const std::string& id) {
        auto listed = std::find_if(hosted.begin(), hosted.end(), [&](const PluginInfo& p) { return p.id == id; });
        return listed != hosted.end() && !updateWaits(*listed);
    });
    for (const PluginInfo& plugin : hosted)
        if (updateWaits(plugin) && std::find(next.begin(), next.end(), plugin.id) == next.end())
            next.push_back(plugin.id);
    if (next.empty())
        askedOn_.reset();
    else if (!askedOn_)
        askedOn_ = engine;
    if (next != list.peek()) list.set(std::move(next));
}

bool RestartNeeds::synced(const Engine& engine) {
    if (!askedOn_) return false;
    if (askedOn_->connection == engine.connection) {
        if (!askedOn_->epoch) askedOn_->epoch = engine.epoch;  // the run it was asked on, now known
        return false;
    }
    if (askedOn_->epoch && engine.epoch && *askedOn_->epoch == *engine.epoch) return false;
    askedOn_.reset();
    if (!list.peek().empty()) list.set({});
    return true;
}

}  // namespace korvel::app
