/*
 * Turns the server's callbacks on two objects, its "settings" metadata and one named sink node,
 * into a single ordered list that a test can wait on. The constructor listens to the registry; the
 * registry callback binds each object when it is announced, and their callbacks append entries
 * from the loop thread. The test thread reads the list under `mu` and is woken after each append.
 * As the list is never trimmed, a query replays it from the start and also finds moments that
 * passed before the call.
 */
#include "tests/platform/pipewire/rate_log.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace korvel::testing {

// The listeners keep pointers to the hooks and event tables here, and to the object itself as
// callback data, so it must stay at one address until they are removed.
struct RateLog::Impl {
    struct Told {
        // A force told: `hz` is the rate forced (0: none). Else the sink's: `hz` is the
        // rate of its format, or -1 when it began to run and -2 when it stopped.
        bool force = false;
        int hz = 0;
    };
    bool running = false;  // the sink's state as last told; loop thread only
    std::string sink;
    pw_registry* registry = nullptr;
    spa_hook registry_listener{};
    pw_registry_events registry_events{};
    pw_metadata* settings = nullptr;
    spa_hook settings_listener{};
    pw_metadata_events settings_events{};
    pw_node* node = nullptr;
    spa_hook node_listener{};
    pw_node_events node_events{};
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    std::vector<Told> log;  // guarded by mu

    void add(Told t) {
        {
            std::lock_guard lock(mu);
            log.push_back(t);
        }
        changed.notify_all();
    }
    static void on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                          const spa_dict* props) {
        auto* self = static_cast<Impl*>(data);
        const std::string t = type ? type : "";
        const auto prop = [&](const char* key) {
            const char* v = props ? spa_dict_lookup(props, key) : nullptr;
            return std::string(v ? v : "");
        };
        // Only the first match is bound: the null checks keep a second announcement from adding a
        // hook that is already in use.
        if (t == PW_TYPE_INTERFACE_Metadata && !self->settings && prop(PW_KEY_METADATA_NAME) == "settings") {
            self->settings = static_cast<pw_metadata*>(
                pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (self->settings) pw_metadata_add_listener(self->settings, &self->settings_listener, &self->settings_events, self);
        } else if (t == PW_TYPE_INTERFACE_Node && !self->node && prop(PW_KEY_NODE_NAME) == self->sink) {
            self->node = static_cast<pw_node*>(pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            if (!self->node) return;
            pw_node_add_listener(self->node, &self->node_listener, &self->node_events, self);
            // The server sends the Format whenever the node's changes, in its order with
            // everything else it tells this connection.
            std::uint32_t ids[] = {SPA_PARAM_Format};
            pw_node_subscribe_params(self->node, ids, 1);
        }
    }
    static int on_property(void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
        if (subject != PW_ID_CORE || !key || std::strcmp(key, "clock.force-rate") != 0) return 0;
        // A removed key arrives with a null value and counts as 0, the same as an explicit "0":
        // both mean unforced.
        static_cast<Impl*>(data)->add({true, value ? std::atoi(value) : 0});
        return 0;
    }
    static void on_info(void* data, const pw_node_info* info) {
        auto* self = static_cast<Impl*>(data);
        if (!info || !(info->change_mask & PW_NODE_CHANGE_MASK_STATE)) return;
        const bool running = info->state == PW_NODE_STATE_RUNNING;
        // Only crossings between running and not running are logged; a move from idle to suspended
        // adds nothing.
        if (running == self->running) return;
        self->running = running;
        self->add({false, running ? -1 : -2});
    }
    static void on_param(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
        std::uint32_t media_type = 0, media_subtype = 0;
        spa_audio_info_raw raw{};
        // A rate of 0 is dropped along with anything but raw audio, so a positive `hz` in a sink
        // entry is a real rate. A cleared format (null `param`) leaves the last rate standing.
        if (id != SPA_PARAM_Format || !param || spa_format_parse(param, &media_type, &media_subtype) < 0 ||
            media_type != SPA_MEDIA_TYPE_audio || media_subtype != SPA_MEDIA_SUBTYPE_raw ||
            spa_format_audio_raw_parse(param, &raw) < 0 || raw.rate == 0)
            return;
        static_cast<Impl*>(data)->add({false, static_cast<int>(raw.rate)});
    }
};

RateLog::RateLog(const std::string& sink) : impl_(std::make_unique<Impl>()) {
    impl_->sink = sink;
    if (!core_) return;
    impl_->registry_events.version = PW_VERSION_REGISTRY_EVENTS;
    impl_->registry_events.global = &Impl::on_global;
    impl_->settings_events.version = PW_VERSION_METADATA_EVENTS;
    impl_->settings_events.property = &Impl::on_property;
    impl_->node_events.version = PW_VERSION_NODE_EVENTS;
    impl_->node_events.info = &Impl::on_info;
    impl_->node_events.param = &Impl::on_param;
    // The loop has its own thread, so proxies are touched only under its lock; the event tables
    // are filled before a listener can use them.
    pw_thread_loop_lock(loop_);
    impl_->registry = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (impl_->registry) pw_registry_add_listener(impl_->registry, &impl_->registry_listener, &impl_->registry_events, impl_.get());
    pw_thread_loop_unlock(loop_);
}

RateLog::~RateLog() {
    // Callbacks run with this lock held, so none is under way while the listeners go; `impl_`,
    // which they write to, is freed only after this body.
    pw_thread_loop_lock(loop_);
    const auto drop = [](void* proxy, spa_hook& listener) {
        if (!proxy) return;
        spa_hook_remove(&listener);
        pw_proxy_destroy(static_cast<pw_proxy*>(proxy));
    };
    drop(impl_->node, impl_->node_listener);
    drop(impl_->settings, impl_->settings_listener);
    drop(impl_->registry, impl_->registry_listener);
    pw_thread_loop_unlock(loop_);
}

std::optional<int> RateLog::sink_rate_when_unforced_after(int forced_hz, std::chrono::seconds deadline) const {
    std::unique_lock lock(impl_->mu);
    std::optional<int> found;
    // The predicate runs once before waiting and rescans the whole log at each wake, so its locals
    // start afresh. With forced 44100, sink 44100, unforced, sink 48000 and `forced_hz` 44100, it
    // stops at the unforced entry and answers 44100, never reaching 48000.
    impl_->changed.wait_for(lock, deadline, [&] {
        bool was_forced = false;
        int sink_hz = 0;
        for (const Impl::Told& t : impl_->log) {
            if (!t.force) {
                // The -1 and -2 of state changes carry no rate and leave the last one in place.
                if (t.hz > 0) sink_hz = t.hz;
            } else if (t.hz == forced_hz) {
                was_forced = true;
            } else if (was_forced && t.hz == 0) {
                found = sink_hz;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::string RateLog::told() const {
    std::lock_guard lock(impl_->mu);
    std::string out;
    for (const Impl::Told& t : impl_->log) {
        if (!out.empty()) out += ", ";
        if (t.force)
            out += t.hz ? "forced " + std::to_string(t.hz) : std::string("unforced");
        else
            out += t.hz == -1 ? std::string("sink runs") : t.hz == -2 ? std::string("sink stops") : "sink " + std::to_string(t.hz);
    }
    return out;
}

}  // namespace korvel::testing
