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
    // A stream connected anew is looked after until it takes over or goes, whatever plays.
    const bool waiting = std::any_of(taps.begin(), taps.end(), [](auto& t) { return t.second.node && t.second.node->anew; });
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kStarveLook).count();
    timespec every{0, (reading && sounding) || waiting ? static_cast<long>(ns) : 0};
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
    end_anew_waits(now);
    for (auto& [id, t] : taps)
        if (t.node && !t.node->anew && starved(*t.node, fed(t.node_name), unformatted(t.node_name), now))
            connect_anew(*t.node, t.node_name);
}

void PipeWireServer::Impl::end_anew_waits(std::chrono::steady_clock::time_point now) {
    for (auto& [id, tap] : taps) {
        TapNode* t = tap.node.get();
        if (!t || !t->anew) continue;
        if (!t->anew_failed.empty())
            drop_anew(*t, tap.node_name, "its new stream failed (" + t->anew_failed + ")");
        else if (now - *t->anew_since >= kAnewWait)
            drop_anew(*t, tap.node_name,
                      "its new node did not stand with its ports within " + std::to_string(kAnewWait.count()) + " s");
    }
}

// The old stream has fed the engine all along, at the format it held when the new one was
// connected. Its sides are counted afresh from now, as after a format: a link still left
// without buffers is connected anew once it has been starved as long as at first.
void PipeWireServer::Impl::drop_anew(TapNode& t, const std::string& name, const std::string& why) {
    spa_hook_remove(t.anew_listener.get());
    pw_stream_destroy(std::exchange(t.anew, nullptr));
    t.anew_listener.reset();
    t.anew_position = nullptr;
    t.anew_since.reset();
    t.anew_failed.clear();
    t.anew_unheard = false;
    t.format_rate = t.anew_old_rate;
    t.format_set = std::chrono::steady_clock::now();
    for (std::size_t side = 0; side < t.sounded.size(); ++side)
        t.sounded_at_format[side] = t.sounded[side].load(std::memory_order_relaxed);
    t.starved_since.reset();
    log_line("korvel audio: the tap " + name + " was connected anew, but " + why +
             ": it goes on with the stream it had, and may be connected anew again");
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

bool PipeWireServer::Impl::starved(TapNode& t, bool fed, std::array<bool, 2> unformatted,
                                   std::chrono::steady_clock::time_point now) {
    // A side silent since the format tells a link with no buffers only where the port it
    // ends at holds no format: silence alone is what a player's own looks like (a track's
    // silent head, a page that keeps its stream open, a sound panned to one side), which
    // connecting the tap anew would cut into. So told, both sides are as starved as one.
    if (t.format_set && t.silent_sides() == 0) t.anew_unheard = false;
    bool lost = false;
    for (std::size_t side = 0; side < t.sounded.size(); ++side)
        lost = lost || (unformatted[side] && t.sounded[side].load(std::memory_order_relaxed) == t.sounded_at_format[side]);
    if (!fed || !t.format_set || !lost) {
        t.starved_since.reset();
        return false;
    }
    if (!t.starved_since) t.starved_since = now;
    return !t.anew_unheard && now - *t.starved_since >= kStarvedFor && now - *t.format_set >= kStarvedFor;
}

// A stream of the same properties is connected first, and the old one goes with its node
// and links only once the new one's node stands with as many input ports. The server
// makes the new node known only after this thread has answered it, which it does only
// after it lets go of the loop: destroyed at once, the old node was gone before the new
// one was there, and the session manager, finding no node of the name its players are
// routed to, moved them out to their device for a moment, where they played around the
// engine. Once the new node is there, the session manager waits for it to be linkable
// and links the players into it as the old one goes. Meanwhile the old one goes on
// handing over what it holds.
const pw_stream_events anew_tap_events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.io_changed = &PipeWireServer::Impl::on_anew_tap_io_changed;
    e.param_changed = &PipeWireServer::Impl::on_anew_tap_param;
    e.state_changed = &PipeWireServer::Impl::on_anew_tap_state;
    return e;
}();

void PipeWireServer::Impl::connect_anew(TapNode& t, const std::string& name) {
    const auto quiet =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *t.format_set);
    const std::string sides = t.silent_sides() == t.sounded.size() ? "on both sides" : "on a side";
    t.anew_unheard = true;
    t.starved_since.reset();
    t.format_set.reset();
    pw_stream* fresh =
        t.anew ? nullptr : pw_stream_new(core, name.c_str(), pw_properties_copy(pw_stream_get_properties(t.stream)));
    auto listener = std::make_unique<spa_hook>();
    t.anew_failed.clear();
    t.anew_old_rate = t.format_rate;
    if (fresh) pw_stream_add_listener(fresh, listener.get(), &anew_tap_events, &t);
    const bool connected = fresh && connect_tap(fresh);
    if (connected) {
        t.anew = fresh;
        t.anew_position = nullptr;
        t.anew_listener = std::move(listener);
        t.anew_since = std::chrono::steady_clock::now();
    } else if (fresh) {
        spa_hook_remove(listener.get());
        pw_stream_destroy(fresh);
    }
    log_line("korvel audio: the tap " + name + " has held no sound for " + std::to_string(quiet.count()) +
             " ms " + sides + " since it took its format, its port there holding none, while a player played into it: " +
             (connected ? "connected it anew" : "could not connect it anew"));
}

void PipeWireServer::Impl::on_anew_tap_io_changed(void* data, std::uint32_t id, void* area, std::uint32_t size) {
    if (id != SPA_IO_Position) return;
    static_cast<TapNode*>(data)->anew_position =
        area && size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr;
}

// The format the server sets on the new stream while it waits is the one the tap runs at
// once it takes over: it is taken at once, as the old stream's would be (a format cleared
// meanwhile leaves the old stream's, which still plays).
void PipeWireServer::Impl::on_anew_tap_param(void* data, std::uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format && param) take_tap_format(*static_cast<TapNode*>(data), param);
}

// A waiting stream that went to an error, or was disconnected, is let go at the next look,
// which runs within a quarter second: not from within its own event.
void PipeWireServer::Impl::on_anew_tap_state(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* t = static_cast<TapNode*>(data);
    if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
    t->anew_failed = state == PW_STREAM_STATE_UNCONNECTED ? "it was disconnected" : error && *error ? error : "an error";
    if (!t->impl || !t->impl->starve_timer) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kStarveLook).count();
    timespec every{0, static_cast<long>(ns)};
    pw_loop_update_timer(pw_thread_loop_get_loop(t->impl->loop), t->impl->starve_timer, &every, &every, false);
}

void PipeWireServer::Impl::take_anew_standing(std::uint32_t node) {
    auto n = nodes.find(node);
    if (n == nodes.end()) return;
    for (auto& [id, tap] : taps) {
        TapNode* t = tap.node.get();
        if (!t || !t->anew || tap.node_name != n->second->name) continue;
        // Another client's node of the tap's name is none of its own: once the server has
        // told the new stream's node id, only that node takes over. Until then (the id can
        // come after the node's ports), the name tells it.
        const std::uint32_t old = pw_stream_get_node_id(t->stream), fresh = pw_stream_get_node_id(t->anew);
        const std::size_t wanted = std::max<std::size_t>(1, node_ports(old, false, false).size());
        if (node != old && (fresh == SPA_ID_INVALID || node == fresh) && node_ports(node, false, false).size() >= wanted)
            take_anew(*t);
    }
}

void PipeWireServer::Impl::take_anew(TapNode& t) {
    spa_hook_remove(t.anew_listener.get());
    spa_hook_remove(t.listener.get());
    pw_stream_destroy(t.stream);
    t.stream = std::exchange(t.anew, nullptr);
    t.listener = std::move(t.anew_listener);
    *t.listener = spa_hook{};
    pw_stream_add_listener(t.stream, t.listener.get(), &tap_events, &t);
    t.renegotiating.reset();
    t.position.store(std::exchange(t.anew_position, nullptr), std::memory_order_release);
    t.anew_since.reset();
}

}  // namespace korvel::audio
