#include "zov/routes/sync.h"

#include <shared_mutex>
#include <string>
#include <utility>

#include "zov/engine/control.h"
#include "zov/services/write_transaction.h"
#include "zov/store/sync_state.h"
#include "zov/store/sync_writes.h"

namespace zov {

namespace json = korvel::json;

namespace {

// A write to a plugin's stored settings (the assignments of "context-eq", or a synced
// plugin setting). The plugin must take the new settings first: a fresh instance is
// configured with them and replaces the running one in the same write, so nothing is
// stored that the chain would not play. The store being saved carries it, so that its
// chain plays it while the file is written.
Routed configure_private(Daemon& daemon, const std::string& plugin_id, const SyncWrite& write) {
    PluginFaults& faults = daemon.engine.control->faults();
    std::shared_ptr<std::shared_mutex> configuring = faults.configuring(plugin_id);
    std::unique_lock configuring_lock(*configuring);
    auto found = daemon.plugins.find(plugin_id);
    if (!std::holds_alternative<PluginHandle>(found)) {
        // A stale writer learns that first: it must read the snapshot again anyway.
        auto store_guard = daemon.store.lock();
        if (auto stale = write.check(*store_guard)) return *stale;
        return coded(409, "unavailable", "its plugin isn't loaded: nothing saved");
    }
    const PluginHandle running = std::get<PluginHandle>(std::move(found));

    json::Value settings;
    {
        auto store_guard = daemon.store.lock();
        if (auto stale = write.check(*store_guard)) return *stale;
        auto stored = store_guard->plugins.find(plugin_id);
        settings = stored == store_guard->plugins.end() ? json::Value::object() : stored->second;
    }
    if (!settings.is_object()) return StatusText{500, "stored settings of " + plugin_id + " aren't an object"};
    write.change_settings(settings);
    PluginHandle fresh = running->fresh();
    if (auto taken = fresh->configure(settings); !taken) return StatusText{400, taken.error};
    const Introduction kept = daemon.introduce_settled(fresh);

    bool swapped = false;
    // The chain handed last before this write's own plans, which may hand theirs before
    // the commit.
    std::uint64_t handed_before = 0;
    Change change{[&](Store& next) -> Routed {
                      // Another write may have moved the target while the plugin was asked.
                      if (auto stale = write.check(next)) return *stale;
                      next.plugins.edit()[plugin_id] = settings;
                      next.incoming = fresh;
                      handed_before = daemon.engine.chain_id.load();
                      return write.receipt(next, next.revision);
                  },
                  false,
                  [&] {
                      if (PluginHandle replaced = daemon.plugins.swap_in(fresh)) {
                          // Kept until the engine plays a chain without its stages: any
                          // chain handed since this write's plans began plays the fresh
                          // instance.
                          faults.retire(std::move(replaced), handed_before);
                          swapped = true;
                      }
                      daemon.plugins.configured(plugin_id);
                      faults.settled({plugin_id});
                  },
                  OwnTarget{write.kind, write.key, write.operation},
                  false};
    Routed outcome = daemon.update(change);
    if (refused(outcome)) return outcome;
    configuring_lock.unlock();
    if (swapped) {
        daemon.introduce_late(fresh, kept);
        daemon.let_go(plugin_id);
    } else {
        // The plugin left the list before the commit: the chain planned ahead played the
        // fresh instance all the same.
        daemon.engine.replan();
    }
    return outcome;
}

// "advanced.matched" and "advanced.level_match" live in the store itself.
Routed write_advanced(Daemon& daemon, const SyncWrite& write) {
    const double sample_rate_hz = daemon.engine.sample_rate();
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

Routed Daemon::sync_write(const SyncWrite& write) {
    {
        // A retried delivery of a write that already stands is answered again, unchanged.
        auto store_guard = store.lock();
        if (write.repeats(*store_guard)) {
            const std::uint64_t revision = store_guard->sync->token(write.kind, write.key).revision;
            reply_revision(revision);
            return write.receipt(*store_guard, revision);
        }
    }
    if (auto plugin = write.plugin()) return configure_private(*this, std::string(*plugin), write);
    return write_advanced(*this, write);
}

Routed get_sync_state(StoreService& store, const Call&) {
    auto store_guard = store.lock();
    reply_revision(store_guard->revision);
    return store.sync_snapshot(*store_guard);
}

Routed write_sync_settings(Daemon& daemon, const Call& call) { return post_sync(daemon, call, "settings"); }

Routed write_sync_assignments(Daemon& daemon, const Call& call) { return post_sync(daemon, call, "assignments"); }

}  // namespace zov
