/*
 * Keeps the daemon's plugin errors and the instances taken out of use, and polls both loaded and
 * retired plugins for their status. retire() queues an instance with a mark; refresh() asks
 * everyone, merges the answers through merge_status() and lets go of retired instances that a
 * newer chain has outlived. Plugins are asked with none of the mutexes here held. Where two are
 * nested, errors_mutex_ is taken before retired_mutex_, and new code has to keep that order.
 */
#include "zov/plugins/faults.h"

#include <algorithm>

namespace zov {

namespace {

const korvel::json::Value kStatusRequest = korvel::json::parse(R"({"type":"status"})");
// Applies to each plugin, so ten busy ones can hold a refresh up for about a second.
constexpr std::chrono::milliseconds kStatusWait{100};

bool among(const std::vector<PluginHandle>& list, const korvel_host::Plugin* instance) {
    return std::any_of(list.begin(), list.end(), [&](const PluginHandle& p) { return p.get() == instance; });
}

}  // namespace

std::map<std::string, std::string> PluginFaults::left_out() const {
    std::shared_lock lock(errors_mutex_);
    return errors_.left_out;
}

korvel::json::Value PluginFaults::json() const {
    std::shared_lock lock(errors_mutex_);
    return errors_.json();
}

void PluginFaults::retire(PluginHandle instance, std::uint64_t mark) {
    {
        std::lock_guard lock(retired_mutex_);
        retired_.push_back({std::move(instance), mark});
    }
    // Released only by a refresh once a newer chain plays.
    bell_.ring();
}

std::size_t PluginFaults::retired_count() const {
    std::shared_lock lock(retired_mutex_);
    return retired_.size();
}

bool PluginFaults::unsettled() const {
    std::shared_lock lock(errors_mutex_);
    return unsettled_;
}

// Works in three steps: ask, merge, release. With `plays` false the last is skipped and every
// retired instance stays.
Merged PluginFaults::refresh(std::uint64_t mark, bool plays) {
    std::vector<PluginHandle> loaded = plugins_.copy();
    std::vector<PluginHandle> asked_retired;
    {
        std::lock_guard lock(retired_mutex_);
        for (const Retired& r : retired_) asked_retired.push_back(r.instance);
    }
    std::vector<std::pair<PluginHandle, korvel::json::Value>> answers;
    bool unasked = false;
    for (const auto* list : {&loaded, &asked_retired}) {
        for (const PluginHandle& plugin : *list) {
            // A plugin stuck in another call goes unasked this time.
            auto reply = plugin->handle_within(kStatusRequest, kStatusWait);
            if (reply) answers.emplace_back(plugin, std::move(*reply.value));
            else unasked = unasked || list == &loaded;
        }
    }

    Merged merged;
    bool unsettled_now = false;
    {
        std::lock_guard lock(errors_mutex_);
        // The lists are copied again because plugins may have been swapped during the asking. An
        // answer from an instance now in neither list is dropped.
        std::vector<PluginHandle> fresh = plugins_.copy();
        std::vector<PluginHandle> fresh_retired;
        {
            std::lock_guard retired_lock(retired_mutex_);
            for (const Retired& r : retired_) fresh_retired.push_back(r.instance);
        }
        std::vector<StatusReply> current, old;
        for (auto& [plugin, reply] : answers) {
            if (among(fresh, plugin.get())) {
                current.push_back({plugin->id(), std::move(reply)});
            } else if (among(fresh_retired, plugin.get())) {
                // An old instance counts only for its panic: its faults are history.
                korvel::json::Value panicked = nullptr;
                if (reply.is_object()) {
                    if (const auto* p = korvel::json::find(reply, "panicked")) panicked = *p;
                }
                old.push_back({plugin->id(), korvel::json::Value{{"panicked", std::move(panicked)}}});
            }
        }
        // Old instances go last, so if both report a panic for one id, merge_status() keeps the
        // loaded one's text.
        current.insert(current.end(), std::make_move_iterator(old.begin()), std::make_move_iterator(old.end()));
        merged = merge_status(errors_, current);
        const bool unsettled = unasked || !merged.preparing.empty();
        // True only on the change from settled to unsettled, so the bell is not rung again at
        // every refresh while a preparation runs.
        unsettled_now = unsettled && !unsettled_;
        unsettled_ = unsettled;
    }
    // A preparation finishes on the plugin's own time: the watch asks until it does.
    if (unsettled_now) bell_.ring();

    if (plays) {
        // Declared outside the locked block so that the handles are let go after the mutex is
        // free.
        std::vector<Retired> gone;
        {
            std::lock_guard lock(retired_mutex_);
            auto keep = std::stable_partition(retired_.begin(), retired_.end(), [&](const Retired& r) {
                // An instance retired at mark 7 goes at a refresh with mark 8, not 7. One retired
                // after the asking began stays, so that its panic can still be read.
                return !(r.mark < mark && among(asked_retired, r.instance.get()));
            });
            gone.assign(std::make_move_iterator(keep), std::make_move_iterator(retired_.end()));
            retired_.erase(keep, retired_.end());
        }
    }
    return merged;
}

// Leaves at least four retired instances of the id: with six, up to two are picked, oldest first,
// and fewer if not enough have stages_out() at 0. The picked ones stay in the list until
// take_out() removes them.
std::vector<PluginHandle> PluginFaults::picked_idle(const std::string& id) {
    std::lock_guard lock(retired_mutex_);
    std::size_t count = std::count_if(retired_.begin(), retired_.end(),
                                      [&](const Retired& r) { return r.instance->id() == id; });
    std::vector<PluginHandle> picked;
    // Also keeps the unsigned `count - 4` below from wrapping.
    if (count < 5) return picked;
    for (const Retired& r : retired_) {
        if (picked.size() == count - 4) break;
        if (r.instance->id() == id && r.instance->stages_out() == 0) picked.push_back(r.instance);
    }
    return picked;
}

// Matches by instance, so a picked one that has left the list meanwhile is ignored. The entries
// are returned, so they are destroyed with the caller, outside the lock.
std::vector<PluginFaults::Retired> PluginFaults::take_out(const std::vector<PluginHandle>& picked) {
    std::lock_guard lock(retired_mutex_);
    auto keep = std::stable_partition(retired_.begin(), retired_.end(),
                                      [&](const Retired& r) { return !among(picked, r.instance.get()); });
    std::vector<Retired> gone(std::make_move_iterator(keep), std::make_move_iterator(retired_.end()));
    retired_.erase(keep, retired_.end());
    return gone;
}

std::vector<PluginHandle> PluginFaults::take_retired(const std::string& id) {
    std::vector<PluginHandle> taken;
    std::lock_guard lock(retired_mutex_);
    std::erase_if(retired_, [&](Retired& r) {
        if (r.instance->id() != id) return false;
        taken.push_back(std::move(r.instance));
        return true;
    });
    return taken;
}

// Retired instances of the id have to go as well: one that still reports its panic would get the
// id left out again at the next refresh.
void PluginFaults::retry(const std::string& id) {
    std::vector<Retired> gone;
    {
        std::lock_guard lock(errors_mutex_);
        errors_.left_out.erase(id);
        errors_.refused.erase(id);
    }
    {
        std::lock_guard lock(retired_mutex_);
        auto keep = std::stable_partition(retired_.begin(), retired_.end(),
                                          [&](const Retired& r) { return r.instance->id() != id; });
        gone.assign(std::make_move_iterator(keep), std::make_move_iterator(retired_.end()));
        retired_.erase(keep, retired_.end());
    }
}

// Clears refusals only; a plugin left out for a panic stays out until retry().
void PluginFaults::settled(const std::vector<std::string>& ids) {
    std::lock_guard lock(errors_mutex_);
    for (const std::string& id : ids) errors_.refused.erase(id);
}

// Callers naming the same id share one mutex, made on first use. locks_mutex_ covers just the
// lookup; the returned mutex is not locked yet.
std::shared_ptr<std::shared_mutex> PluginFaults::configuring(const std::string& id) {
    std::lock_guard lock(locks_mutex_);
    auto& slot = locks_[id];
    if (!slot) slot = std::make_shared<std::shared_mutex>();
    return slot;
}

}  // namespace zov
