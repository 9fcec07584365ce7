#include "zov/sync_routes.h"

#include <string>
#include <utility>

#include "zov/sync_state.h"
#include "zov/sync_writes.h"
#include "zov/write_transaction.h"

namespace zov {

namespace json = korvel::json;

namespace {

// Whether a plugin with that id is loaded. The plugin list joins the daemon with the
// engine; until then no plugin is.
bool plugin_loaded(const Daemon&, std::string_view) { return false; }

// A write to a plugin's stored settings (the assignments of "context-eq", or a synced
// plugin setting).
Routed configure_private(Daemon& daemon, std::string_view plugin_id, const SyncWrite& write) {
    if (!plugin_loaded(daemon, plugin_id)) {
        // A stale writer learns that first: it must read the snapshot again anyway.
        auto store_guard = daemon.store.lock();
        if (auto stale = write.check(*store_guard)) return *stale;
        return coded(409, "unavailable", "its plugin isn't loaded: nothing saved");
    }
    return StatusText{500, "plugin settings writes need the plugin list"};
}

// "advanced.matched" and "advanced.level_match" live in the store itself.
Routed write_advanced(Daemon& daemon, const SyncWrite& write) {
    // The engine's rate joins here once an engine runs.
    const double sample_rate_hz = kPreampSampleRateHz;
    Change change{[&write, sample_rate_hz](Store& next) -> Routed {
                      if (auto stale = write.check(next)) return *stale;
                      write.change_advanced(next, sample_rate_hz);
                      return write.receipt(next, next.revision);
                  },
                  true, nullptr, OwnTarget{write.kind, write.key, write.operation}};
    return daemon.update(change);
}

Routed post_sync(Daemon& daemon, const Call& call, std::string_view route) {
    auto parsed = SyncWrite::parse(call.method, route, call.body);
    if (auto* refusal = std::get_if<StatusText>(&parsed)) return *refusal;
    return daemon.sync_write(std::get<SyncWrite>(parsed));
}

}  // namespace

json::Value Daemon::sync_snapshot(const Store& store) const {
    return zov::sync_snapshot(store, [this](std::string_view id) { return plugin_loaded(*this, id); });
}

Routed Daemon::sync_write(const SyncWrite& write) {
    {
        // A retried delivery of a write that already stands is answered again, unchanged.
        auto store_guard = store.lock();
        if (write.repeats(*store_guard)) {
            const std::uint64_t revision = store_guard->sync.token(write.kind, write.key).revision;
            reply_revision(revision);
            return write.receipt(*store_guard, revision);
        }
    }
    if (auto plugin = write.plugin()) return configure_private(*this, *plugin, write);
    return write_advanced(*this, write);
}

void add_sync_routes(Daemon& daemon) {
    daemon.router.add("GET", "/sync/state", [&daemon](const Call&) -> Routed {
        auto store_guard = daemon.store.lock();
        reply_revision(store_guard->revision);
        return daemon.sync_snapshot(*store_guard);
    });
    daemon.router.add("POST", "/sync/settings",
                      [&daemon](const Call& call) { return post_sync(daemon, call, "settings"); });
    for (const char* method : {"POST", "DELETE"})
        daemon.router.add(method, "/sync/assignments",
                          [&daemon](const Call& call) { return post_sync(daemon, call, "assignments"); });
}

}  // namespace zov
