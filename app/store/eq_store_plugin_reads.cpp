// The store's plugin-list read: generations keep a slower fetch from undoing a newer one,
// and local changes of a hosted plugin made while a fetch ran survive it.
#include "app/store/eq_store.h"

namespace korvel::app {

// Reads the plugin list from the daemon and merges it with plugins recorded locally through
// hosted(). Both paths draw numbers from the one counter pluginsGeneration, so a fetch can tell
// which local changes came after it began. The merged list then feeds the listed ids, received()
// and the two version values.
Task<void> EQStore::fetchPluginVersions() {
    const std::int64_t generation = pluginsGeneration.peek() + 1;
    pluginsGeneration.set(generation);
    auto reading = client_.revisioned<std::vector<PluginInfo>>("GET", "/plugins");
    std::optional<std::vector<PluginInfo>> fetched;
    try {
        auto got = co_await std::move(reading);
        fetched = std::move(got.reply);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
    }
    // If fetches 5 and 6 overlap and 6 finishes first, pluginsRead is 6 and 5 is dropped here. A
    // failed fetch claims its number as well, so an older success cannot undo it.
    if (pluginsRead.peek() >= generation) co_return;  // a later fetch was taken
    pluginsRead.set(generation);
    if (!fetched) {
        toneVersion.set(std::nullopt);
        dacSyncVersion.set(std::nullopt);
        co_return;
    }
    std::vector<PluginInfo> merged = std::move(*fetched);
    const auto& written = pluginsWritten.peek();
    for (const PluginInfo& local : hostedPlugins.peek()) {
        auto at = written.find(local.id);
        // A local change numbered 6 outlives fetch 5, whose reply may predate it; fetch 7 takes
        // the daemon's entry instead.
        if (at == written.end() || at->second <= generation) continue;
        bool replaced = false;
        for (PluginInfo& p : merged)
            if (p.id == local.id) {
                p = local;
                replaced = true;
            }
        if (!replaced) merged.push_back(local);
    }
    std::set<std::string> ids;
    for (const PluginInfo& p : merged) ids.insert(p.id);
    listedPlugins.set(ids);
    received(merged);
    auto versionOf = [&](const std::string& id) -> std::optional<std::string> {
        for (const PluginInfo& p : merged)
            if (p.id == id) return p.version;
        return std::nullopt;
    };
    toneVersion.set(versionOf("tone"));
    dacSyncVersion.set(versionOf("dac-sync"));
}

// Taking a new generation marks this change as later than any fetch already under way, which is
// what makes the merge keep it.
void EQStore::hosted(const PluginInfo& plugin) {
    const std::int64_t generation = pluginsGeneration.peek() + 1;
    pluginsGeneration.set(generation);
    pluginsWritten.modify([&](std::map<std::string, std::int64_t>& w) { w[plugin.id] = generation; });
    auto list = hostedPlugins.peek();
    bool found = false;
    for (PluginInfo& p : list)
        if (p.id == plugin.id && !found) {
            p = plugin;
            found = true;
        }
    if (!found) list.push_back(plugin);
    hostedPlugins.set(list);
}

}  // namespace korvel::app
