#include "platform/audio/pipewire/pipewire_server.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/raw.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/audio/pipewire/notifier.h"

namespace korvel::audio {

namespace {

constexpr std::uint32_t kMaxFrames = 16384;     // the longest cycle the IO procedure takes whole
constexpr std::size_t kMaxTaps = 16;            // taps one aggregate gathers
constexpr double kFloorDb = -96.0;              // the bottom of a device's volume range
constexpr const char* kTapPrefix = "korvel.tap.";
constexpr const char* kIoPrefix = "korvel.io.";
constexpr int kSyncSeconds = 5;

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string prop(const spa_dict* dict, const char* key) {
    const char* v = dict ? spa_dict_lookup(dict, key) : nullptr;
    return v ? std::string(v) : std::string();
}

// PipeWire volumes are linear gains; desktops show their cube root as the slider.
double linear_to_db(double linear) { return linear <= 0 ? kFloorDb : std::max(kFloorDb, 20 * std::log10(linear)); }
double db_to_linear(double db) { return db <= kFloorDb ? 0.0 : std::pow(10.0, db / 20.0); }

// Channel order of a port: the usual positions first, then by name.
int channel_rank(const std::string& channel) {
    static const char* order[] = {"MONO", "FL", "FR", "FC", "LFE", "SL", "SR", "RL", "RR"};
    for (int i = 0; i < static_cast<int>(std::size(order)); ++i)
        if (channel == order[i]) return i;
    return 100;
}

}  // namespace

// --- the model ------------------------------------------------------------------------

struct PipeWireServer::Impl {
    struct Node {
        Impl* impl = nullptr;
        std::uint32_t pw_id = 0;
        pw_node* proxy = nullptr;
        spa_hook listener{};
        std::string media_class, name, description, binary, bus, form_factor, factory;
        std::int32_t pid = 0;
        std::uint32_t client = SPA_ID_INVALID;
        bool running = false;
        bool has_volume = false, has_mute = false, mute = false;
        std::vector<float> volumes;
        ObjectId device = no_object;      // a sink: its device object
        ObjectId out_stream = no_object;  // a sink: its output stream object
        std::string meta_target;          // "target.object" in the default metadata now
        std::string our_target;           // the target this client asked for ("" none)
    };
    struct Port {
        std::uint32_t node = 0;
        bool output = false;
        bool monitor = false;
        std::string name, channel;
        std::uint32_t index = 0;
    };
    struct Link {
        std::uint32_t out_node = 0, in_node = 0;
    };
    struct Client {
        std::int32_t pid = 0;  // from the socket's credentials
        std::string name;      // application.name
    };
    struct StreamObj {
        ObjectId device = no_object;
        Scope scope = Scope::output;
        std::uint32_t channels = 2;
        std::uint32_t terminal = terminal::unknown;
    };
    struct Tap {
        TapDescriptionRef desc;
        std::string uuid, node_name;
        pw_proxy* proxy = nullptr;
    };
    // What a running IO procedure's filter node needs; the RT part is fixed once the
    // filter connects.
    struct Run {
        Impl* impl = nullptr;
        ObjectId device = no_object;
        IoProc fn = nullptr;
        void* client = nullptr;
        const std::array<std::atomic<std::uint32_t>, kMaxTaps>* usage = nullptr;
        pw_filter* filter = nullptr;
        spa_hook filter_listener{};
        std::string node_name;
        std::vector<void*> in_ports, out_ports;  // two per tap; one per output channel
        std::vector<float> in_store, out_store;
        std::vector<Buffer> in_bufs, out_bufs;
        std::map<std::pair<std::uint32_t, std::uint32_t>, pw_proxy*> links;  // loop thread
    };
    struct Proc {
        IoProcId id = 0;
        IoProc fn = nullptr;
        void* client = nullptr;
        std::array<std::atomic<std::uint32_t>, kMaxTaps> usage{};
        std::unique_ptr<Run> run;
    };
    struct Aggregate {
        AggregateDescription desc;
        std::vector<ObjectId> taps;
        std::vector<ObjectId> in_streams;
        ObjectId out_stream = no_object;
        std::uint32_t out_channels = 2;
        bool alive = true;
        std::list<Proc> procs;
    };

    // PipeWire objects: touched with the thread loop locked (the loop thread holds it
    // while it runs callbacks).
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook core_listener{}, registry_listener{};
    pw_metadata* default_meta = nullptr;
    pw_metadata* settings_meta = nullptr;
    spa_hook default_meta_listener{}, settings_meta_listener{};
    spa_source* timer = nullptr;
    int sync_seq = -1;
    bool synced = false;
    bool lost = false;

    // The model, guarded by mu (taken after the thread loop's lock, never before).
    std::mutex mu;
    std::map<std::uint32_t, std::unique_ptr<Node>> nodes;  // by PipeWire id
    std::map<std::uint32_t, Port> ports;
    std::map<std::uint32_t, Link> links;
    std::map<std::uint32_t, Client> clients;
    std::map<ObjectId, std::uint32_t> devices;  // device object -> sink node
    std::set<ObjectId> gone;                    // devices and aggregates that went
    std::map<std::int32_t, ObjectId> processes;  // pid -> process object
    std::map<ObjectId, StreamObj> streams;
    std::map<ObjectId, Tap> taps;
    std::map<ObjectId, Aggregate> aggregates;
    std::string default_sink;  // node name
    double clock_rate = 48000, force_rate = 0;
    std::vector<double> allowed_rates;
    ObjectId next_id = 2;
    IoProcId next_proc = 1;
    const std::int32_t own_pid = static_cast<std::int32_t>(::getpid());

    Notifier notifier;
    RealClock real_clock;

    // The thread loop's lock, then the model's.
    struct Locked {
        explicit Locked(Impl& impl) : im(impl) {
            pw_thread_loop_lock(im.loop);
            im.mu.lock();
        }
        ~Locked() {
            im.mu.unlock();
            pw_thread_loop_unlock(im.loop);
        }
        Impl& im;
    };

    // ---- model helpers, mu held ----
    ObjectId fresh() { return next_id++; }
    Node* node_named(const std::string& name) {
        for (auto& [id, n] : nodes)
            if (n->name == name) return n.get();
        return nullptr;
    }
    Node* device_node(ObjectId device) {
        auto it = devices.find(device);
        if (it == devices.end()) return nullptr;
        auto n = nodes.find(it->second);
        return n == nodes.end() ? nullptr : n->second.get();
    }
    ObjectId device_by_uid(const std::string& uid) {
        for (auto& [id, pw] : devices)
            if (auto n = nodes.find(pw); n != nodes.end() && n->second->name == uid) return id;
        for (auto& [id, a] : aggregates)
            if (a.desc.uid == uid) return id;
        return no_object;
    }
    ObjectId default_output() {
        Node* n = node_named(default_sink);
        return n ? n->device : no_object;
    }
    std::vector<const Port*> node_ports(std::uint32_t node, bool output, bool monitor) {
        std::vector<const Port*> out;
        for (auto& [id, p] : ports)
            if (p.node == node && p.output == output && p.monitor == monitor) out.push_back(&p);
        std::sort(out.begin(), out.end(), [](const Port* a, const Port* b) {
            int ra = channel_rank(a->channel), rb = channel_rank(b->channel);
            return ra != rb ? ra < rb : a->index < b->index;
        });
        return out;
    }
    std::uint32_t port_id(const Port* p) {
        for (auto& [id, q] : ports)
            if (&q == p) return id;
        return SPA_ID_INVALID;
    }
    std::uint32_t sink_channels(const Node& n) {
        auto in = node_ports(n.pw_id, false, false);
        return in.empty() ? 2u : static_cast<std::uint32_t>(in.size());
    }
    double rate() const { return force_rate > 0 ? force_rate : clock_rate; }
    ObjectId process_of(std::int32_t pid) {
        auto it = processes.find(pid);
        return it == processes.end() ? no_object : it->second;
    }
    bool captures(const TapDescription& t, std::int32_t pid) {
        ObjectId p = process_of(pid);
        bool listed = p != no_object && std::find(t.processes.begin(), t.processes.end(), p) != t.processes.end();
        return t.global_excluding ? !listed : listed;
    }
    // Whether a tap takes its processes off their devices now.
    bool tap_active(ObjectId tap, const Tap& t) {
        if (t.desc->mute == TapMute::muted) return true;
        if (t.desc->mute == TapMute::unmuted) return false;
        for (auto& [id, a] : aggregates) {
            if (std::find(a.taps.begin(), a.taps.end(), tap) == a.taps.end()) continue;
            for (auto& p : a.procs)
                if (p.run) return true;
        }
        return false;
    }
    void notify(ObjectId object, Selector selector, Scope scope = Scope::global, std::uint32_t element = main_element) {
        notifier.notify(object, Address{selector, scope, element});
    }
    void notify_volume(ObjectId device) {
        for (std::uint32_t e = 0; e < 3; ++e) {
            notify(device, Selector::volume_db, Scope::output, e);
            notify(device, Selector::volume_scalar, Scope::output, e);
        }
        notify(device, Selector::virtual_main_volume, Scope::output);
    }

    // ---- properties, mu held ----
    Status read(ObjectId object, const Address& a, Value& out, const Value* q, bool probe);
    Status settable(ObjectId object, const Address& a, bool& s);

    // ---- the graph, loop locked (and mu held where noted) ----
    void setup_core();
    void teardown_core();
    void route_streams();             // mu held
    void relink(Aggregate& a, Run& r);  // mu held
    void relink_all();                // mu held
    void stop_run(Proc& p);           // loop locked, mu not held
    Status find_proc(ObjectId device, IoProcId id, Proc*& found);  // mu not held
    bool set_props(Node& n, const std::vector<float>* volumes, const bool* mute);

    void wait_synced();
    void sync();

    // ---- callbacks ----
    static void on_global(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                          std::uint32_t version, const spa_dict* props);
    static void on_global_remove(void* data, std::uint32_t id);
    static void on_node_info(void* data, const pw_node_info* info);
    static void on_node_param(void* data, int seq, std::uint32_t id, std::uint32_t index, std::uint32_t next,
                              const spa_pod* param);
    static int on_meta_property(void* data, std::uint32_t subject, const char* key, const char* type,
                                const char* value);
    static int on_settings_property(void* data, std::uint32_t subject, const char* key, const char* type,
                                    const char* value);
    static void on_core_done(void* data, std::uint32_t id, int seq);
    static void on_core_error(void* data, std::uint32_t id, int seq, int res, const char* message);
    static void on_timer(void* data, std::uint64_t expirations);
    static void on_process(void* data, spa_io_position* position);
};

namespace {

const pw_registry_events kRegistryEvents = {
    PW_VERSION_REGISTRY_EVENTS, &PipeWireServer::Impl::on_global, &PipeWireServer::Impl::on_global_remove,
};
const pw_node_events kNodeEvents = {
    PW_VERSION_NODE_EVENTS, &PipeWireServer::Impl::on_node_info, &PipeWireServer::Impl::on_node_param,
};
const pw_metadata_events kMetaEvents = {PW_VERSION_METADATA_EVENTS, &PipeWireServer::Impl::on_meta_property};
const pw_metadata_events kSettingsEvents = {PW_VERSION_METADATA_EVENTS,
                                            &PipeWireServer::Impl::on_settings_property};
pw_core_events core_events() {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = &PipeWireServer::Impl::on_core_done;
    e.error = &PipeWireServer::Impl::on_core_error;
    return e;
}
const pw_core_events kCoreEvents = core_events();
pw_filter_events filter_events() {
    pw_filter_events e{};
    e.version = PW_VERSION_FILTER_EVENTS;
    e.process = &PipeWireServer::Impl::on_process;
    return e;
}
const pw_filter_events kFilterEvents = filter_events();

Transport transport_of(const std::string& bus, const std::string& form, const std::string& name,
                       const std::string& factory) {
    if (factory == "support.null-audio-sink") return Transport::virtual_device;
    if (bus == "bluetooth" || starts_with(name, "bluez")) return Transport::bluetooth;
    if (bus == "usb" || name.find(".usb-") != std::string::npos) return Transport::usb;
    if (name.find("hdmi") != std::string::npos) return Transport::hdmi;
    if (bus == "pci" || form == "internal") return Transport::built_in;
    return Transport::unknown;
}

}  // namespace

// ---- callbacks -------------------------------------------------------------------------

void PipeWireServer::Impl::on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                     const spa_dict* props) {
    auto* self = static_cast<Impl*>(data);
    const std::string t = type ? type : "";
    if (t == PW_TYPE_INTERFACE_Metadata) {
        const std::string name = prop(props, PW_KEY_METADATA_NAME);
        if (name == "default" && !self->default_meta) {
            self->default_meta = static_cast<pw_metadata*>(
                pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (self->default_meta)
                pw_metadata_add_listener(self->default_meta, &self->default_meta_listener, &kMetaEvents, self);
        } else if (name == "settings" && !self->settings_meta) {
            self->settings_meta = static_cast<pw_metadata*>(
                pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (self->settings_meta)
                pw_metadata_add_listener(self->settings_meta, &self->settings_meta_listener, &kSettingsEvents, self);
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
        Client c;
        c.pid = std::atoi(prop(props, PW_KEY_SEC_PID).c_str());
        c.name = prop(props, PW_KEY_APP_NAME);
        self->clients[id] = c;
        return;
    }
    if (t == PW_TYPE_INTERFACE_Link) {
        Link l;
        l.out_node = static_cast<std::uint32_t>(std::atoi(prop(props, PW_KEY_LINK_OUTPUT_NODE).c_str()));
        l.in_node = static_cast<std::uint32_t>(std::atoi(prop(props, PW_KEY_LINK_INPUT_NODE).c_str()));
        self->links[id] = l;
        return;
    }
    if (t != PW_TYPE_INTERFACE_Node) return;
    const std::string media_class = prop(props, PW_KEY_MEDIA_CLASS);
    const std::string name = prop(props, PW_KEY_NODE_NAME);
    const bool sink = media_class == "Audio/Sink";
    const bool stream = media_class == "Stream/Output/Audio" || media_class == "Stream/Input/Audio";
    if (!sink && !stream && !starts_with(name, kIoPrefix)) return;
    auto n = std::make_unique<Node>();
    n->impl = self;
    n->pw_id = id;
    n->media_class = media_class;
    n->name = name;
    n->description = prop(props, PW_KEY_NODE_DESCRIPTION);
    const std::string client = prop(props, PW_KEY_CLIENT_ID);
    if (!client.empty()) n->client = static_cast<std::uint32_t>(std::atoi(client.c_str()));
    n->proxy = static_cast<pw_node*>(pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (n->proxy) {
        pw_node_add_listener(n->proxy, &n->listener, &kNodeEvents, n.get());
        if (sink) {
            std::uint32_t ids[] = {SPA_PARAM_Props};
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
    self->relink_all();
}

void PipeWireServer::Impl::on_global_remove(void* data, std::uint32_t id) {
    auto* self = static_cast<Impl*>(data);
    std::unique_ptr<Node> gone_node;
    {
        std::lock_guard lock(self->mu);
        if (self->ports.erase(id) || self->links.erase(id) || self->clients.erase(id)) return;
        auto it = self->nodes.find(id);
        if (it == self->nodes.end()) return;
        gone_node = std::move(it->second);
        self->nodes.erase(it);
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
        if (n.pid != 0) {
            bool left = std::any_of(self->nodes.begin(), self->nodes.end(),
                                    [&](auto& e) { return e.second->pid == n.pid; });
            if (!left && n.pid != self->own_pid) {
                auto p = self->processes.find(n.pid);
                if (p != self->processes.end()) {
                    self->notify(p->second, Selector::process_is_running);
                    self->processes.erase(p);
                    self->notify(system_object, Selector::process_object_list);
                }
            }
        }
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
        n->bus = prop(info->props, PW_KEY_DEVICE_BUS);
        n->form_factor = prop(info->props, PW_KEY_DEVICE_FORM_FACTOR);
        n->factory = prop(info->props, PW_KEY_FACTORY_NAME);
        n->binary = prop(info->props, PW_KEY_APP_PROCESS_BINARY);
        if (n->binary.empty()) n->binary = prop(info->props, PW_KEY_APP_NAME);
        if (n->device && n->form_factor.find("head") != std::string::npos)
            self->streams[n->out_stream].terminal = terminal::headphones;
        // The process: the one on the other end of the client's socket, else the one
        // the stream names.
        std::int32_t pid = std::atoi(prop(info->props, PW_KEY_APP_PROCESS_ID).c_str());
        if (auto c = self->clients.find(n->client); c != self->clients.end() && c->second.pid > 0) {
            pid = c->second.pid;
            if (n->binary.empty()) n->binary = c->second.name;
        }
        if (pid > 0 && n->pid == 0 && !n->device && starts_with(n->media_class, "Stream/")) {
            n->pid = pid;
            if (!self->processes.count(n->pid)) {
                self->processes[n->pid] = self->fresh();
                self->notify(system_object, Selector::process_object_list);
            }
        }
    }
    if (n->pid > 0 && was_running != n->running) {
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

int PipeWireServer::Impl::on_meta_property(void* data, std::uint32_t subject, const char* key, const char*,
                                           const char* value) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mu);
    const std::string k = key ? key : "";
    if (subject == PW_ID_CORE && (k == "default.audio.sink" || k.empty())) {
        std::string name;
        if (value) {
            auto parsed = nlohmann::json::parse(value, nullptr, false);
            if (parsed.is_object() && parsed.contains("name") && parsed["name"].is_string())
                name = parsed["name"].get<std::string>();
        }
        if (name != self->default_sink) {
            self->default_sink = name;
            self->notify(system_object, Selector::default_output);
        }
    }
    if (k == "target.object" || k.empty()) {
        if (auto it = self->nodes.find(subject); it != self->nodes.end()) {
            it->second->meta_target = value ? value : "";
            self->route_streams();
        }
    }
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
    if (self->rate() != before) {
        for (auto& [id, pw] : self->devices) self->notify(id, Selector::nominal_rate);
        for (auto& [id, a] : self->aggregates) self->notify(id, Selector::nominal_rate);
    }
    return 0;
}

void PipeWireServer::Impl::on_core_done(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<Impl*>(data);
    if (id == PW_ID_CORE && seq == self->sync_seq) {
        self->synced = true;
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

    const std::size_t tap_count = r->in_ports.size() / 2;
    for (std::size_t k = 0; k < tap_count; ++k) {
        float* dst = r->in_store.data() + k * kMaxFrames * 2;
        if ((*r->usage)[k].load(std::memory_order_relaxed) == 0) {
            r->in_bufs[k] = Buffer{2, 0, nullptr};
            continue;
        }
        r->in_bufs[k] = Buffer{2, n * 2 * static_cast<std::uint32_t>(sizeof(float)), dst};
        for (std::size_t c = 0; c < 2; ++c) {
            const auto* src = static_cast<const float*>(pw_filter_get_dsp_buffer(r->in_ports[2 * k + c], n));
            for (std::uint32_t i = 0; i < n; ++i) dst[2 * i + c] = src ? src[i] : 0.0f;
        }
    }
    const auto channels = static_cast<std::uint32_t>(r->out_ports.size());
    std::fill_n(r->out_store.begin(), static_cast<std::size_t>(n) * channels, 0.0f);
    r->out_bufs[0] = Buffer{channels, n * channels * static_cast<std::uint32_t>(sizeof(float)), r->out_store.data()};
    BufferList in{static_cast<std::uint32_t>(tap_count), r->in_bufs.data()};
    BufferList out{1, r->out_bufs.data()};
    r->fn(r->device, now, in, now, out, now, r->client);
    for (std::uint32_t c = 0; c < channels; ++c) {
        auto* dst = static_cast<float*>(pw_filter_get_dsp_buffer(r->out_ports[c], n));
        if (!dst) continue;
        for (std::uint32_t i = 0; i < n; ++i) dst[i] = r->out_store[static_cast<std::size_t>(i) * channels + c];
    }
}

// ---- the graph -------------------------------------------------------------------------

void PipeWireServer::Impl::setup_core() {
    pw_core_add_listener(core, &core_listener, &kCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registry_listener, &kRegistryEvents, this);
    sync();
}

void PipeWireServer::Impl::sync() {
    synced = false;
    sync_seq = pw_core_sync(core, PW_ID_CORE, 0);
}

// Loop locked. Waits for the last sync, up to a deadline.
void PipeWireServer::Impl::wait_synced() {
    timespec deadline;
    pw_thread_loop_get_time(loop, &deadline, kSyncSeconds * SPA_NSEC_PER_SEC);
    while (!synced && !lost)
        if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) break;
}

// Loop locked. Forgets the connection and every object of it; only the system
// object's listeners stay.
void PipeWireServer::Impl::teardown_core() {
    std::vector<Proc*> running;
    {
        std::lock_guard lock(mu);
        for (auto& [id, a] : aggregates)
            for (auto& p : a.procs)
                if (p.run) running.push_back(&p);
    }
    for (Proc* p : running) stop_run(*p);
    std::map<std::uint32_t, std::unique_ptr<Node>> old_nodes;
    {
        std::lock_guard lock(mu);
        for (auto& [id, n] : nodes) spa_hook_remove(&n->listener);
        old_nodes.swap(nodes);
        for (auto& [id, pw] : devices) gone.insert(id);
        for (auto& [id, a] : aggregates) gone.insert(id);
        devices.clear();
        aggregates.clear();
        taps.clear();
        ports.clear();
        links.clear();
        streams.clear();
        processes.clear();
        processes[own_pid] = fresh();
        default_sink.clear();
        notifier.forget_all_but(system_object);
        notify(system_object, Selector::service_restarted);
        notify(system_object, Selector::device_list);
        notify(system_object, Selector::default_output);
        notify(system_object, Selector::process_object_list);
    }
    if (default_meta) spa_hook_remove(&default_meta_listener);
    if (settings_meta) spa_hook_remove(&settings_meta_listener);
    default_meta = settings_meta = nullptr;
    spa_hook_remove(&registry_listener);
    spa_hook_remove(&core_listener);
    registry = nullptr;
    pw_core_disconnect(core);  // destroys every proxy of the connection
    core = nullptr;
}

// mu held. Moves each application stream into the tap that takes it now, and back
// out of taps that let it go (or that are gone).
void PipeWireServer::Impl::route_streams() {
    if (!default_meta) return;
    std::set<std::string> live;
    for (auto& [id, t] : taps) live.insert(t.node_name);
    for (auto& [id, n] : nodes) {
        if (n->media_class != "Stream/Output/Audio" || n->pid <= 0) continue;
        std::string want;
        // A mixdown of listed processes wins over the global tap.
        for (int pass = 0; pass < 2 && want.empty(); ++pass)
            for (auto& [tid, t] : taps) {
                if (t.desc->global_excluding != (pass == 1)) continue;
                if (tap_active(tid, t) && captures(*t.desc, n->pid)) {
                    want = t.node_name;
                    break;
                }
            }
        // A target left by an earlier connection of ours names a tap that is gone.
        const bool stale = starts_with(n->meta_target, kTapPrefix) && !live.count(n->meta_target);
        if (want == n->our_target && !stale) continue;
        if (want.empty() && n->our_target.empty() && !stale) continue;
        if (want.empty())
            pw_metadata_set_property(default_meta, n->pw_id, "target.object", nullptr, nullptr);
        else
            pw_metadata_set_property(default_meta, n->pw_id, "target.object", "Spa:String", want.c_str());
        n->our_target = want;
        n->meta_target = want;
    }
}

// mu held. Links a running procedure's filter: each tap's monitor into its inputs, its
// outputs into the main device.
void PipeWireServer::Impl::relink(Aggregate& a, Run& r) {
    if (!core) return;
    Node* filter = node_named(r.node_name);
    Node* device = node_named(a.desc.main_subdevice);
    if (!filter || !device) return;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted;
    auto filter_in = node_ports(filter->pw_id, false, false);
    auto filter_out = node_ports(filter->pw_id, true, false);
    for (std::size_t k = 0; k < a.taps.size(); ++k) {
        auto t = taps.find(a.taps[k]);
        if (t == taps.end()) continue;
        Node* sink = node_named(t->second.node_name);
        if (!sink) continue;
        auto monitors = node_ports(sink->pw_id, true, true);
        for (std::size_t c = 0; c < 2 && c < monitors.size(); ++c) {
            const std::string name = "in_" + std::to_string(k) + "_" + std::to_string(c);
            for (const Port* p : filter_in)
                if (p->name == name) wanted.emplace_back(port_id(monitors[c]), port_id(p));
        }
    }
    auto playback = node_ports(device->pw_id, false, false);
    for (std::size_t c = 0; c < playback.size(); ++c) {
        const std::string name = "out_" + std::to_string(c);
        for (const Port* p : filter_out)
            if (p->name == name) wanted.emplace_back(port_id(p), port_id(playback[c]));
    }
    // Links whose ports went are gone with them.
    for (auto it = r.links.begin(); it != r.links.end();) {
        if (!ports.count(it->first.first) || !ports.count(it->first.second)) {
            pw_proxy_destroy(it->second);
            it = r.links.erase(it);
        } else {
            ++it;
        }
    }
    for (auto [out, in] : wanted) {
        if (r.links.count({out, in})) continue;
        pw_properties* props = pw_properties_new(nullptr, nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", ports[out].node);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", out);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", ports[in].node);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", in);
        pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
        auto* link = static_cast<pw_proxy*>(
            pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
        if (link) r.links[{out, in}] = link;
    }
}

void PipeWireServer::Impl::relink_all() {
    for (auto& [id, a] : aggregates)
        for (auto& p : a.procs)
            if (p.run) relink(a, *p.run);
}

// Loop locked, mu not held. After this the procedure is not called again.
void PipeWireServer::Impl::stop_run(Proc& p) {
    std::unique_ptr<Run> run;
    {
        std::lock_guard lock(mu);
        run = std::move(p.run);
    }
    if (!run) return;
    for (auto& [ports_pair, link] : run->links) pw_proxy_destroy(link);
    // Destroying the filter takes its node off the data loop before it returns; the
    // blocking no-op makes sure no cycle of it is still under way there.
    pw_filter_destroy(run->filter);
    pw_loop_invoke(
        pw_data_loop_get_loop(pw_context_get_data_loop(context)),
        [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) { return 0; }, 0, nullptr, 0, true,
        nullptr);
    std::lock_guard lock(mu);
    route_streams();
}

// mu not held. The procedure `id` of the aggregate `device`; the record stays while
// the loop is locked.
Status PipeWireServer::Impl::find_proc(ObjectId device, IoProcId id, Proc*& found) {
    std::lock_guard lock(mu);
    auto it = aggregates.find(device);
    if (it == aggregates.end()) return status::bad_device;
    for (auto& p : it->second.procs)
        if (p.id == id) found = &p;
    return found ? status::ok : status::param;
}

// Loop locked. Writes a sink's volumes and mute.
bool PipeWireServer::Impl::set_props(Node& n, const std::vector<float>* volumes, const bool* mute) {
    if (!n.proxy) return false;
    std::uint8_t buffer[1024];
    spa_pod_builder b;
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    spa_pod_frame f;
    spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    if (volumes) {
        spa_pod_builder_prop(&b, SPA_PROP_channelVolumes, 0);
        spa_pod_builder_array(&b, sizeof(float), SPA_TYPE_Float, static_cast<std::uint32_t>(volumes->size()),
                              volumes->data());
    }
    if (mute) {
        spa_pod_builder_prop(&b, SPA_PROP_mute, 0);
        spa_pod_builder_bool(&b, *mute);
    }
    auto* pod = static_cast<spa_pod*>(spa_pod_builder_pop(&b, &f));
    return pw_node_set_param(n.proxy, SPA_PARAM_Props, 0, pod) >= 0;
}

// ---- properties --------------------------------------------------------------------------

Status PipeWireServer::Impl::read(ObjectId object, const Address& a, Value& out, const Value* q, bool probe) {
    const Selector sel = a.selector;
    if (object == system_object) {
        switch (sel) {
        case Selector::default_output: out = std::uint32_t{default_output()}; return status::ok;
        case Selector::device_list: {
            std::vector<ObjectId> ids;
            for (auto& [id, pw] : devices) ids.push_back(id);
            for (auto& [id, ag] : aggregates) ids.push_back(id);
            std::sort(ids.begin(), ids.end());
            out = ids;
            return status::ok;
        }
        case Selector::process_object_list: {
            std::vector<ObjectId> ids;
            for (auto& [pid, id] : processes) ids.push_back(id);
            std::sort(ids.begin(), ids.end());
            out = ids;
            return status::ok;
        }
        case Selector::service_restarted: out = std::uint32_t{0}; return status::ok;
        case Selector::translate_pid_to_process: {
            if (probe) return status::ok;
            if (!q || !std::holds_alternative<std::int32_t>(*q)) return status::param;
            out = std::uint32_t{process_of(std::get<std::int32_t>(*q))};
            return status::ok;
        }
        case Selector::translate_uid_to_device: {
            if (probe) return status::ok;
            if (!q || !std::holds_alternative<std::string>(*q)) return status::param;
            out = std::uint32_t{device_by_uid(std::get<std::string>(*q))};
            return status::ok;
        }
        case Selector::name: out = std::string("PipeWire"); return status::ok;
        default: return status::unknown_property;
        }
    }
    if (Node* n = device_node(object)) {
        const bool volume_here = a.scope == Scope::output && n->has_volume &&
                                 (a.element == 0 || a.element <= n->volumes.size()) && a.element <= 2;
        auto linear = [&](std::uint32_t element) {
            if (element == 0) return static_cast<double>(*std::max_element(n->volumes.begin(), n->volumes.end()));
            return static_cast<double>(n->volumes[element - 1]);
        };
        switch (sel) {
        case Selector::name: out = n->description.empty() ? n->name : n->description; return status::ok;
        case Selector::device_uid: out = n->name; return status::ok;
        case Selector::transport_type:
            out = static_cast<std::uint32_t>(transport_of(n->bus, n->form_factor, n->name, n->factory));
            return status::ok;
        case Selector::nominal_rate: out = rate(); return status::ok;
        case Selector::available_rates: {
            std::vector<Range> ranges;
            for (double r : allowed_rates) ranges.push_back({r, r});
            if (ranges.empty()) ranges.push_back({rate(), rate()});
            out = ranges;
            return status::ok;
        }
        case Selector::is_alive: out = std::uint32_t{1}; return status::ok;
        case Selector::streams:
        case Selector::stream_configuration: {
            const bool output = a.scope != Scope::input;
            if (sel == Selector::streams) out = output ? std::vector<ObjectId>{n->out_stream} : std::vector<ObjectId>{};
            else out = output ? BufferLayout{{sink_channels(*n)}} : BufferLayout{};
            return status::ok;
        }
        case Selector::hog_mode: out = std::int32_t{-1}; return status::ok;
        case Selector::processor_overload: out = std::uint32_t{0}; return status::ok;
        case Selector::volume_db:
            if (!volume_here) return status::unknown_property;
            out = static_cast<float>(linear_to_db(linear(a.element)));
            return status::ok;
        case Selector::volume_scalar:
            if (!volume_here) return status::unknown_property;
            out = static_cast<float>(std::cbrt(linear(a.element)));
            return status::ok;
        case Selector::volume_range_db:
            if (!volume_here) return status::unknown_property;
            out = Range{kFloorDb, 0.0};
            return status::ok;
        case Selector::db_to_scalar:
            if (!volume_here) return status::unknown_property;
            if (probe) return status::ok;
            if (!q || !std::holds_alternative<float>(*q)) return status::param;
            out = static_cast<float>(std::cbrt(std::min(1.0, db_to_linear(std::get<float>(*q)))));
            return status::ok;
        case Selector::mute:
            if (a.scope != Scope::output || a.element != 0 || !n->has_mute) return status::unknown_property;
            out = std::uint32_t{n->mute ? 1u : 0u};
            return status::ok;
        case Selector::virtual_main_volume:
            if (a.scope != Scope::output || a.element != 0 || !n->has_volume) return status::unknown_property;
            out = static_cast<float>(std::cbrt(linear(0)));
            return status::ok;
        default: return status::unknown_property;
        }
    }
    if (auto it = aggregates.find(object); it != aggregates.end()) {
        Aggregate& ag = it->second;
        switch (sel) {
        case Selector::name: out = ag.desc.name; return status::ok;
        case Selector::device_uid: out = ag.desc.uid; return status::ok;
        case Selector::transport_type: out = static_cast<std::uint32_t>(Transport::aggregate); return status::ok;
        case Selector::nominal_rate: out = rate(); return status::ok;
        case Selector::available_rates: out = std::vector<Range>{{rate(), rate()}}; return status::ok;
        case Selector::is_alive: out = std::uint32_t{ag.alive ? 1u : 0u}; return status::ok;
        case Selector::streams: {
            std::vector<ObjectId> ids;
            if (a.scope != Scope::output) ids = ag.in_streams;
            if (a.scope != Scope::input) ids.push_back(ag.out_stream);
            out = ids;
            return status::ok;
        }
        case Selector::stream_configuration: {
            BufferLayout layout;
            if (a.scope != Scope::output) layout.channels.assign(ag.in_streams.size(), 2);
            if (a.scope != Scope::input) layout.channels.push_back(ag.out_channels);
            out = layout;
            return status::ok;
        }
        case Selector::hog_mode: out = std::int32_t{-1}; return status::ok;
        case Selector::processor_overload: out = std::uint32_t{0}; return status::ok;
        case Selector::io_proc_stream_usage:
            if (a.scope != Scope::input) return status::unknown_property;
            return probe ? status::ok : status::illegal_operation;
        default: return status::unknown_property;
        }
    }
    if (auto it = streams.find(object); it != streams.end()) {
        if (sel != Selector::terminal_type) return status::unknown_property;
        out = it->second.terminal;
        return status::ok;
    }
    for (auto& [pid, id] : processes) {
        if (id != object) continue;
        bool out_running = false, in_running = false;
        std::vector<ObjectId> devs;
        for (auto& [nid, n] : nodes) {
            if (n->pid != pid || !n->running) continue;
            if (n->media_class == "Stream/Input/Audio") in_running = true;
            if (n->media_class != "Stream/Output/Audio") continue;
            out_running = true;
            for (auto& [lid, l] : links)
                if (l.out_node == nid)
                    if (auto d = nodes.find(l.in_node); d != nodes.end() && d->second->device) devs.push_back(d->second->device);
        }
        switch (sel) {
        case Selector::process_pid: out = pid; return status::ok;
        case Selector::process_bundle_id: {
            std::string binary;
            for (auto& [nid, n] : nodes)
                if (n->pid == pid && !n->binary.empty()) binary = n->binary;
            out = binary;
            return status::ok;
        }
        case Selector::process_is_running: out = std::uint32_t{out_running || in_running}; return status::ok;
        case Selector::process_running_input: out = std::uint32_t{in_running}; return status::ok;
        case Selector::process_running_output: out = std::uint32_t{out_running}; return status::ok;
        case Selector::process_devices:
            std::sort(devs.begin(), devs.end());
            devs.erase(std::unique(devs.begin(), devs.end()), devs.end());
            out = devs;
            return status::ok;
        default: return status::unknown_property;
        }
    }
    if (gone.count(object)) return status::bad_device;
    if (auto it = taps.find(object); it != taps.end()) {
        switch (sel) {
        case Selector::tap_description: out = it->second.desc; return status::ok;
        case Selector::tap_uid: out = it->second.uuid; return status::ok;
        case Selector::name: out = it->second.desc->name; return status::ok;
        case Selector::tap_format: out = StreamFormat{rate(), 2}; return status::ok;
        default: return status::unknown_property;
        }
    }
    return status::bad_object;
}

Status PipeWireServer::Impl::settable(ObjectId object, const Address& a, bool& s) {
    Value ignored;
    if (Status st = read(object, a, ignored, nullptr, true); st != status::ok) return st;
    switch (a.selector) {
    case Selector::volume_db:
    case Selector::volume_scalar:
    case Selector::mute:
    case Selector::virtual_main_volume: s = device_node(object) != nullptr; break;
    case Selector::tap_description: s = taps.count(object) > 0; break;
    case Selector::io_proc_stream_usage: s = true; break;
    default: s = false; break;
    }
    return status::ok;
}

// --- PipeWireServer ------------------------------------------------------------------------

namespace {
std::once_flag pw_initialised;
}

// The daemon is a process object of its own from the start, as it sees itself.
PipeWireServer::PipeWireServer() : impl_(std::make_unique<Impl>()) { impl_->processes[impl_->own_pid] = impl_->fresh(); }

std::string PipeWireServer::tap_node_name(const std::string& uuid) { return kTapPrefix + uuid; }

std::shared_ptr<PipeWireServer> PipeWireServer::connect(std::string* why) {
    std::call_once(pw_initialised, [] { pw_init(nullptr, nullptr); });
    std::shared_ptr<PipeWireServer> server(new PipeWireServer());
    Impl& im = *server->impl_;
    im.loop = pw_thread_loop_new("korvel-pw", nullptr);
    if (!im.loop) {
        if (why) *why = "cannot make a PipeWire loop";
        return nullptr;
    }
    im.context = pw_context_new(pw_thread_loop_get_loop(im.loop),
                                pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!im.context) {
        if (why) *why = "cannot make a PipeWire context";
        return nullptr;
    }
    im.timer = pw_loop_add_timer(pw_thread_loop_get_loop(im.loop), &Impl::on_timer, &im);
    if (pw_thread_loop_start(im.loop) < 0) {
        if (why) *why = "cannot start the PipeWire loop";
        return nullptr;
    }
    pw_thread_loop_lock(im.loop);
    im.core = pw_context_connect(im.context, nullptr, 0);
    if (!im.core) {
        const int error = errno;
        pw_thread_loop_unlock(im.loop);
        if (why) *why = std::string("no PipeWire server answers: ") + std::strerror(error);
        return nullptr;
    }
    im.setup_core();
    im.wait_synced();
    // The objects bound on the first pass answer with their properties on the second.
    if (im.synced) {
        im.sync();
        im.wait_synced();
    }
    const bool ok = im.synced;
    pw_thread_loop_unlock(im.loop);
    if (!ok) {
        if (why) *why = "the PipeWire server does not answer";
        return nullptr;
    }
    return server;
}

PipeWireServer::~PipeWireServer() {
    Impl& im = *impl_;
    if (im.loop) {
        pw_thread_loop_lock(im.loop);
        std::vector<Impl::Proc*> running;
        {
            std::lock_guard lock(im.mu);
            for (auto& [id, a] : im.aggregates)
                for (auto& p : a.procs)
                    if (p.run) running.push_back(&p);
        }
        for (auto* p : running) im.stop_run(*p);
        {
            // Streams go back to their own devices before the taps go.
            std::lock_guard lock(im.mu);
            im.taps.clear();
            im.route_streams();
        }
        if (im.core) {
            im.sync();
            im.wait_synced();
        }
        pw_thread_loop_unlock(im.loop);
        pw_thread_loop_stop(im.loop);
        if (im.core) {
            for (auto& [id, n] : im.nodes) spa_hook_remove(&n->listener);
            pw_core_disconnect(im.core);
        }
        if (im.timer) pw_loop_destroy_source(pw_thread_loop_get_loop(im.loop), im.timer);
        if (im.context) pw_context_destroy(im.context);
        pw_thread_loop_destroy(im.loop);
    }
}

bool PipeWireServer::has(ObjectId object, const Address& address) {
    std::lock_guard lock(impl_->mu);
    Value ignored;
    return impl_->read(object, address, ignored, nullptr, true) == status::ok;
}

Status PipeWireServer::is_settable(ObjectId object, const Address& address, bool& settable) {
    std::lock_guard lock(impl_->mu);
    return impl_->settable(object, address, settable);
}

Status PipeWireServer::get_size(ObjectId object, const Address& address, std::size_t& bytes, const Value* qualifier) {
    std::lock_guard lock(impl_->mu);
    Value v;
    Status st = impl_->read(object, address, v, qualifier, false);
    if (st == status::ok) bytes = byte_size(v);
    return st;
}

Status PipeWireServer::get(ObjectId object, const Address& address, Value& value, const Value* qualifier) {
    std::lock_guard lock(impl_->mu);
    Value v;
    Status st = impl_->read(object, address, v, qualifier, false);
    if (st == status::ok) value = std::move(v);
    return st;
}

Status PipeWireServer::set(ObjectId object, const Address& address, const Value& value) {
    Impl& im = *impl_;
    Impl::Locked locked(im);
    bool can = false;
    if (Status st = im.settable(object, address, can); st != status::ok) return st;
    if (!can) return status::illegal_operation;
    if (auto t = im.taps.find(object); t != im.taps.end()) {
        if (!std::holds_alternative<TapDescriptionRef>(value) || !std::get<TapDescriptionRef>(value))
            return status::param;
        t->second.desc = std::get<TapDescriptionRef>(value);
        im.notify(object, Selector::tap_description);
        im.route_streams();
        return status::ok;
    }
    if (address.selector == Selector::io_proc_stream_usage) {
        auto a = im.aggregates.find(object);
        if (a == im.aggregates.end()) return status::bad_device;
        if (!std::holds_alternative<StreamUsage>(value)) return status::param;
        const auto& usage = std::get<StreamUsage>(value);
        if (usage.enabled.size() != a->second.in_streams.size()) return status::param;
        for (auto& p : a->second.procs)
            if (p.id == usage.proc) {
                for (std::size_t k = 0; k < usage.enabled.size() && k < kMaxTaps; ++k)
                    p.usage[k].store(usage.enabled[k]);
                return status::ok;
            }
        return status::bad_object;
    }
    Impl::Node* n = im.device_node(object);
    if (!n) return status::bad_device;
    std::vector<float> volumes = n->volumes;
    switch (address.selector) {
    case Selector::volume_db:
    case Selector::volume_scalar: {
        if (!std::holds_alternative<float>(value)) return status::param;
        const double x = std::get<float>(value);
        const double linear = address.selector == Selector::volume_db
                                  ? db_to_linear(std::clamp(x, kFloorDb, 0.0))
                                  : std::pow(std::clamp(x, 0.0, 1.0), 3.0);
        for (std::size_t c = 0; c < volumes.size(); ++c)
            if (address.element == 0 || address.element == c + 1) volumes[c] = static_cast<float>(linear);
        return im.set_props(*n, &volumes, nullptr) ? status::ok : status::unspecified;
    }
    case Selector::virtual_main_volume: {
        if (!std::holds_alternative<float>(value)) return status::param;
        const double linear = std::pow(std::clamp(static_cast<double>(std::get<float>(value)), 0.0, 1.0), 3.0);
        std::fill(volumes.begin(), volumes.end(), static_cast<float>(linear));
        return im.set_props(*n, &volumes, nullptr) ? status::ok : status::unspecified;
    }
    case Selector::mute: {
        if (!std::holds_alternative<std::uint32_t>(value)) return status::param;
        const bool on = std::get<std::uint32_t>(value) != 0;
        return im.set_props(*n, nullptr, &on) ? status::ok : status::unspecified;
    }
    default: return status::illegal_operation;
    }
}

Status PipeWireServer::add_listener(ObjectId object, const Address& address, Listener listener, void* client) {
    std::lock_guard lock(impl_->mu);
    if (!listener) return status::param;
    Value ignored;
    if (Status st = impl_->read(object, address, ignored, nullptr, true); st != status::ok) return st;
    impl_->notifier.add(object, address, listener, client);
    return status::ok;
}

Status PipeWireServer::remove_listener(ObjectId object, const Address& address, Listener listener, void* client) {
    return impl_->notifier.remove(object, address, listener, client) ? status::ok : status::unknown_property;
}

Status PipeWireServer::create_process_tap(const TapDescription& description, ObjectId& tap) {
    Impl& im = *impl_;
    if (description.uuid.empty()) return status::param;
    pw_thread_loop_lock(im.loop);
    Status st = status::ok;
    {
        std::lock_guard lock(im.mu);
        for (auto& [id, t] : im.taps)
            if (t.uuid == description.uuid) st = status::illegal_operation;
        if (st == status::ok && !im.core) st = status::unspecified;
        if (st == status::ok) {
            Impl::Tap t;
            t.desc = std::make_shared<const TapDescription>(description);
            t.uuid = description.uuid;
            t.node_name = tap_node_name(description.uuid);
            // A virtual sink of this connection: it goes when the connection goes.
            pw_properties* props = pw_properties_new(
                "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, t.node_name.c_str(),
                PW_KEY_NODE_DESCRIPTION, description.name.empty() ? "korvel" : description.name.c_str(),
                PW_KEY_MEDIA_CLASS, "Audio/Sink", "audio.position", "FL,FR", PW_KEY_OBJECT_LINGER, "false",
                PW_KEY_NODE_VIRTUAL, "true", PW_KEY_PRIORITY_SESSION, "0", PW_KEY_PRIORITY_DRIVER, "1",
                "monitor.channel-volumes", "false", nullptr);
            t.proxy = static_cast<pw_proxy*>(
                pw_core_create_object(im.core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
            pw_properties_free(props);
            if (!t.proxy) {
                st = status::unspecified;
            } else {
                tap = im.fresh();
                im.taps[tap] = std::move(t);
            }
        }
    }
    pw_thread_loop_unlock(im.loop);
    return st;
}

Status PipeWireServer::destroy_process_tap(ObjectId tap) {
    Impl& im = *impl_;
    pw_thread_loop_lock(im.loop);
    Status st = status::ok;
    {
        std::lock_guard lock(im.mu);
        auto it = im.taps.find(tap);
        if (it == im.taps.end()) {
            st = status::bad_object;
        } else {
            Impl::Tap t = std::move(it->second);
            im.taps.erase(it);
            for (auto& [id, a] : im.aggregates) std::replace(a.taps.begin(), a.taps.end(), tap, no_object);
            im.notifier.forget(tap);
            // Its streams go back to their devices first, then the sink goes.
            im.route_streams();
            if (Impl::Node* sink = im.node_named(t.node_name); sink && im.registry)
                pw_registry_destroy(im.registry, sink->pw_id);
            if (t.proxy) pw_proxy_destroy(t.proxy);
        }
    }
    pw_thread_loop_unlock(im.loop);
    return st;
}

Status PipeWireServer::create_aggregate_device(const AggregateDescription& description, ObjectId& device) {
    Impl& im = *impl_;
    std::lock_guard lock(im.mu);
    if (description.uid.empty() || im.device_by_uid(description.uid)) return status::illegal_operation;
    Impl::Node* main = im.node_named(description.main_subdevice);
    if (!main || !main->device) return status::bad_device;
    if (description.taps.size() > kMaxTaps) return status::param;
    Impl::Aggregate a;
    a.desc = description;
    for (const auto& sub : description.taps) {
        ObjectId found = no_object;
        for (auto& [id, t] : im.taps)
            if (t.uuid == sub.uid) found = id;
        if (!found) return status::param;
        a.taps.push_back(found);
        ObjectId s = im.fresh();
        im.streams[s] = Impl::StreamObj{no_object, Scope::input, 2, terminal::unknown};
        a.in_streams.push_back(s);
    }
    a.out_channels = im.sink_channels(*main);
    a.out_stream = im.fresh();
    im.streams[a.out_stream] = Impl::StreamObj{no_object, Scope::output, a.out_channels, terminal::speaker};
    device = im.fresh();
    for (ObjectId s : a.in_streams) im.streams[s].device = device;
    im.streams[a.out_stream].device = device;
    im.aggregates.emplace(device, std::move(a));
    im.notify(system_object, Selector::device_list);
    return status::ok;
}

Status PipeWireServer::destroy_aggregate_device(ObjectId device) {
    Impl& im = *impl_;
    pw_thread_loop_lock(im.loop);
    std::vector<Impl::Proc*> running;
    Status st = status::ok;
    {
        std::lock_guard lock(im.mu);
        auto it = im.aggregates.find(device);
        if (it == im.aggregates.end()) st = status::bad_device;
        else
            for (auto& p : it->second.procs)
                if (p.run) running.push_back(&p);
    }
    for (auto* p : running) im.stop_run(*p);
    if (st == status::ok) {
        std::lock_guard lock(im.mu);
        auto it = im.aggregates.find(device);
        for (ObjectId s : it->second.in_streams) im.streams.erase(s);
        im.streams.erase(it->second.out_stream);
        im.aggregates.erase(it);
        im.gone.insert(device);
        im.notifier.forget(device);
        im.notify(system_object, Selector::device_list);
        im.route_streams();
    }
    pw_thread_loop_unlock(im.loop);
    return st;
}

Status PipeWireServer::create_io_proc(ObjectId device, IoProc proc, void* client, IoProcId& id) {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->aggregates.find(device);
    if (it == impl_->aggregates.end()) return status::bad_device;
    if (!proc) return status::param;
    Impl::Proc& p = it->second.procs.emplace_back();
    p.id = impl_->next_proc++;
    p.fn = proc;
    p.client = client;
    for (auto& u : p.usage) u.store(1);
    id = p.id;
    return status::ok;
}

Status PipeWireServer::destroy_io_proc(ObjectId device, IoProcId id) {
    Impl& im = *impl_;
    pw_thread_loop_lock(im.loop);
    Impl::Proc* found = nullptr;
    const Status st = im.find_proc(device, id, found);
    if (found) {
        im.stop_run(*found);
        std::lock_guard lock(im.mu);
        im.aggregates[device].procs.remove_if([&](const Impl::Proc& p) { return p.id == id; });
    }
    pw_thread_loop_unlock(im.loop);
    return st;
}

Status PipeWireServer::start(ObjectId device, IoProcId id) {
    Impl& im = *impl_;
    Impl::Locked locked(im);
    auto it = im.aggregates.find(device);
    if (it == im.aggregates.end() || !it->second.alive || !im.core) return status::bad_device;
    Impl::Aggregate& a = it->second;
    auto p = std::find_if(a.procs.begin(), a.procs.end(), [&](const Impl::Proc& q) { return q.id == id; });
    if (p == a.procs.end()) return status::param;
    if (p->run) return status::ok;

    auto run = std::make_unique<Impl::Run>();
    run->impl = &im;
    run->device = device;
    run->fn = p->fn;
    run->client = p->client;
    run->usage = &p->usage;
    run->node_name = kIoPrefix + std::to_string(device) + "." + std::to_string(id);
    run->in_store.assign(a.taps.size() * kMaxFrames * 2, 0.0f);
    run->in_bufs.assign(a.taps.size(), Buffer{});
    run->out_store.assign(static_cast<std::size_t>(kMaxFrames) * a.out_channels, 0.0f);
    run->out_bufs.assign(1, Buffer{});
    run->filter = pw_filter_new(
        im.core, run->node_name.c_str(),
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter", PW_KEY_MEDIA_ROLE, "DSP",
                          PW_KEY_NODE_NAME, run->node_name.c_str(), PW_KEY_NODE_DESCRIPTION, "korvel",
                          PW_KEY_NODE_ALWAYS_PROCESS, "true", PW_KEY_OBJECT_LINGER, "false", nullptr));
    if (!run->filter) return status::unspecified;
    pw_filter_add_listener(run->filter, &run->filter_listener, &kFilterEvents, run.get());
    auto add_port = [&](pw_direction direction, const std::string& name) {
        return pw_filter_add_port(run->filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                  pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                    name.c_str(), nullptr),
                                  nullptr, 0);
    };
    for (std::size_t k = 0; k < a.taps.size(); ++k)
        for (int c = 0; c < 2; ++c)
            run->in_ports.push_back(add_port(PW_DIRECTION_INPUT, "in_" + std::to_string(k) + "_" + std::to_string(c)));
    for (std::uint32_t c = 0; c < a.out_channels; ++c)
        run->out_ports.push_back(add_port(PW_DIRECTION_OUTPUT, "out_" + std::to_string(c)));
    const bool ports_made = std::none_of(run->in_ports.begin(), run->in_ports.end(), [](void* q) { return !q; }) &&
                            std::none_of(run->out_ports.begin(), run->out_ports.end(), [](void* q) { return !q; });
    if (!ports_made || pw_filter_connect(run->filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0) {
        pw_filter_destroy(run->filter);
        return status::unspecified;
    }
    p->run = std::move(run);
    im.relink(a, *p->run);
    im.route_streams();
    return status::ok;
}

Status PipeWireServer::stop(ObjectId device, IoProcId id) {
    Impl& im = *impl_;
    pw_thread_loop_lock(im.loop);
    Impl::Proc* found = nullptr;
    const Status st = im.find_proc(device, id, found);
    if (found) im.stop_run(*found);
    pw_thread_loop_unlock(im.loop);
    return st;
}

std::uint64_t PipeWireServer::host_time() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

double PipeWireServer::host_ticks_per_second() const { return 1e9; }

Clock& PipeWireServer::clock() { return impl_->real_clock; }

}  // namespace korvel::audio
