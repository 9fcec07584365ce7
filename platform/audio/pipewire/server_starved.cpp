// Taps whose links the server left without buffers: connected anew.

#include "platform/audio/pipewire/log_line.h"
#include "platform/audio/pipewire/server_impl.h"

namespace korvel::audio {

bool PipeWireServer::Impl::undecided(const TapNode& t) {
    return t.format_set && !t.anew_unheard && t.silent_sides() > 0;
}

void PipeWireServer::Impl::arm_starve_timer() {
    if (!starve_timer) return;
    const bool reading = std::any_of(aggregates.begin(), aggregates.end(), [](auto& a) {
        return std::any_of(a.second.procs.begin(), a.second.procs.end(), [](const Proc& p) { return p.run != nullptr; });
    });
    // A tap that has held sound on both sides since it took its format cannot be starved
    // until it takes another, which arms the look again: a steady player is looked at
    // only for as long as a side is still to sound after a format.
    const bool sounding = std::any_of(taps.begin(), taps.end(), [&](auto& t) {
        const Node* sink = t.second.node ? node_named(t.second.node_name) : nullptr;
        return sink && sink->running && t.second.node && undecided(*t.second.node);
    });
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kStarveLook).count();
    timespec every{0, reading && sounding ? static_cast<long>(ns) : 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), starve_timer, &every, &every, false);
}

void PipeWireServer::Impl::on_starve_timer(void* data, std::uint64_t) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mu);
    self->look_starved(std::chrono::steady_clock::now());
    self->arm_starve_timer();
}

void PipeWireServer::Impl::look_starved(std::chrono::steady_clock::time_point now) {
    if (!core) return;
    for (auto& [id, t] : taps)
        if (t.node && starved(*t.node, fed(t.node_name), now)) connect_anew(*t.node, t.node_name);
}

bool PipeWireServer::Impl::fed(const std::string& name) {
    const Node* sink = node_named(name);
    if (!sink || !sink->running) return false;
    return std::any_of(links.begin(), links.end(), [&](auto& l) {
        if (l.second.in_node != sink->pw_id) return false;
        auto n = nodes.find(l.second.out_node);
        return n != nodes.end() && n->second->media_class == "Stream/Output/Audio" && n->second->running;
    });
}

bool PipeWireServer::Impl::starved(TapNode& t, bool fed, std::chrono::steady_clock::time_point now) {
    // Only a side silent beside one that sounds tells a link with no buffers: both
    // silent is what a player's own silence looks like (a track's silent head, a page
    // that keeps its stream open), which connecting the tap anew would cut into.
    const std::size_t silent = t.silent_sides();
    const bool silent_side = t.format_set && silent == 1;
    if (t.format_set && silent == 0) t.anew_unheard = false;
    if (!fed || !silent_side) {
        t.starved_since.reset();
        return false;
    }
    if (!t.starved_since) t.starved_since = now;
    return !t.anew_unheard && now - *t.starved_since >= kStarvedFor && now - *t.format_set >= kStarvedFor;
}

// A stream of the same properties is connected first, and the old one then goes with its
// node and links, in that order on the connection: the session manager finds the node of
// the name its players are routed to there when it looks at them, and links them into
// it, where between the two it would move them out to their device. The new stream's
// callbacks cannot come before the old one is gone: each needs an answer of the server's,
// which this thread, holding the loop, takes only after.
void PipeWireServer::Impl::connect_anew(TapNode& t, const std::string& name) {
    const auto quiet =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *t.format_set);
    t.anew_unheard = true;
    t.starved_since.reset();
    t.format_set.reset();
    pw_stream* fresh = pw_stream_new(core, name.c_str(), pw_properties_copy(pw_stream_get_properties(t.stream)));
    auto listener = std::make_unique<spa_hook>();
    if (fresh) pw_stream_add_listener(fresh, listener.get(), &tap_events, &t);
    const bool connected = fresh && connect_tap(fresh);
    if (connected) {
        pw_stream_destroy(t.stream);
        t.stream = fresh;
        t.listener = std::move(listener);
        t.format_rate = 0;
        t.renegotiating.reset();
        t.position.store(nullptr, std::memory_order_release);
    } else if (fresh) {
        pw_stream_destroy(fresh);
    }
    log_line("korvel audio: the tap " + name + " has held no sound for " + std::to_string(quiet.count()) +
             " ms on a side since it took its format, while a player played into it: " +
             (connected ? "connected it anew" : "could not connect it anew"));
}

}  // namespace korvel::audio
