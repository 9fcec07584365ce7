#pragma once
// The plugins' faults and panics, the old instances kept alive until no chain can hold
// their stages, and the per-plugin configuration locks. Its bell rings for the fault
// watch whenever a plugin's status may start to change without being asked: an instance
// retired, a preparation seen, a chain handed (rung by engine control).
//
// Owned once by the daemon's engine control. Any thread but the audio thread.
// Lock order: the errors lock, then (briefly, one at a time) the plugin list's read
// lock and the let-go lock. The plugins are asked for their status with none of these
// held.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "zov/plugins/errors.h"
#include "zov/plugins/list.h"
#include "zov/support/doorbell.h"

namespace zov {

class PluginFaults {
public:
    explicit PluginFaults(const PluginList& plugins) : plugins_(plugins) {}

    // Runs `f(PluginErrors&)` under the errors lock.
    template <class F>
    auto with_errors(F f) {
        std::lock_guard lock(errors_mutex_);
        return f(errors_);
    }
    // A copy of the plugins left out after a panic.
    std::map<std::string, std::string> left_out() const;
    // The state's "plugin_errors".
    korvel::json::Value json() const;

    // Keeps an instance that a fresh one replaced until the engine plays a chain newer
    // than `mark`, the hand-off ticket of the chain handed last.
    void retire(PluginHandle instance, std::uint64_t mark);
    std::size_t retired_count() const;
    // Whether, at the last refresh, a plugin said that a stage is still being prepared,
    // or a loaded plugin went unasked: its answer may yet differ.
    bool unsettled() const;
    // Rung by `retire`, by a refresh that finds a preparation under way, and by whoever
    // hands a chain.
    Doorbell& bell() { return bell_; }

    // Asks every loaded plugin, then every retired instance, for its status, and
    // records what they report. `mark` is the hand-off ticket read before, and `plays`
    // whether the engine plays that chain: then retired instances older than it go.
    // The caller replans when `new_panic` is set.
    Merged refresh(std::uint64_t mark, bool plays);

    // Trims the retired instances of `id` once more than four are held: the oldest
    // idle ones (no live stages) go, the newest four entries stay. `refresh` runs first
    // when anything goes, and its answer is returned (false when nothing went).
    template <class Refresh>
    bool let_go(const std::string& id, Refresh refresh);

    // Try again: forgets the plugin's panic and refused settings and its retired
    // instances.
    void retry(const std::string& id);
    // Takes every old instance of `id` out, for the caller to release once the engine
    // was handed a chain without them.
    std::vector<PluginHandle> take_retired(const std::string& id);
    // Settings stored from a plugin's own answer clear its refusal.
    void settled(const std::vector<std::string>& ids);

    // The configuration lock of one plugin, made on first use and kept for good.
    std::shared_ptr<std::shared_mutex> configuring(const std::string& id);

private:
    struct Retired {
        PluginHandle instance;
        std::uint64_t mark = 0;
    };
    std::vector<PluginHandle> picked_idle(const std::string& id);
    std::vector<Retired> take_out(const std::vector<PluginHandle>& picked);

    const PluginList& plugins_;
    // Shared by the readers (GET /state asks for the faults at every read), held alone
    // by whoever changes what it guards.
    mutable std::shared_mutex errors_mutex_;
    PluginErrors errors_;  // guarded by errors_mutex_
    bool unsettled_ = false;  // guarded by errors_mutex_
    mutable std::shared_mutex retired_mutex_;
    std::vector<Retired> retired_;  // guarded by retired_mutex_, oldest first
    std::mutex locks_mutex_;
    std::map<std::string, std::shared_ptr<std::shared_mutex>> locks_;  // guarded by locks_mutex_
    Doorbell bell_;
};

template <class Refresh>
bool PluginFaults::let_go(const std::string& id, Refresh refresh) {
    std::vector<PluginHandle> picked = picked_idle(id);
    if (picked.empty()) return false;
    bool changed = refresh();
    std::vector<Retired> gone = take_out(picked);
    gone.clear();  // released here, after the lock
    return changed;
}

}  // namespace zov
