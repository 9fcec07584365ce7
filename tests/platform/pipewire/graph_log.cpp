/*
 * Turns the PipeWire registry's announcements into a list of events that a test can search or wait
 * on. The registry callbacks stamp each node or link as it comes or goes, keep tables of those
 * present, and append through Impl::add, which wakes waiters. GraphLog::first scans the list on
 * the caller's thread, with the static helpers as ready conditions. One mutex guards the list and
 * both tables; the thread loop's lock covers attaching and detaching the listener.
 */
#include "tests/platform/pipewire/graph_log.h"

#include <pipewire/pipewire.h>

#include <ctime>
#include <map>

namespace korvel::testing {

std::uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

struct GraphLog::Impl {
    pw_registry* registry = nullptr;
    spa_hook listener{};
    pw_registry_events events{};
    mutable std::mutex mu;
    mutable std::condition_variable told;
    std::vector<Event> log;
    // A link names its ends by id and a removal gives only an id, so names are remembered here. An
    // entry goes with its node, since the server hands ids out again.
    std::map<std::uint32_t, std::string> nodes;  // the nodes there now, by id
    std::map<std::uint32_t, bool> links;         // the links there now

    static std::string prop(const spa_dict* props, const char* key) {
        const char* v = props ? spa_dict_lookup(props, key) : nullptr;
        return v ? v : "";
    }
    static std::uint32_t id_prop(const spa_dict* props, const char* key) {
        return static_cast<std::uint32_t>(std::strtoul(prop(props, key).c_str(), nullptr, 10));
    }
    void add(Event e) {
        {
            std::lock_guard lock(mu);
            log.push_back(std::move(e));
        }
        told.notify_all();
    }
    static void on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                          const spa_dict* props) {
        auto* self = static_cast<Impl*>(data);
        const std::uint64_t now = monotonic_ns();
        const std::string t = type ? type : "";
        Event e;
        e.ns = now;
        e.id = id;
        if (t == PW_TYPE_INTERFACE_Node) {
            e.node = prop(props, PW_KEY_NODE_NAME);
            std::lock_guard lock(self->mu);
            self->nodes[id] = e.node;
        } else if (t == PW_TYPE_INTERFACE_Link) {
            e.link = true;
            std::lock_guard lock(self->mu);
            // Names are resolved as the link is announced; an end whose node isn't in the table
            // stays empty.
            const auto name = [&](std::uint32_t node) {
                auto it = self->nodes.find(node);
                return it == self->nodes.end() ? std::string() : it->second;
            };
            e.from = name(id_prop(props, PW_KEY_LINK_OUTPUT_NODE));
            e.to = name(id_prop(props, PW_KEY_LINK_INPUT_NODE));
            self->links[id] = true;
        } else {
            return;
        }
        // The branch's lock has ended by here: add() takes the same non-recursive mutex and would
        // deadlock otherwise.
        self->add(std::move(e));
    }
    static void on_global_remove(void* data, std::uint32_t id) {
        auto* self = static_cast<Impl*>(data);
        Event e;
        e.ns = monotonic_ns();
        e.added = false;
        e.id = id;
        {
            std::lock_guard lock(self->mu);
            // The table that holds the id tells what was removed. A removed link's event has empty
            // ends, and an id in neither table makes no event.
            if (auto n = self->nodes.find(id); n != self->nodes.end()) {
                e.node = n->second;
                self->nodes.erase(n);
            } else if (self->links.erase(id)) {
                e.link = true;
            } else {
                return;
            }
        }
        self->add(std::move(e));
    }
};

GraphLog::GraphLog() : impl_(std::make_unique<Impl>()) {
    if (!core_) return;
    // Held across both calls below, so the loop can't dispatch the first globals before the
    // listener is in place. The hook keeps pointers into Impl, which stays on the heap until the
    // destructor has removed the hook.
    pw_thread_loop_lock(loop_);
    impl_->events.version = PW_VERSION_REGISTRY_EVENTS;
    impl_->events.global = &Impl::on_global;
    impl_->events.global_remove = &Impl::on_global_remove;
    impl_->registry = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (impl_->registry) pw_registry_add_listener(impl_->registry, &impl_->listener, &impl_->events, impl_.get());
    pw_thread_loop_unlock(loop_);
}

GraphLog::~GraphLog() {
    pw_thread_loop_lock(loop_);
    if (impl_->registry) {
        spa_hook_remove(&impl_->listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(impl_->registry));
    }
    pw_thread_loop_unlock(loop_);
}

std::optional<GraphLog::Event> GraphLog::first(std::uint64_t since_ns, const std::function<bool(const Event&)>& is,
                                               std::chrono::seconds deadline) const {
    std::unique_lock lock(impl_->mu);
    // Kept across wake-ups, so no event is tested twice. The condition runs before any waiting, so
    // a deadline of 0 searches just what is already logged. `is` runs with the mutex held and must
    // not call first() on the same log.
    std::size_t looked = 0;
    std::optional<Event> found;
    impl_->told.wait_for(lock, deadline, [&] {
        for (; looked < impl_->log.size() && !found; ++looked)
            if (impl_->log[looked].ns >= since_ns && is(impl_->log[looked])) found = impl_->log[looked];
        return found.has_value();
    });
    return found;
}

std::function<bool(const GraphLog::Event&)> GraphLog::node_added(const std::string& name) {
    return [name](const Event& e) { return !e.link && e.added && e.node == name; };
}
std::function<bool(const GraphLog::Event&)> GraphLog::node_removed(const std::string& name) {
    return [name](const Event& e) { return !e.link && !e.added && e.node == name; };
}
std::function<bool(const GraphLog::Event&)> GraphLog::linked(const std::string& from, const std::string& to) {
    return [from, to](const Event& e) { return e.link && e.added && e.from == from && e.to == to; };
}

}  // namespace korvel::testing
