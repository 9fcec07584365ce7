// The registry, node, metadata and core events that keep the model in step, and the
// filter's process callback that runs an IO procedure.

#include "platform/audio/pipewire/server_impl.h"
#include "platform/audio/pipewire/sink_kind.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace korvel::audio {

const pw_registry_events registry_events = {
    PW_VERSION_REGISTRY_EVENTS, &PipeWireServer::Impl::on_global, &PipeWireServer::Impl::on_global_remove,
};
const pw_node_events node_events = {
    PW_VERSION_NODE_EVENTS, &PipeWireServer::Impl::on_node_info, &PipeWireServer::Impl::on_node_param,
};
const pw_metadata_events default_metadata_events = {PW_VERSION_METADATA_EVENTS,
                                                    &PipeWireServer::Impl::on_meta_property};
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
const pw_filter_events filter_events = [] {
    pw_filter_events e{};
    e.version = PW_VERSION_FILTER_EVENTS;
    e.process = &PipeWireServer::Impl::on_process;
    e.add_buffer = &PipeWireServer::Impl::on_add_buffer;
    e.remove_buffer = &PipeWireServer::Impl::on_remove_buffer;
    e.param_changed = &PipeWireServer::Impl::on_filter_param;
    return e;
}();
const pw_stream_events tap_events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = &PipeWireServer::Impl::on_tap_process;
    return e;
}();

// ---- callbacks -------------------------------------------------------------------------

void PipeWireServer::Impl::on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                     const spa_dict* props) {
    auto* self = static_cast<Impl*>(data);
    const std::string t = type ? type : "";
    if (t == PW_TYPE_INTERFACE_Metadata) {
        const std::string name = prop(props, PW_KEY_METADATA_NAME);
        if (name == "default" && !self->default_meta) {
            self->default_rebind = kFirstRebind;
            self->bind_default_meta(id);
        } else if (name == "settings" && !self->settings_meta) {
            self->settings_meta = static_cast<pw_metadata*>(
                pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (self->settings_meta)
                pw_metadata_add_listener(self->settings_meta, &self->settings_meta_listener, &settings_metadata_events, self);
        }
        return;
    }
    std::lock_guard lock(self->mu);
    if (t == PW_TYPE_INTERFACE_Port) {
        Port p;
        p.node = static_cast<std::uint32_t>(std::atoi(prop(props, PW_KEY_NODE_ID).c_str()));
        p.output = prop(props, PW_KEY_PORT_DIRECTION) == "out";
        p.monitor = prop(props, PW_KEY_PORT_MONITOR) == "true";
        p.name = prop(props, PW_KEY_PORT_NAME);
        p.channel = prop(props, PW_KEY_AUDIO_CHANNEL);
        p.index = static_cast<std::uint32_t>(std::atoi(prop(props, PW_KEY_PORT_ID).c_str()));
        self->ports[id] = p;
        self->relink_all();
        return;
    }
    if (t == PW_TYPE_INTERFACE_Client) {
        // Its process waits for its full properties, which its info brings.
        auto c = std::make_unique<Client>();
        c->impl = self;
        c->pw_id = id;
        c->pid = std::atoi(prop(props, PW_KEY_SEC_PID).c_str());
        c->proxy = static_cast<pw_client*>(
            pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
        if (c->proxy) pw_client_add_listener(c->proxy, &c->listener, &client_events, c.get());
        self->clients[id] = std::move(c);
        return;
    }
    if (t == PW_TYPE_INTERFACE_Link) {
        Link l;
        l.out_node = static_cast<std::uint32_t>(std::atoi(prop(props, PW_KEY_LINK_OUTPUT_NODE).c_str()));
        l.in_node = static_cast<std::uint32_t>(std::atoi(prop(props, PW_KEY_LINK_INPUT_NODE).c_str()));
        self->links[id] = l;
        // A stream linked as a device's only link holds it; one linked into a tap puts
        // the tap to use.
        if (auto from = self->nodes.find(l.out_node);
            (from != self->nodes.end() && (from->second->exclusive || from->second->passthrough)) ||
            self->names_tap(l.in_node))
            self->relink_all();
        return;
    }
    if (t != PW_TYPE_INTERFACE_Node) return;
    const std::string media_class = prop(props, PW_KEY_MEDIA_CLASS);
    const std::string name = prop(props, PW_KEY_NODE_NAME);
    const bool sink = media_class == "Audio/Sink";
    const bool stream = media_class == "Stream/Output/Audio" || media_class == "Stream/Input/Audio";
    if (!sink && !stream && !starts_with(name, kIoPrefix)) return;
    if (starts_with(name, kTapPrefix)) self->seen_taps.insert(name);
    auto n = std::make_unique<Node>();
    n->impl = self;
    n->pw_id = id;
    n->media_class = media_class;
    n->name = name;
    n->description = prop(props, PW_KEY_NODE_DESCRIPTION);
    const std::string client = prop(props, PW_KEY_CLIENT_ID);
    if (!client.empty()) n->client = static_cast<std::uint32_t>(std::atoi(client.c_str()));
    self->place_stream(*n);
    n->proxy = static_cast<pw_node*>(pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (n->proxy) {
        pw_node_add_listener(n->proxy, &n->listener, &node_events, n.get());
        if (sink) {
            // Its volumes, and the format it plays to the hardware in (the status menu's
            // bit depth).
            std::uint32_t ids[] = {SPA_PARAM_Props, SPA_PARAM_Format};
            pw_node_subscribe_params(n->proxy, ids, 2);
        } else if (media_class == "Stream/Output/Audio") {
            // What an application plays in: its source format.
            std::uint32_t ids[] = {SPA_PARAM_Format};
            pw_node_subscribe_params(n->proxy, ids, 1);
        }
    }
    // Our own taps are no devices.
    if (sink && !starts_with(name, kTapPrefix)) {
        n->device = self->fresh();
        n->out_stream = self->fresh();
        self->devices[n->device] = id;
        self->streams[n->out_stream] = StreamObj{n->device, Scope::output, 2, terminal::speaker};
        self->notify(system_object, Selector::device_list);
        if (name == self->default_sink) self->notify(system_object, Selector::default_output);
    }
    self->nodes[id] = std::move(n);
    self->refresh_processes();
    self->relink_all();
}

void PipeWireServer::Impl::on_global_remove(void* data, std::uint32_t id) {
    auto* self = static_cast<Impl*>(data);
    std::unique_ptr<Node> gone_node;
    std::unique_ptr<Client> client_gone;  // its proxy goes once the model's lock is let go
    {
        std::lock_guard lock(self->mu);
        if (self->ports.erase(id)) return;
        if (auto l = self->links.find(id); l != self->links.end()) {
            const auto from = self->nodes.find(l->second.out_node);
            const bool held = (from != self->nodes.end() && (from->second->exclusive || from->second->passthrough)) ||
                              self->names_tap(l->second.in_node);
            self->links.erase(l);
            if (held) self->relink_all();
            return;
        }
        if (auto c = self->clients.find(id); c != self->clients.end()) {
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
        }
        if (n.pid != 0) self->refresh_processes();
        // A stream routed to a tap no longer keeps it in use.
        if (!n.our_target.empty()) self->relink_all();
    }
    if (gone_node->proxy) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(gone_node->proxy));
}

void PipeWireServer::Impl::on_node_info(void* data, const pw_node_info* info) {
    auto* n = static_cast<Node*>(data);
    Impl* self = n->impl;
    std::lock_guard lock(self->mu);
    const bool was_running = n->running;
    n->running = info->state == PW_NODE_STATE_RUNNING;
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
        n->app = app_props(info->props);
        n->binary = n->app.binary.empty() ? n->app.name : n->app.binary;
        n->exclusive = prop(info->props, PW_KEY_NODE_EXCLUSIVE) == "true";
        n->role = prop(info->props, PW_KEY_MEDIA_ROLE).substr(0, kMaxAppText);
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
}

void PipeWireServer::Impl::on_node_param(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                                         const spa_pod* param) {
    auto* n = static_cast<Node*>(data);
    if (id == SPA_PARAM_Format) {
        std::lock_guard lock(n->impl->mu);
        n->impl->take_format(*n, param);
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
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(default_rebind).count();
    timespec after{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), default_timer, &after, nullptr, false);
}

void PipeWireServer::Impl::on_default_timer(void* data, std::uint64_t) {
    auto* self = static_cast<Impl*>(data);
    if (!self->default_meta || self->default_told) return;
    // Bound again, the metadata tells everything it holds. A server with no default
    // output at all is asked less and less often.
    self->default_rebind = std::min(self->default_rebind * 2, kLastRebind);
    spa_hook_remove(&self->default_meta_listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(self->default_meta));
    self->default_meta = nullptr;
    self->bind_default_meta(self->default_meta_id);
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
    if (self->rate() != before) self->notify_rate();
    return 0;
}

void PipeWireServer::Impl::on_core_done(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<Impl*>(data);
    if (id == PW_ID_CORE && seq == self->sync_seq) {
        self->synced = true;
        self->answered = true;
        pw_thread_loop_signal(self->loop, false);
    }
}

void PipeWireServer::Impl::on_core_error(void* data, std::uint32_t id, int, int res, const char*) {
    auto* self = static_cast<Impl*>(data);
    if (id != PW_ID_CORE || res != -EPIPE || self->lost) return;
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

namespace {

// The index of `port` among a run's ports (inputs, then outputs), or none.
std::optional<std::size_t> port_index(const PipeWireServer::Impl::Run& r, const void* port) {
    for (std::size_t p = 0; p < r.in_ports.size(); ++p)
        if (r.in_ports[p] == port) return p;
    for (std::size_t c = 0; c < r.out_ports.size(); ++c)
        if (r.out_ports[c] == port) return r.in_ports.size() + c;
    return std::nullopt;
}

// What a port's buffer this cycle holds: its samples and how many fit. A buffer is sized
// when it is negotiated; a later cycle may be longer than that (the graph's quantum grew
// after a driver change), and reading or writing past its end touches memory the server
// may have cut short.
struct PortSamples {
    float* data = nullptr;
    std::uint32_t fits = 0;
};

PortSamples port_samples(pw_buffer* b, bool output) {
    if (!b || !b->buffer || b->buffer->n_datas == 0) return {};
    spa_data& d = b->buffer->datas[0];
    if (!d.data || !d.chunk) return {};
    std::uint32_t offset = 0, bytes = d.maxsize;
    if (!output) {
        offset = std::min(d.chunk->offset, d.maxsize);
        bytes = std::min(d.chunk->size, d.maxsize - offset);
    }
    return {reinterpret_cast<float*>(static_cast<std::uint8_t*>(d.data) + offset),
            static_cast<std::uint32_t>(bytes / sizeof(float))};
}

}  // namespace

// The server hands a port new buffers: the IO cycle may use the port again.
void PipeWireServer::Impl::on_add_buffer(void* data, void* port, pw_buffer*) {
    auto* r = static_cast<Run*>(data);
    if (auto p = port_index(*r, port)) r->changing[*p].store(false, std::memory_order_release);
}

// The server takes a port's buffers back and unmaps them as soon as this returns. The IO
// cycle is told to leave the port alone, and one under way is waited for, so that it
// never touches memory that is gone.
void PipeWireServer::Impl::on_remove_buffer(void* data, void* port, pw_buffer*) {
    auto* r = static_cast<Run*>(data);
    auto p = port_index(*r, port);
    if (!p || r->changing[*p].exchange(true, std::memory_order_acq_rel)) return;
    pw_loop_invoke(
        pw_data_loop_get_loop(pw_context_get_data_loop(r->impl->context)),
        [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) { return 0; }, 0, nullptr, 0, true,
        nullptr);
}

void PipeWireServer::Impl::on_process(void* data, spa_io_position* position) {
    auto* r = static_cast<Run*>(data);
    if (!position) return;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(position->clock.duration, kMaxFrames));
    if (n == 0) return;
    TimeStamp now;
    now.sample_time = static_cast<double>(position->clock.position);
    now.host_time = position->clock.nsec;
    now.rate_scalar = position->clock.rate_diff > 0 ? position->clock.rate_diff : 1.0;
    now.flags = TimeStamp::sample_time_valid | TimeStamp::host_time_valid | TimeStamp::rate_scalar_valid;

    // Every port's buffer first.
    const std::size_t ins = r->in_ports.size();
    auto take = [&](std::size_t p, void* port) {
        r->held[p] = r->changing[p].load(std::memory_order_acquire) ? nullptr : pw_filter_dequeue_buffer(port);
    };
    for (std::size_t p = 0; p < ins; ++p) take(p, r->in_ports[p]);
    for (std::size_t c = 0; c < r->out_ports.size(); ++c) take(ins + c, r->out_ports[c]);

    const std::size_t tap_count = ins / 2;
    for (std::size_t k = 0; k < tap_count; ++k) {
        float* dst = r->in_store.data() + k * kMaxFrames * 2;
        if ((*r->usage)[k].load(std::memory_order_relaxed) == 0) {
            r->in_bufs[k] = Buffer{2, 0, nullptr};
            continue;
        }
        r->in_bufs[k] = Buffer{2, n * 2 * static_cast<std::uint32_t>(sizeof(float)), dst};
        const PortSamples sides[2] = {port_samples(r->held[2 * k], false), port_samples(r->held[2 * k + 1], false)};
        // A tap nothing plays into (unlinked, or its player gone quiet) is silence: its
        // store is cleared once and left so while it stays silent.
        if (sides[0].fits == 0 && sides[1].fits == 0) {
            if (r->zeroed[k] < n) std::fill_n(dst, static_cast<std::size_t>(n) * 2, 0.0f);
            r->zeroed[k] = std::max(r->zeroed[k], n);
            continue;
        }
        r->zeroed[k] = 0;
        for (std::size_t c = 0; c < 2; ++c) {
            const PortSamples& src = sides[c];
            const std::uint32_t have = std::min(n, src.fits);
            for (std::uint32_t i = 0; i < have; ++i) dst[2 * i + c] = src.data[i];
            for (std::uint32_t i = have; i < n; ++i) dst[2 * i + c] = 0.0f;
        }
    }
    const auto channels = static_cast<std::uint32_t>(r->out_ports.size());
    std::fill_n(r->out_store.begin(), static_cast<std::size_t>(n) * channels, 0.0f);
    r->out_bufs[0] = Buffer{channels, n * channels * static_cast<std::uint32_t>(sizeof(float)), r->out_store.data()};
    BufferList in{static_cast<std::uint32_t>(tap_count), r->in_bufs.data()};
    BufferList out{1, r->out_bufs.data()};
    r->fn(r->device, now, in, now, out, now, r->client);
    for (std::uint32_t c = 0; c < channels; ++c) {
        pw_buffer* b = r->held[ins + c];
        if (!b) continue;
        const PortSamples dst = port_samples(b, true);
        if (dst.data) {
            const std::uint32_t fits = std::min(n, dst.fits);
            for (std::uint32_t i = 0; i < fits; ++i) dst.data[i] = r->out_store[static_cast<std::size_t>(i) * channels + c];
            spa_chunk& chunk = *b->buffer->datas[0].chunk;
            chunk.offset = 0;
            chunk.size = fits * static_cast<std::uint32_t>(sizeof(float));
            chunk.stride = sizeof(float);
            chunk.flags = 0;
        }
        pw_filter_queue_buffer(r->out_ports[c], b);
    }
    for (std::size_t p = 0; p < ins; ++p)
        if (r->held[p]) pw_filter_queue_buffer(r->in_ports[p], r->held[p]);
}

// The graph tells a port of an IO procedure's filter the latency on its far side.
void PipeWireServer::Impl::on_filter_param(void* data, void* port, std::uint32_t id, const spa_pod* param) {
    auto* r = static_cast<Run*>(data);
    if (id != SPA_PARAM_Latency || !port || !param) return;
    auto p = port_index(*r, port);
    spa_latency_info info{};
    if (!p || spa_latency_parse(param, &info) < 0 || info.direction > SPA_DIRECTION_OUTPUT) return;
    // What a port is told about its own side is not for passing on.
    const spa_direction own = *p < r->in_ports.size() ? SPA_DIRECTION_INPUT : SPA_DIRECTION_OUTPUT;
    if (info.direction == own) return;
    std::lock_guard lock(r->impl->mu);
    r->latencies[*p][info.direction] = info;
    r->impl->pass_latency(*r, info.direction);
}

// A tap's own buffers go straight back: its sound leaves through its monitor ports.
void PipeWireServer::Impl::on_tap_process(void* data) {
    auto* t = static_cast<TapNode*>(data);
    if (pw_buffer* b = pw_stream_dequeue_buffer(t->stream)) pw_stream_queue_buffer(t->stream, b);
}

}  // namespace korvel::audio
