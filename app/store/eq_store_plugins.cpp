// The store's plugin group: the change handlers of the plugin settings and the hosted
// list, the stages just switched on, and the answers other groups ask of it.
#include "app/store/eq_store.h"

namespace korvel::app {

void EQStore::installPluginHandlers() {
    plugins.onChange([this](const std::optional<Plugins>& previous) {
        const auto& now = plugins.peek();
        if (previous != now) dropEngineGain();
        followStreaming();
        const bool limiterOn = now && now->limiter && now->limiter->enabled.value_or(false);
        if (!limiterOn) readouts.clearLimiterFrames();
        if (now && now->dacSync && !now->dacSync->enabled.value_or(false)) note("dac-sync", false);
        if (now && now->crossfeed && now->crossfeed->level.value_or(Crossfeed::off) == Crossfeed::off)
            note("crossfeed", false);
    });
    hostedPlugins.onChange([this](const std::vector<PluginInfo>& previous) {
        if (previous != hostedPlugins.peek()) dropEngineGain();
        restarts.follow(hostedPlugins.peek(), daemonEngine());
    });
}

void EQStore::followStreaming() {
    const bool running = remote.peek() && remote.peek()->running;
    if (streamingPlayer) streamingPlayer->follow(running);
    phoneMeasurement().follow(running);
    if (remotes.followRemoteRunning) remotes.followRemoteRunning(running);
}

void EQStore::note(const std::string& id, bool on) {
    if (on == turnedOnNow.peek().contains(id)) return;
    turnedOnNow.modify([&](std::set<std::string>& ids) {
        if (on)
            ids.insert(id);
        else
            ids.erase(id);
    });
}

bool EQStore::pluginEnabled(const std::string& id) {
    for (const PluginInfo& p : hostedPlugins.get())
        if (p.id == id) return !p.bypass.value_or(false);
    return true;
}

std::vector<PluginInfo> EQStore::waitingPlugins() {
    std::vector<PluginInfo> out;
    for (const PluginInfo& p : hostedPlugins.get())
        if (p.state == "manual_retry") out.push_back(p);
    return out;
}

}  // namespace korvel::app
