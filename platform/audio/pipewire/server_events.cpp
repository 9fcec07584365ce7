// The registry, node, metadata and core events that keep the model in step, and the
// filter's process callback that runs an IO procedure.

#include "platform/audio/pipewire/connection_lost.h"
#include "platform/audio/pipewire/planes.h"
#include "platform/audio/pipewire/server_impl.h"
#include "platform/audio/pipewire/sink_kind.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <utility>

namespace korvel::audio {

const pw_registry_events registry_events = {
    PW_VERSION_REGISTRY_EVENTS, &PipeWireServer::Impl::on_global, &PipeWireServer::Impl::on_global_remove,
};
const pw_node_events node_events = {
    PW_VERSION_NODE_EVENTS, &PipeWireServer::Impl::on_node_info, &PipeWireServer::Impl::on_node_param,
};
const pw_metadata_events default_metadata_events = {PW_VERSION_METADATA_EVENTS,
                                                    &PipeWireServer::Impl::on_meta_property};
const pw_metadata_events default_look_events = {PW_VERSION_METADATA_EVENTS, &PipeWireServer::Impl::on_look_property};
const pw_metadata_events settings_metadata_events = {PW_VERSION_METADATA_EVENTS,
                                                     &PipeWireServer::Impl::on_settings_property};
const pw_core_events core_events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = &PipeWireServer::Impl::on_core_done;
    e.error = &PipeWireServer::Impl::on_core_error;
    return e;
}();
const pw_proxy_events made_link_events = [] {
    pw_proxy_events e{};
    e.version = PW_VERSION_PROXY_EVENTS;
    e.removed = &PipeWireServer::Impl::on_link_failed;
    e.error = [](void* data, int, int, const char*) { PipeWireServer::Impl::on_link_failed(data); };
    return e;
}();
const pw_stream_events io_events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = &PipeWireServer::Impl::on_process;
    e.io_changed = &PipeWireServer::Impl::on_io_changed;
    e.param_changed = &PipeWireServer::Impl::on_io_param;
    e.state_changed = &PipeWireServer::Impl::on_io_state;
    return e;
}();
const pw_stream_events tap_events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = &PipeWireServer::Impl::on_tap_process;
    e.io_changed = &PipeWireServer::Impl::on_tap_io_changed;
    e.param_changed = &PipeWireServer::Impl::on_tap_param;
    return e;
}();

// ---- callbacks -------------------------------------------------------------------------

void PipeWireServer::Impl::on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                     const spa_dict* props) {
    auto* self = static_cast<Impl*>(data);
    self->heard = true;
    self->rebind_soon();
    self->look_unlinked_soon();
    const std::string t = type ? type : "";
    if (t == PW_TYPE_INTERFACE_Metadata) {
        self->add_metadata(id, props);
        return;
    }
    std::lock_guard lock(self->mu);
    if (t == PW_TYPE_INTERFACE_Port) self->add_port(id, props);
    else if (t == PW_TYPE_INTERFACE_Client) self->add_client(id, props);
    else if (t == PW_TYPE_INTERFACE_Link) self->add_link(id, props);
    else if (t == PW_TYPE_INTERFACE_Node) self->add_node(id, props);
}

void PipeWireServer::Impl::add_metadata(std::uint32_t id, const spa_dict* props) {
    const std::string name = prop(props, PW_KEY_METADATA_NAME);
    if (name == "default" && !default_meta) {
        default_rebind = kFirstRebind;
        bind_default_meta(id);
        std::lock_guard lock(mu);
        if (routes_lost && default_meta) {
            route_streams();
            routes_lost = false;
        }
    } else if (name == "settings" && !settings_meta) {
        settings_meta =
            static_cast<pw_metadata*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        settings_meta_id = id;
        if (settings_meta) pw_metadata_add_listener(settings_meta, &settings_meta_listener, &settings_metadata_events, this);
    }
}

void PipeWireServer::Impl::add_port(std::uint32_t id, const spa_dict* props) {
    Port p;
    p.node = static_cast<std::uint32_t>(std::atoi(prop(props, PW_KEY_NODE_ID).c_str()));
    p.output = prop(props, PW_KEY_PORT_DIRECTION) == "out";
    p.monitor = prop(props, PW_KEY_PORT_MONITOR) == "true";
    p.name = prop(props, PW_KEY_PORT_NAME);
    p.channel = prop(props, PW_KEY_AUDIO_CHANNEL);
    p.index = static_cast<std::uint32_t>(std::atoi(prop(props, PW_KEY_PORT_ID).c_str()));
    ports[id] = p;
    if (!p.output && !p.monitor && names_tap(p.node)) watch_tap_port(id);
    if (!p.output) take_anew_standing(p.node);
    relink_all();
    // A tap's sink can be linked to once its ports are there: the streams waiting for it
    // are routed in.
    if (!p.output && names_tap(p.node)) route_streams();
}

void PipeWireServer::Impl::add_client(std::uint32_t id, const spa_dict* props) {
    auto c = std::make_unique<Client>();
    c->impl = this;
    c->pw_id = id;
    c->pid = std::atoi(prop(props, PW_KEY_SEC_PID).c_str());
    // A native client's streams are its peer's from the first: placed before the session
    // manager links them, they are routed to their tap for their first link, not moved
    // there from their device after it. A PipeWire process's clients wait for what they
    // declare.
    if (c->pid > 0 && program_of(c->pid) != "pipewire") c->process = c->pid;
    c->proxy = static_cast<pw_client*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (c->proxy) pw_client_add_listener(c->proxy, &c->listener, &client_events, c.get());
    clients[id] = std::move(c);
}

void PipeWireServer::Impl::add_link(std::uint32_t id, const spa_dict* props) {
    Link l;
    l.out_node = static_cast<std::uint32_t>(std::atoi(prop(props, PW_KEY_LINK_OUTPUT_NODE).c_str()));
    l.in_node = static_cast<std::uint32_t>(std::atoi(prop(props, PW_KEY_LINK_INPUT_NODE).c_str()));
    l.in_port = static_cast<std::uint32_t>(std::atoi(prop(props, PW_KEY_LINK_INPUT_PORT).c_str()));
    links[id] = l;
    // A stream linked as a device's only link holds it; one linked into a tap puts the
    // tap to use; one in a tap plays nowhere else.
    if (auto from = nodes.find(l.out_node);
        (from != nodes.end() && (from->second->exclusive || from->second->passthrough || !from->second->our_target.empty())) ||
        names_tap(l.in_node))
        relink_all();
}

void PipeWireServer::Impl::add_node(std::uint32_t id, const spa_dict* props) {
    const std::string media_class = prop(props, PW_KEY_MEDIA_CLASS);
    const std::string name = prop(props, PW_KEY_NODE_NAME);
    // An IO procedure's node plays like a stream, but it is ours: no application's.
    const bool io = starts_with(name, kIoPrefix);
    const bool sink = media_class == "Audio/Sink";
    const bool stream = !io && (media_class == "Stream/Output/Audio" || media_class == "Stream/Input/Audio");
    // The lobby is followed by the connection that made it, for its ports and links.
    const bool own_lobby = lobby && name == kLobbyName;
    if (!sink && !stream && !io && !own_lobby) return;
    if (starts_with(name, kTapPrefix)) seen_taps.insert(name);
    auto n = std::make_unique<Node>();
    n->impl = this;
    n->pw_id = id;
    n->media_class = io ? std::string() : media_class;
    n->name = name;
    n->description = prop(props, PW_KEY_NODE_DESCRIPTION);
    n->autoconnect = prop(props, PW_KEY_NODE_AUTOCONNECT) != "false";
    const std::string client = prop(props, PW_KEY_CLIENT_ID);
    if (!client.empty()) n->client = static_cast<std::uint32_t>(std::atoi(client.c_str()));
    place_stream(*n);
    watch_node(*n, sink);
    // Our own taps are no devices.
    if (sink && !starts_with(name, kTapPrefix)) {
        n->device = fresh();
        n->out_stream = fresh();
        devices[n->device] = id;
        streams[n->out_stream] = StreamObj{n->device, Scope::output, 2, terminal::speaker};
        notify(system_object, Selector::device_list);
        if (name == default_sink) notify(system_object, Selector::default_output);
        look_after_sink_change();
    }
    const bool placed = stream && n->pid != 0;
    nodes[id] = std::move(n);
    refresh_processes();
    relink_all();
    // A stream whose process is known is routed now, ahead of the session manager's first
    // link: into the lobby while what its info tells (a round trip later) is not known.
    if (placed) route_streams();
}

void PipeWireServer::Impl::watch_node(Node& n, bool sink) {
    n.proxy = static_cast<pw_node*>(pw_registry_bind(registry, n.pw_id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    // A stream whose info cannot come is routed without it.
    n.informed = n.proxy == nullptr;
    if (!n.proxy) return;
    pw_node_add_listener(n.proxy, &n.listener, &node_events, &n);
    if (sink) {
        // Its volumes, and the format it plays to the hardware in (the status menu's bit
        // depth).
        std::uint32_t ids[] = {SPA_PARAM_Props, SPA_PARAM_Format};
        pw_node_subscribe_params(n.proxy, ids, 2);
    } else if (n.media_class == "Stream/Output/Audio") {
        // What an application plays in: its source format.
        std::uint32_t ids[] = {SPA_PARAM_Format};
        pw_node_subscribe_params(n.proxy, ids, 1);
    }
}

void PipeWireServer::Impl::on_global_remove(void* data, std::uint32_t id) {
    auto* self = static_cast<Impl*>(data);
    self->rebind_soon();
    self->look_unlinked_soon();
    if (self->forget_metadata(id)) return;
    std::unique_ptr<Node> gone_node;
    std::unique_ptr<Client> client_gone;  // its proxy goes once the model's lock is let go
    std::unique_ptr<TapPort> port_gone;   // so does a tap's port's
    {
        std::lock_guard lock(self->mu);
        if (self->ports.erase(id)) {
            if (auto w = self->tap_ports.find(id); w != self->tap_ports.end()) {
                port_gone = std::move(w->second);
                self->tap_ports.erase(w);
            }
            return;
        }
        if (auto l = self->links.find(id); l != self->links.end()) {
            const auto from = self->nodes.find(l->second.out_node);
            const std::uint32_t in = l->second.in_node;
            const bool held = (from != self->nodes.end() && (from->second->exclusive || from->second->passthrough)) ||
                              self->names_tap(in);
            self->links.erase(l);
            if (held) self->relink_all();
            // A slot's sink its last stream left goes, once no app is in it.
            if (self->names_tap(in)) self->fit_tap_nodes();
            return;
        }
        if (auto c = self->clients.find(id); c != self->clients.end()) {
            if (c->second->session_manager) {
                ++self->session_manager_exits;
                self->notify(system_object, Selector::session_manager_exits);
            }
            client_gone = std::move(c->second);
            self->clients.erase(c);
            return;
        }
        auto it = self->nodes.find(id);
        if (it == self->nodes.end()) return;
        gone_node = std::move(it->second);
        self->nodes.erase(it);
        self->target_objects.erase(id);
        self->target_nodes.erase(id);
        Node& n = *gone_node;
        if (n.device != no_object) {
            self->devices.erase(n.device);
            self->streams.erase(n.out_stream);
            self->gone.insert(n.device);
            self->notify(n.device, Selector::is_alive);
            for (auto& [aid, a] : self->aggregates)
                if (a.desc.main_subdevice == n.name && a.alive) {
                    a.alive = false;
                    self->notify(aid, Selector::is_alive);
                }
            self->notifier.forget(n.device);
            self->notify(system_object, Selector::device_list);
            if (n.name == self->default_sink) self->notify(system_object, Selector::default_output);
            self->look_after_sink_change();
        }
        if (n.pid != 0) self->refresh_processes();
        // A stream routed to a tap no longer keeps it in use.
        if (!n.our_target.empty()) {
            self->relink_all();
            self->fit_tap_nodes();
        }
    }
    if (gone_node->proxy) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(gone_node->proxy));
}

void PipeWireServer::Impl::on_node_info(void* data, const pw_node_info* info) {
    auto* n = static_cast<Node*>(data);
    Impl* self = n->impl;
    self->look_unlinked_soon();  // its info can name its process
    std::lock_guard lock(self->mu);
    n->informed = true;
    const bool was_running = n->running;
    // What makes it hold the sink it is linked to, as known before this info.
    const bool held_before = (n->exclusive || n->passthrough) && n->pid > 0;
    n->running = info->state == PW_NODE_STATE_RUNNING;
    // Its format goes as it suspends and comes back as it wakes, with no param for either
    // when it wakes with the one it had.
    if (const bool suspended = info->state == PW_NODE_STATE_SUSPENDED; suspended != n->suspended) {
        n->suspended = suspended;
        if (n->format.sample_rate > 0) self->tell_format(*n);
    }
    if (n->device != no_object && was_running != n->running) self->device_told.notify_all();
    if (!was_running && n->running && self->holds_live_tap(n->name)) self->arm_starve_timer();
    if (info->props && (info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) {
        const std::string description = prop(info->props, PW_KEY_NODE_DESCRIPTION);
        if (!description.empty() && description != n->description) {
            n->description = description;
            if (n->device) self->notify(n->device, Selector::name);
        }
        if (n->device) {
            // The card's driver as the sink names it, else as the kernel does.
            n->driver = prop(info->props, "alsa.driver_name");
            std::string card;
            for (const char* key : {"api.alsa.pcm.card", "api.alsa.card", "alsa.card"})
                if (card.empty()) card = prop(info->props, key);
            if (n->driver.empty() && !card.empty()) n->driver = alsa_card_driver(std::atoi(card.c_str()));
        }
        n->bus = prop(info->props, PW_KEY_DEVICE_BUS);
        n->form_factor = prop(info->props, PW_KEY_DEVICE_FORM_FACTOR);
        n->factory = prop(info->props, PW_KEY_FACTORY_NAME);
        n->network = prop(info->props, PW_KEY_NODE_NETWORK) == "true";
        n->raop = !prop(info->props, "raop.ip").empty() || prop(info->props, PW_KEY_NODE_NAME).rfind("raop_sink.", 0) == 0;
        const AppProperties app_before = n->app;
        const std::string role_before = n->role;
        n->app = app_props(info->props);
        n->binary = n->app.binary.empty() ? n->app.name : n->app.binary;
        n->exclusive = prop(info->props, PW_KEY_NODE_EXCLUSIVE) == "true";
        n->role = prop(info->props, PW_KEY_MEDIA_ROLE).substr(0, kMaxAppText);
        // A stream's names can come after its process was first told: who follows the
        // process looks at it again.
        if (n->pid != 0 && (n->app != app_before || n->role != role_before)) {
            self->notify(self->process_of(n->pid), Selector::process_is_running);
            // The sinks that name their apps name it as it is called now.
            self->relabel_taps();
        }
        if (n->device && n->form_factor.find("head") != std::string::npos)
            self->streams[n->out_stream].terminal = terminal::headphones;
        if (n->pid == 0) {
            self->place_stream(*n);
            if (n->pid != 0) self->refresh_processes();
        }
    }
    if (n->pid != 0 && was_running != n->running) {
        ObjectId p = self->process_of(n->pid);
        self->notify(p, Selector::process_is_running);
        self->notify(p, n->media_class == "Stream/Input/Audio" ? Selector::process_running_input
                                                               : Selector::process_running_output);
        self->notify(p, Selector::process_devices);
    }
    self->route_streams();
    // The session manager can link a stream before its info tells us it asked for the
    // device alone (a round trip after it came): the sink it is linked to is held from now.
    if (((n->exclusive || n->passthrough) && n->pid > 0) != held_before) self->relink_all();
    self->fit_tap_nodes();
}

void PipeWireServer::Impl::on_node_param(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                                         const spa_pod* param) {
    auto* n = static_cast<Node*>(data);
    if (id == SPA_PARAM_Format) {
        std::lock_guard lock(n->impl->mu);
        n->impl->take_format(*n, param);
        if (n->device != no_object) {
            n->impl->settle_return(*n);
            n->impl->device_told.notify_all();
        }
        return;
    }
    if (id != SPA_PARAM_Props || !param || !spa_pod_is_object(param)) return;
    Impl* self = n->impl;
    std::lock_guard lock(self->mu);
    const auto* object = reinterpret_cast<const spa_pod_object*>(param);
    const spa_pod_prop* p;
    bool changed = false, mute_changed = false;
    SPA_POD_OBJECT_FOREACH(object, p) {
        if (p->key == SPA_PROP_channelVolumes) {
            float values[SPA_AUDIO_MAX_CHANNELS];
            std::uint32_t count = spa_pod_copy_array(&p->value, SPA_TYPE_Float, values, SPA_AUDIO_MAX_CHANNELS);
            std::vector<float> v(values, values + count);
            if (count > 0 && (v != n->volumes || !n->has_volume)) {
                n->volumes = v;
                n->has_volume = true;
                changed = true;
            }
        } else if (p->key == SPA_PROP_mute) {
            bool m = false;
            if (spa_pod_get_bool(&p->value, &m) == 0 && (m != n->mute || !n->has_mute)) {
                n->mute = m;
                n->has_mute = true;
                mute_changed = true;
            }
        }
    }
    if (n->device && changed) self->notify_volume(n->device);
    if (n->device && mute_changed) self->notify(n->device, Selector::mute, Scope::output);
}

void PipeWireServer::Impl::bind_default_meta(std::uint32_t id) {
    default_meta =
        static_cast<pw_metadata*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (!default_meta) return;
    default_meta_id = id;
    default_told = false;
    pw_metadata_add_listener(default_meta, &default_meta_listener, &default_metadata_events, this);
    arm_default_timer(default_rebind);
}

void PipeWireServer::Impl::arm_default_timer(std::chrono::milliseconds wait) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timespec after{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), default_timer, &after, nullptr, false);
}

// A session manager that stalled links, makes and removes objects again when it goes on:
// the metadata it has not answered for is asked again within a quarter second, not at the
// end of a wait that grew while it stalled.
void PipeWireServer::Impl::rebind_soon() {
    if (!default_meta || default_told || default_rebind <= kFirstRebind) return;
    default_rebind = kFirstRebind;
    arm_default_timer(kFirstRebind);
}

void PipeWireServer::Impl::look_again() {
    if (!default_meta || default_look) return;
    default_look =
        static_cast<pw_metadata*>(pw_registry_bind(registry, default_meta_id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (!default_look) return;
    pw_metadata_add_listener(default_look, &default_look_listener, &default_look_events, this);
    look_seq = pw_core_sync(core, PW_ID_CORE, 0);
}

void PipeWireServer::Impl::look_after_sink_change() {
    if (!default_meta || !default_told) return;
    change_looks = 3;
    change_wait = kChangeLook;
    arm_default_timer(kChangeLook);
}

void PipeWireServer::Impl::drop_default_look() {
    look_seq = -1;
    if (!default_look) return;
    spa_hook_remove(&default_look_listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(default_look));
    default_look = nullptr;
}

int PipeWireServer::Impl::on_look_property(void* data, std::uint32_t subject, const char* key, const char* type,
                                           const char* value) {
    auto* self = static_cast<Impl*>(data);
    // The second binding is answered: it takes the first's place. The first was answered
    // long ago, so it goes without leaving the server waiting.
    if (self->default_look) {
        spa_hook_remove(&self->default_meta_listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(self->default_meta));
        spa_hook_remove(&self->default_look_listener);
        self->default_meta = std::exchange(self->default_look, nullptr);
        self->look_seq = -1;
        self->default_told = false;
        pw_metadata_add_listener(self->default_meta, &self->default_meta_listener, &default_metadata_events, self);
    }
    return on_meta_property(data, subject, key, type, value);
}

bool PipeWireServer::Impl::forget_metadata(std::uint32_t id) {
    if (default_meta && id == default_meta_id) {
        drop_default_look();
        change_looks = 0;
        spa_hook_remove(&default_meta_listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(default_meta));
        default_meta = nullptr;
        std::lock_guard lock(mu);
        // What it held of each stream's route went with it; the streams still routed
        // are routed again through the next.
        target_objects.clear();
        target_nodes.clear();
        routes_lost = std::any_of(nodes.begin(), nodes.end(), [](const auto& n) { return !n.second->our_target.empty(); });
        return true;
    }
    if (settings_meta && id == settings_meta_id) {
        spa_hook_remove(&settings_meta_listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(settings_meta));
        settings_meta = nullptr;
        return true;
    }
    return false;
}

void PipeWireServer::Impl::on_default_timer(void* data, std::uint64_t) {
    auto* self = static_cast<Impl*>(data);
    if (!self->default_meta) return;
    if (self->default_told) {
        if (self->change_looks == 0) return;
        self->look_again();
        if (--self->change_looks == 0) return;
        self->change_wait *= 2;
        self->arm_default_timer(self->change_wait);
        return;
    }
    // Asked afresh, the metadata tells everything it holds. A server with no default
    // output at all is asked less and less often.
    self->default_rebind = std::min(self->default_rebind * 2, kLastRebind);
    self->look_again();
    self->arm_default_timer(self->default_rebind);
}

int PipeWireServer::Impl::on_meta_property(void* data, std::uint32_t subject, const char* key, const char*,
                                           const char* value) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mu);
    const std::string k = key ? key : "";
    if (subject == PW_ID_CORE && (k == "default.audio.sink" || k.empty())) {
        self->default_told = true;
        std::string name;
        if (value) {
            auto parsed = nlohmann::json::parse(value, nullptr, false);
            if (parsed.is_object() && parsed.contains("name") && parsed["name"].is_string())
                name = parsed["name"].get<std::string>();
        }
        if (name != self->default_sink) {
            self->default_sink = name;
            self->change_looks = 0;
            self->notify(system_object, Selector::default_output);
            // A procedure whose device went plays on the new default.
            for (auto& [aid, a] : self->aggregates)
                if (!a.alive)
                    for (auto& p : a.procs)
                        if (p.run) self->relink(a, *p.run);
        }
    }
    const bool all = k.empty();
    if (k == "target.object" || all) {
        if (value && !all) self->target_objects[subject] = value;
        else self->target_objects.erase(subject);
    }
    if (k == "target.node" || all) {
        const long id = value && !all ? std::strtol(value, nullptr, 10) : -1;
        if (id >= 0) self->target_nodes[subject] = static_cast<std::uint32_t>(id);
        else self->target_nodes.erase(subject);
    }
    if ((k == "target.object" || k == "target.node" || all) && self->nodes.count(subject)) self->route_streams();
    return 0;
}

int PipeWireServer::Impl::on_settings_property(void* data, std::uint32_t subject, const char* key, const char*,
                                               const char* value) {
    auto* self = static_cast<Impl*>(data);
    if (subject != PW_ID_CORE || !key) return 0;
    std::lock_guard lock(self->mu);
    const double before = self->rate();
    const std::string k = key;
    if (k == "clock.rate" && value) self->clock_rate = std::max(1.0, std::atof(value));
    if (k == "clock.force-rate") self->force_rate = value ? std::atof(value) : 0;
    const std::vector<double> allowed_before = self->allowed_rates;
    if (k == "clock.allowed-rates" && value) {
        self->allowed_rates.clear();
        const char* s = value;
        while (*s) {
            if (std::isdigit(static_cast<unsigned char>(*s))) {
                char* end = nullptr;
                self->allowed_rates.push_back(std::strtod(s, &end));
                s = end;
            } else {
                ++s;
            }
        }
    }
    if (k == kRateOwnerKey) self->rate_owner = value ? value : "";
    // The outputs' rate listeners hear of other allowed rates too: what an output offers
    // is read again with its rate.
    if (self->rate() != before || self->allowed_rates != allowed_before) self->notify_rate();
    return 0;
}

void PipeWireServer::Impl::on_core_done(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<Impl*>(data);
    if (id != PW_ID_CORE) return;
    if (seq == self->sync_seq) {
        self->synced = true;
        self->answered = true;
        pw_thread_loop_signal(self->loop, false);
    }
    // The look's bind was answered before this, and told nothing.
    if (seq == self->look_seq) self->drop_default_look();
}

void PipeWireServer::Impl::on_core_error(void* data, std::uint32_t id, int, int res, const char*) {
    auto* self = static_cast<Impl*>(data);
    if (!connection_lost(id, res) || self->lost) return;
    // The server went away. The connection is torn down from the timer, outside the
    // core's own callback.
    self->lost = true;
    timespec soon{0, 1};
    pw_loop_update_timer(pw_thread_loop_get_loop(self->loop), self->timer, &soon, nullptr, false);
    pw_thread_loop_signal(self->loop, false);
}

void PipeWireServer::Impl::on_timer(void* data, std::uint64_t) {
    auto* self = static_cast<Impl*>(data);
    if (self->relink_due) {
        self->relink_due = false;
        std::lock_guard lock(self->mu);
        self->relink_all();
    }
    if (self->renegotiate_due) {
        self->renegotiate_due = false;
        std::lock_guard lock(self->mu);
        for (auto& [id, a] : self->aggregates) self->renegotiate_taps(a);
    }
    if (self->lost) {
        self->teardown_core();
        self->lost = false;
    }
    if (self->core) return;
    self->core = pw_context_connect(self->context, nullptr, 0);
    if (!self->core) {
        timespec again{0, 250'000'000};
        pw_loop_update_timer(pw_thread_loop_get_loop(self->loop), self->timer, &again, nullptr, false);
        return;
    }
    self->setup_core();
}

void PipeWireServer::Impl::on_link_failed(void* data) {
    auto* link = static_cast<MadeLink*>(data);
    link->failed = true;
    link->impl->relink_due = true;
    timespec soon{0, 50'000'000};
    pw_loop_update_timer(pw_thread_loop_get_loop(link->impl->loop), link->impl->timer, &soon, nullptr, false);
}

void PipeWireServer::Impl::on_io_changed(void* data, std::uint32_t id, void* area, std::uint32_t size) {
    if (id != SPA_IO_Position) return;
    auto* r = static_cast<Run*>(data);
    r->position.store(area && size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr,
                      std::memory_order_release);
}

void PipeWireServer::Impl::on_io_state(void* data, pw_stream_state, pw_stream_state state, const char*) {
    static_cast<Run*>(data)->streaming.store(state == PW_STREAM_STATE_STREAMING, std::memory_order_release);
}

void PipeWireServer::Impl::on_tap_io_changed(void* data, std::uint32_t id, void* area, std::uint32_t size) {
    if (id != SPA_IO_Position) return;
    auto* t = static_cast<TapNode*>(data);
    t->position.store(area && size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr,
                      std::memory_order_release);
}

// The graph works a tap's latency out again whenever its links change, from its own
// ports, which lead nowhere: what its procedure told it is told again.
void PipeWireServer::Impl::on_tap_param(void* data, std::uint32_t id, const spa_pod* param) {
    auto* t = static_cast<TapNode*>(data);
    if (id == SPA_PARAM_Format) {
        take_tap_format(*t, param);
        // A stream connected anew and given up goes back to the rate its old one holds.
        if (t->anew) t->anew_old_rate = t->format_rate;
        return;
    }
    spa_latency_info info{};
    if (id != SPA_PARAM_Latency || !param || !t->latency || spa_latency_parse(param, &info) < 0 ||
        info.direction != SPA_DIRECTION_INPUT)
        return;
    const spa_latency_info& want = *t->latency;
    if (info.min_quantum != want.min_quantum || info.max_quantum != want.max_quantum ||
        info.min_rate != want.min_rate || info.max_rate != want.max_rate || info.min_ns != want.min_ns ||
        info.max_ns != want.max_ns)
        tell_tap(*t, want);
}

// The format the server set on a tap, or cleared (none). A format told after a suspension
// ends it: the taps' rates are looked at again from the timer, in case the graph had not
// yet taken the new rate when the tap took its format.
void PipeWireServer::Impl::take_tap_format(TapNode& t, const spa_pod* param) {
    spa_audio_info_raw raw{};
    std::uint32_t media_type = 0, media_subtype = 0;
    const bool raw_audio = param && spa_format_parse(param, &media_type, &media_subtype) >= 0 &&
                           media_type == SPA_MEDIA_TYPE_audio && media_subtype == SPA_MEDIA_SUBTYPE_raw &&
                           spa_format_audio_raw_parse(param, &raw) >= 0;
    t.format_rate = raw_audio ? raw.rate : 0;
    if (param) {
        // Heard on both sides since the last format, a tap connected anew is no longer
        // taken for a player's own one-sided sound (the look may have rested meanwhile).
        if (t.format_set && t.silent_sides() == 0) t.anew_unheard = false;
        t.format_set = std::chrono::steady_clock::now();
        for (std::size_t side = 0; side < t.sounded.size(); ++side)
            t.sounded_at_format[side] = t.sounded[side].load(std::memory_order_relaxed);
        // The look runs again from the next quarter second; it rests once nothing is left to see.
        if (t.impl && t.impl->starve_timer) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kStarveLook).count();
            timespec every{0, static_cast<long>(ns)};
            pw_loop_update_timer(pw_thread_loop_get_loop(t.impl->loop), t.impl->starve_timer, &every, &every, false);
        }
    }
    if (!param || !t.renegotiating) return;
    t.renegotiating.reset();
    if (!t.impl) return;
    t.impl->renegotiate_due = true;
    timespec soon{0, 1};
    pw_loop_update_timer(pw_thread_loop_get_loop(t.impl->loop), t.impl->timer, &soon, nullptr, false);
}

void PipeWireServer::Impl::count_sound(TapNode& t, const pw_buffer* b) {
    for (std::uint32_t side = 0; side < t.sounded.size(); ++side) {
        const Plane p = plane(b, side, false);
        if (std::any_of(p.data, p.data + p.count, [](float x) { return x != 0.0f; }))
            t.sounded[side].fetch_add(1, std::memory_order_relaxed);
    }
}

// A tap's sound goes to the procedures that read it; its buffer goes straight back.
void PipeWireServer::Impl::on_tap_process(void* data) {
    auto* t = static_cast<TapNode*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(t->stream);
    if (b) count_sound(*t, b);
    const spa_io_position* position = t->position.load(std::memory_order_acquire);
    for (std::size_t s = 0; s < TapNode::kFeeds; ++s)
        if (Run* r = t->runs[s].load(std::memory_order_acquire))
            feed(*r, t->index[s].load(std::memory_order_relaxed), b, position);
    if (b) pw_stream_queue_buffer(t->stream, b);
}

// The taps that handed their sound in the cycle before are waited for (all the taps of
// the cycle in the first one after a rest); the procedure runs as soon as the last of
// them has. One that does not come within a quarter of a cycle (its player went, or the
// graph ran it late as a tap joined the cycle) is not waited for again, and one that
// comes after the procedure ran is waited for from the next cycle on.
// Only the cycles of the procedure's own driver are gathered. A tap out of the
// procedure's group that a player was just moved into runs with that player under a
// driver of their own (the graph's fallback) until the tap joins the group: its
// buffers come at that driver's clock, at another length and phase. Taken in, each
// would start the gathered cycle afresh, drop what the other taps handed in it and run
// the procedure on a part of that driver's buffer. The few cycles before the tap joins
// are left out instead; it is waited for once it hands its sound in the procedure's.
void PipeWireServer::Impl::feed(Run& r, std::uint32_t k, const pw_buffer* b, const spa_io_position* position) {
    const spa_io_position* own = r.position.load(std::memory_order_acquire);
    const bool lanes = k == kLanesFeed;
    if ((k >= r.tap_count && !lanes) || !position || !own || position->clock.id != own->clock.id) return;
    const std::uint64_t cycle = position->clock.nsec;
    const std::uint32_t grouped = r.grouped.load(std::memory_order_acquire);
    if (cycle != r.now.clock) {
        // The first cycle after a stretch without any (a wake): the cycle before tells
        // nothing of who hands sound in this one, so every tap of the cycle is waited
        // for. Run as soon as a tap that also played before the rest came, the procedure
        // rendered the wake's first cycle without the player that woke the speakers, whose
        // tap came a moment later: that first cycle of its sound was never heard.
        const std::uint64_t rate = position->clock.rate.denom ? position->clock.rate.denom : 48000;
        const std::uint64_t cycle_ns = position->clock.duration * SPA_NSEC_PER_SEC / rate;
        const bool after_a_rest = r.now.clock == 0 || cycle - r.now.clock > 2 * cycle_ns;
        r.now = Run::Cycle{cycle, 0, after_a_rest ? grouped : r.now.arrived & grouped, {}, false};
    }
    Run::Cycle& now = r.now;
    const std::uint32_t bit = 1u << k;
    const bool first = now.arrived == 0;
    now.arrived |= bit;
    // The lanes' sound stays in them, summed as the procedure takes its inputs.
    if (!lanes && !now.ran) take_tap(r, k, b);
    if (now.ran) return;
    const std::uint32_t awaited = now.expected & grouped;
    if ((now.arrived & awaited) == awaited) {
        run_cycle(r);
    } else if (first && r.deadline) {
        const std::uint64_t rate = position->clock.rate.denom ? position->clock.rate.denom : 48000;
        // A quarter: the procedure's output still reaches the device within the cycle,
        // its start no later than a quarter cycle behind its clock.
        const std::uint64_t wait = position->clock.duration * SPA_NSEC_PER_SEC / rate / 4;
        timespec after{static_cast<time_t>(wait / SPA_NSEC_PER_SEC), static_cast<long>(wait % SPA_NSEC_PER_SEC)};
        r.deadline_cycle = cycle;
        pw_loop_update_timer(pw_data_loop_get_loop(pw_context_get_data_loop(r.impl->context)), r.deadline, &after,
                             nullptr, false);
    }
}

void PipeWireServer::Impl::take_tap(Run& r, std::uint32_t k, const pw_buffer* b) {
    Run::Cycle& now = r.now;
    float* dst = r.in_store.data() + static_cast<std::size_t>(k) * kMaxFrames * 2;
    const Plane sides[2] = {plane(b, 0, false), plane(b, 1, false)};
    const std::uint32_t frames = std::min(std::max(sides[0].count, sides[1].count), kMaxFrames);
    now.frames[k] = frames;
    // The store holds sound now, whether or not the procedure renders this cycle: a
    // later cycle the tap hands nothing in clears it again.
    r.zeroed[k] = 0;
    // Both sides as far as both reach, then the longer one beside silence.
    const std::uint32_t have[2] = {std::min(frames, sides[0].count), std::min(frames, sides[1].count)};
    const std::uint32_t both = std::min(have[0], have[1]);
    interleave(sides[0].data, sides[1].data, both, dst);
    for (std::uint32_t i = both; i < frames; ++i)
        for (std::size_t c = 0; c < 2; ++c) dst[2 * i + c] = i < have[c] ? sides[c].data[i] : 0.0f;
}

void PipeWireServer::Impl::on_deadline(void* data, std::uint64_t) {
    auto* r = static_cast<Run*>(data);
    if (!r->now.ran && r->now.arrived != 0 && r->now.clock == r->deadline_cycle) run_cycle(*r);
}

// A stream not streaming yet (or any more) is not run: its node may not be set up to be.
void PipeWireServer::Impl::run_cycle(Run& r) {
    r.now.ran = true;
    if (!r.streaming.load(std::memory_order_acquire)) return;
    r.triggered = true;
    if (pw_stream_trigger_process(r.stream) < 0) r.triggered = false;
}

// A tap nothing played into this cycle is silence: its store is cleared once and left so
// while it stays silent. What a tap handed in a cycle the procedure did not render (its
// stream not streaming yet at a wake, its player moved into another tap right after) is
// no sound of a later cycle: read again every cycle, it would play beside the tap that
// plays now for as long as the wake lasts.
// A tap whose lanes carry all of it, each of them this cycle, is their sum: each stream
// counted in the tap it is counted in now, whatever sinks it plays into meanwhile.
void PipeWireServer::Impl::take_inputs(Run& r, std::uint32_t n) {
    const LaneNode* ln = r.lanes.load(std::memory_order_acquire);
    const bool lanes_ran = ln && ((r.now.arrived >> kLanesFeed) & 1u) && ln->ran && ln->clock == r.now.clock;
    const std::uint32_t covered = ln ? ln->covered.load(std::memory_order_acquire) : 0u;
    const auto silence = [&](std::size_t k, float* dst) {
        if (r.zeroed[k] < n) std::fill_n(dst, static_cast<std::size_t>(n) * 2, 0.0f);
        r.zeroed[k] = std::max(r.zeroed[k], n);
        r.in_bufs[k].silent = true;
    };
    for (std::size_t k = 0; k < r.tap_count; ++k) {
        float* dst = r.in_store.data() + k * kMaxFrames * 2;
        if ((*r.usage)[k].load(std::memory_order_relaxed) == 0) {
            r.in_bufs[k] = Buffer{2, 0, nullptr};
            continue;
        }
        r.in_bufs[k] = Buffer{2, n * 2 * static_cast<std::uint32_t>(sizeof(float)), dst};
        const TapNode* node = r.tap_nodes[k].load(std::memory_order_acquire);
        const bool by_lanes = lanes_ran && node && node->bit < kNoTapBit && ((covered >> node->bit) & 1u) &&
                              !(ln->uncovered & (1u << node->bit));
        if (by_lanes) {
            std::array<const Lane*, kMaxLanes> counted{};
            std::size_t count = 0;
            for (const Lane& lane : ln->lanes)
                if (lane.clock == r.now.clock && lane.tap.load(std::memory_order_acquire) == node) counted[count++] = &lane;
            // The sink's sound of this cycle, where it came, against the lanes' sum: the two
            // agree once the sink holds exactly the streams counted in the tap.
            const bool sink_came = ((r.now.arrived >> k) & 1u) && r.now.frames[k] >= n;
            float apart = 0.0f;
            for (std::size_t i = 0; i < static_cast<std::size_t>(n) * 2; ++i) {
                float sum = 0.0f;
                for (std::size_t l = 0; l < count; ++l)
                    if (i < static_cast<std::size_t>(counted[l]->frames) * 2) sum += counted[l]->store[i];
                if (sink_came) apart = std::max(apart, std::abs(dst[i] - sum));
                dst[i] = sum;
            }
            const bool agrees = sink_came && apart <= kSinkAgrees;
            node->agreed.store(agrees ? node->agreed.load(std::memory_order_relaxed) + 1 : 0, std::memory_order_relaxed);
            // None counted in it is silence, though a stream that left it may play on into
            // its sink a moment.
            r.zeroed[k] = count ? 0 : n;
            r.in_bufs[k].silent = count == 0;
            continue;
        }
        const std::uint32_t have = (r.now.arrived >> k) & 1u ? std::min(r.now.frames[k], n) : 0u;
        if (have == 0) {
            silence(k, dst);
            continue;
        }
        if (have < n) std::fill(dst + 2 * have, dst + 2 * n, 0.0f);
    }
}

// Runs in the wake-up of the tap that triggered it.
// A cycle already rendered is not rendered again: a second buffer in one cycle would
// reach the device a cycle later, beside the next cycle's, and every cycle after would
// play an old one with it.
void PipeWireServer::Impl::on_process(void* data) {
    auto* r = static_cast<Run*>(data);
    const spa_io_position* position = r->position.load(std::memory_order_acquire);
    if (position && r->rendered_any && position->clock.nsec == r->rendered) return;
    // A procedure fed by taps renders only when they run it, once they handed their sound
    // in the cycle (or the wait for them ended): run otherwise, it would render what they
    // handed in a cycle before.
    if (r->tap_count > 0 && !std::exchange(r->triggered, false)) return;
    pw_buffer* b = pw_stream_dequeue_buffer(r->stream);
    const auto n = position ? static_cast<std::uint32_t>(std::min<std::uint64_t>(position->clock.duration, kMaxFrames)) : 0u;
    if (n == 0) {
        if (b) pw_stream_queue_buffer(r->stream, b);
        return;
    }
    r->rendered = position->clock.nsec;
    r->rendered_any = true;
    TimeStamp now;
    now.sample_time = static_cast<double>(position->clock.position);
    now.host_time = position->clock.nsec;
    now.rate_scalar = position->clock.rate_diff > 0 ? position->clock.rate_diff : 1.0;
    now.flags = TimeStamp::sample_time_valid | TimeStamp::host_time_valid | TimeStamp::rate_scalar_valid;

    take_inputs(*r, n);
    // The procedure writes into the stream's planes where they hold the cycle, else into
    // the store, copied into them after.
    const std::uint32_t channels = r->channels;
    const CycleOutput out = open_output(b, n, channels, r->out_store.data(), r->out_bufs.data());
    BufferList in{static_cast<std::uint32_t>(r->tap_count), r->in_bufs.data()};
    BufferList written = out.list;
    r->fn(r->device, now, in, now, written, now, r->client);
    if (!b) return;
    close_output(b, n, channels, out, r->out_store.data());
    pw_stream_queue_buffer(r->stream, b);
}

// The graph tells the procedure's stream the latency downstream of it.
void PipeWireServer::Impl::on_io_param(void* data, std::uint32_t id, const spa_pod* param) {
    auto* r = static_cast<Run*>(data);
    if (id != SPA_PARAM_Latency || !param) return;
    spa_latency_info info{};
    if (spa_latency_parse(param, &info) < 0 || info.direction != SPA_DIRECTION_INPUT) return;
    std::lock_guard lock(r->impl->mu);
    r->downstream = info;
    r->impl->pass_latency(*r);
}

}  // namespace korvel::audio
