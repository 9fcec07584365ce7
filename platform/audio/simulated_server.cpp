#include "platform/audio/simulated_server.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <numbers>
#include <set>
#include <stdexcept>

namespace korvel::audio {

// --- sources ----------------------------------------------------------------------

Source Source::sine(double freq_hz, double level_dbfs) {
    Source s;
    s.kind = Kind::sine;
    s.freq_hz = freq_hz;
    s.level_dbfs = level_dbfs;
    return s;
}

Source Source::noise(double level_dbfs, std::uint32_t seed) {
    Source s;
    s.kind = Kind::noise;
    s.level_dbfs = level_dbfs;
    s.seed = seed == 0 ? 1 : seed;
    return s;
}

Source Source::file(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot read the sound file " + path + ": " + sf_strerror(nullptr));
    std::vector<float> raw(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_count_t got = sf_readf_float(file, raw.data(), info.frames);
    sf_close(file);
    if (info.channels < 1 || got <= 0) throw std::runtime_error("the sound file " + path + " holds no sound");
    auto stereo = std::make_shared<std::vector<float>>(static_cast<std::size_t>(got) * 2);
    for (sf_count_t i = 0; i < got; ++i) {
        const float* frame = raw.data() + i * info.channels;
        (*stereo)[2 * i] = frame[0];
        (*stereo)[2 * i + 1] = info.channels > 1 ? frame[1] : frame[0];
    }
    Source s;
    s.kind = Kind::file;
    s.samples = std::move(stereo);
    s.file_rate_hz = info.samplerate;
    return s;
}

namespace {

constexpr double host_ticks_per_ns = 0.024;  // a 24 MHz host clock
constexpr std::size_t speaker_keep_seconds = 60;

struct WavWriter {
    SNDFILE* file = nullptr;
    ~WavWriter() {
        if (file) sf_close(file);
    }
};

}  // namespace

// --- the world --------------------------------------------------------------------

struct SimulatedServer::Impl {
    struct Stream {
        ObjectId device = 0;
        Scope scope = Scope::output;
        std::uint32_t channels = 2;
        std::uint32_t terminal = terminal::unknown;
    };
    struct ProcRec {
        IoProcId id = 0;
        IoProc fn = nullptr;
        void* client = nullptr;
        bool running = false;
        std::vector<std::uint32_t> usage;  // empty: every input stream
        std::vector<float> in_store, out_store;
        std::vector<Buffer> in_bufs, out_bufs;
    };
    struct Dev {
        ObjectId id = 0;
        bool aggregate = false;
        bool removed = false;
        DeviceSpec spec;
        double rate = 0;
        std::vector<ObjectId> in_streams, out_streams;
        bool alive = true;
        bool stalled = false;
        Nanos relock{0};
        Status refusal = status::ok;
        std::optional<double> pending_rate;
        Instant pending_at{};
        // clocking, physical devices only
        Instant origin{};
        std::uint64_t origin_frames = 0;
        std::uint64_t frames_done = 0;
        double sample_offset = 0;  // glitches added to the sample time
        bool taps_first = false;   // aggregates: tap streams before the device's inputs
        // speaker
        std::deque<float> played;
        std::unique_ptr<WavWriter> record;
        std::unique_ptr<WavWriter> heard;  // what a listener hears: volume and mute applied
        std::list<ProcRec> procs;
        // aggregates
        AggregateDescription desc;
        std::vector<ObjectId> taps;
        std::string main_uid;
        // real-time IO thread
        std::thread io_thread;
        std::shared_ptr<std::atomic<bool>> io_stop = std::make_shared<std::atomic<bool>>(false);

        Instant next_cycle() const {
            return origin + Nanos(static_cast<std::int64_t>(
                                static_cast<double>(frames_done - origin_frames) * 1e9 / rate));
        }
    };
    struct Proc {
        ObjectId id = 0;
        ProcessSpec spec;
        double phase = 0;
        std::uint32_t rng = 1;
        double file_pos = 0;
        std::vector<float> buf;
    };
    struct Tap {
        TapDescriptionRef desc;
        std::string uid;
    };
    struct Reg {
        std::uint64_t id;
        ObjectId object;
        Address address;
        Listener fn;
        void* client;
    };
    struct Note {
        std::uint64_t reg;
        ObjectId object;
        Address address;
        Listener fn;
        void* client;
    };

    SimulatedServer& self;
    std::shared_ptr<Clock> clock;
    bool manual;
    bool keep_played = true;  // guarded by mu

    std::mutex cycle_mu;  // held through an IO cycle; taken before `mu`
    mutable std::mutex mu;
    // guarded by mu:
    std::map<ObjectId, std::unique_ptr<Dev>> devs;
    std::map<ObjectId, Proc> procs;
    std::map<ObjectId, Tap> taps;
    std::map<ObjectId, Stream> streams;
    std::set<ObjectId> gone_devices;  // ids of devices that went: they answer bad_device
    std::list<Reg> regs;
    std::deque<Note> notes;
    std::vector<Fault> faults;
    std::string default_uid;
    ObjectId next_id = 2;
    std::uint64_t next_reg = 1;
    IoProcId next_proc = 1;
    bool late_delivery = false;
    double tap_rate = 0;
    // The machine's processes and bundles.
    std::map<std::int32_t, std::pair<std::string, std::int32_t>> executables;  // pid: path, responsible
    std::map<std::string, BundleRecord> bundles;
    bool knows_responsibility = true;
    bool taps_first = false;

    std::atomic<std::size_t> pending{0};     // notes queued, mirrored for the wait
    std::atomic<bool> timers_changed{false};
    std::atomic<bool> stopping{false};
    std::thread notifier;

    Impl(SimulatedServer& s, std::shared_ptr<Clock> c, bool m) : self(s), clock(std::move(c)), manual(m) {}

    // ---- helpers, mu held ----
    Dev* dev(ObjectId id) {
        auto it = devs.find(id);
        return it == devs.end() || it->second->removed ? nullptr : it->second.get();
    }
    Dev* dev_by_uid(const std::string& uid) {
        for (auto& [id, d] : devs)
            if (!d->removed && d->spec.uid == uid) return d.get();
        return nullptr;
    }
    Dev* require(const std::string& uid) {
        Dev* d = dev_by_uid(uid);
        if (!d) throw std::invalid_argument("no audio device " + uid);
        return d;
    }
    // The device becomes the default output; the processes that follow the default are
    // told their devices changed.
    void make_default(const Dev& d) {
        if (default_uid == d.spec.uid) return;
        default_uid = d.spec.uid;
        notify(system_object, {Selector::default_output});
        for (auto& [id, p] : procs)
            if (p.spec.playing && p.spec.device_uid.empty()) notify(id, {Selector::process_devices});
    }
    Proc* proc_by_pid(std::int32_t pid) {
        for (auto& [id, p] : procs)
            if (p.spec.pid == pid) return &p;
        return nullptr;
    }
    Proc& require_pid(std::int32_t pid) {
        Proc* p = proc_by_pid(pid);
        if (!p) throw std::invalid_argument("no process " + std::to_string(pid));
        return *p;
    }
    ObjectId default_id() {
        Dev* d = dev_by_uid(default_uid);
        return d ? d->id : no_object;
    }

    void notify(ObjectId object, Address address) {
        for (auto& r : regs)
            if (r.object == object && r.address == address) {
                notes.push_back({r.id, object, address, r.fn, r.client});
                pending.fetch_add(1);
            }
    }
    void notify_volume(ObjectId id, std::uint32_t element) {
        notify(id, {Selector::volume_db, Scope::output, element});
        notify(id, {Selector::volume_scalar, Scope::output, element});
        notify(id, {Selector::virtual_main_volume, Scope::output, main_element});
    }
    void notify_process(const Proc& p) {
        notify(p.id, {Selector::process_is_running});
        notify(p.id, {Selector::process_running_output});
        notify(p.id, {Selector::process_devices});
    }

    std::optional<Status> fault(Call call, ObjectId object, std::optional<Selector> selector, bool* wrong_size = nullptr) {
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->call != call) continue;
            if (it->object && *it->object != object) continue;
            if (it->selector && (!selector || *it->selector != *selector)) continue;
            Fault f = *it;
            if (!f.always) faults.erase(it);
            if (f.wrong_size && wrong_size) {
                *wrong_size = true;
                return status::ok;
            }
            return f.status;
        }
        return std::nullopt;
    }

    ObjectId add_stream(ObjectId device, Scope scope, std::uint32_t channels, std::uint32_t term) {
        ObjectId id = next_id++;
        streams[id] = Stream{device, scope, channels, term};
        return id;
    }

    void build_streams(Dev& d) {
        d.in_streams.clear();
        d.out_streams.clear();
        if (d.aggregate) {
            Dev* main = dev_by_uid(d.main_uid);
            auto add_taps = [&] {
                for (std::size_t i = 0; i < d.taps.size(); ++i)
                    d.in_streams.push_back(add_stream(d.id, Scope::input, 2, terminal::unknown));
            };
            if (d.taps_first) add_taps();
            if (main) {
                for (ObjectId s : main->in_streams)
                    d.in_streams.push_back(add_stream(d.id, Scope::input, streams[s].channels, streams[s].terminal));
            }
            if (!d.taps_first) add_taps();
            if (main)
                for (ObjectId s : main->out_streams)
                    d.out_streams.push_back(add_stream(d.id, Scope::output, streams[s].channels, streams[s].terminal));
            return;
        }
        if (d.spec.input_channels > 0)
            d.in_streams.push_back(add_stream(d.id, Scope::input, d.spec.input_channels, d.spec.input_terminal));
        d.out_streams.push_back(add_stream(d.id, Scope::output, d.spec.output_channels, d.spec.output_terminal));
    }

    void drop_streams(const Dev& d) {
        for (ObjectId s : d.in_streams) streams.erase(s);
        for (ObjectId s : d.out_streams) streams.erase(s);
    }

    bool plays_on(const Proc& p, const Dev& d) const {
        if (!p.spec.playing) return false;
        return p.spec.device_uid.empty() ? d.spec.uid == default_uid : p.spec.device_uid == d.spec.uid;
    }

    static bool captures(const TapDescription& t, ObjectId process) {
        bool listed = std::find(t.processes.begin(), t.processes.end(), process) != t.processes.end();
        return t.global_excluding ? !listed : listed;
    }

    bool tap_active(ObjectId tap) {
        for (auto& [id, d] : devs) {
            if (d->removed || !d->aggregate) continue;
            if (std::find(d->taps.begin(), d->taps.end(), tap) == d->taps.end()) continue;
            for (auto& r : d->procs)
                if (r.running) return true;
        }
        return false;
    }

    double range_scalar(const VolumeControl& c, double db) const {
        if (c.max_db <= c.min_db) return 1.0;
        return std::clamp((db - c.min_db) / (c.max_db - c.min_db), 0.0, 1.0);
    }

    void apply_rate(Dev& d, double rate, Instant now) {
        // The device keeps its sample count; its cycles follow the new rate from now.
        d.origin = std::max(now, d.next_cycle());
        d.origin_frames = d.frames_done;
        d.rate = rate;
        notify(d.id, {Selector::nominal_rate});
        for (auto& [id, a] : devs)
            if (!a->removed && a->aggregate && a->main_uid == d.spec.uid) {
                a->rate = rate;
                notify(a->id, {Selector::nominal_rate});
            }
    }

    // ---- properties, mu held ----
    Status read(ObjectId object, const Address& a, Value& out, const Value* q, bool probe);
    Status write(ObjectId object, const Address& a, const Value& v);
    Status settable(ObjectId object, const Address& a, bool& s);

    // ---- driving ----
    void cycle(Dev& d);
    void apply_timers(Instant now);
    Instant next_timer();
    void deliver_loop(Clock::Enlisted enlisted);
    void start_io_thread(Dev& d);
    void stop_io_thread(Dev& d);
};

Status SimulatedServer::Impl::read(ObjectId object, const Address& a, Value& out, const Value* q, bool probe) {
    const auto sel = a.selector;
    if (object == system_object) {
        switch (sel) {
        case Selector::default_output: out = std::uint32_t{default_id()}; return status::ok;
        case Selector::device_list: {
            std::vector<ObjectId> ids;
            for (auto& [id, d] : devs)
                if (!d->removed) ids.push_back(id);
            out = ids;
            return status::ok;
        }
        case Selector::process_object_list: {
            std::vector<ObjectId> ids;
            for (auto& [id, p] : procs) ids.push_back(id);
            out = ids;
            return status::ok;
        }
        case Selector::service_restarted: out = std::uint32_t{0}; return status::ok;
        case Selector::translate_pid_to_process: {
            if (probe) return status::ok;
            if (!q || !std::holds_alternative<std::int32_t>(*q)) return status::param;
            Proc* p = proc_by_pid(std::get<std::int32_t>(*q));
            out = std::uint32_t{p ? p->id : no_object};
            return status::ok;
        }
        case Selector::translate_uid_to_device: {
            if (probe) return status::ok;
            if (!q || !std::holds_alternative<std::string>(*q)) return status::param;
            Dev* d = dev_by_uid(std::get<std::string>(*q));
            out = std::uint32_t{d ? d->id : no_object};
            return status::ok;
        }
        case Selector::name: out = std::string("audio server"); return status::ok;
        default: return status::unknown_property;
        }
    }
    if (Dev* d = dev(object)) {
        auto control = [&]() -> const std::optional<VolumeControl>* {
            if (a.scope != Scope::output || a.element > 2) return nullptr;
            return &d->spec.volume[a.element];
        };
        switch (sel) {
        case Selector::name: out = d->spec.name; return status::ok;
        case Selector::device_uid: out = d->spec.uid; return status::ok;
        case Selector::transport_type: out = static_cast<std::uint32_t>(d->spec.transport); return status::ok;
        case Selector::nominal_rate: out = d->rate; return status::ok;
        case Selector::available_rates:
            out = d->spec.rates.empty() ? std::vector<Range>{{d->rate, d->rate}} : d->spec.rates;
            return status::ok;
        case Selector::is_alive: out = std::uint32_t{d->alive ? 1u : 0u}; return status::ok;
        case Selector::streams:
        case Selector::stream_configuration: {
            std::vector<ObjectId> ids;
            if (a.scope != Scope::output) ids.insert(ids.end(), d->in_streams.begin(), d->in_streams.end());
            if (a.scope != Scope::input) ids.insert(ids.end(), d->out_streams.begin(), d->out_streams.end());
            if (sel == Selector::streams) {
                out = ids;
            } else {
                BufferLayout layout;
                for (ObjectId s : ids) layout.channels.push_back(streams[s].channels);
                out = layout;
            }
            return status::ok;
        }
        case Selector::hog_mode: out = d->spec.hog_pid; return status::ok;
        case Selector::io_proc_stream_usage:
            if (a.scope != Scope::input) return status::unknown_property;
            if (probe) return status::ok;
            return status::illegal_operation;
        case Selector::processor_overload: out = std::uint32_t{0}; return status::ok;
        case Selector::volume_db:
        case Selector::volume_scalar:
        case Selector::volume_range_db: {
            auto c = control();
            if (!c || !*c) return status::unknown_property;
            const VolumeControl& v = **c;
            if (sel == Selector::volume_db) out = static_cast<float>(v.db);
            else if (sel == Selector::volume_scalar) out = static_cast<float>(range_scalar(v, v.db));
            else out = Range{v.min_db, v.max_db};
            return status::ok;
        }
        case Selector::db_to_scalar: {
            auto c = control();
            if (!c || !*c) return status::unknown_property;
            if (probe) return status::ok;
            if (!q || !std::holds_alternative<float>(*q)) return status::param;
            out = static_cast<float>(range_scalar(**c, std::get<float>(*q)));
            return status::ok;
        }
        case Selector::mute: {
            if (a.scope != Scope::output || a.element > 2 || !d->spec.mute[a.element]) return status::unknown_property;
            out = std::uint32_t{d->spec.mute[a.element]->on ? 1u : 0u};
            return status::ok;
        }
        case Selector::virtual_main_volume: {
            if (!d->spec.virtual_main_volume || a.scope != Scope::output || a.element != main_element)
                return status::unknown_property;
            const auto& v = d->spec.volume;
            const VolumeControl* c = v[1] ? &*v[1] : v[2] ? &*v[2] : v[0] ? &*v[0] : nullptr;
            out = static_cast<float>(c ? range_scalar(*c, c->db) : 1.0);
            return status::ok;
        }
        default: return status::unknown_property;
        }
    }
    if (auto it = streams.find(object); it != streams.end()) {
        if (sel == Selector::terminal_type) {
            out = it->second.terminal;
            return status::ok;
        }
        if (sel == Selector::physical_format && it->second.scope == Scope::output) {
            const Dev* d = dev(it->second.device);
            if (!d || d->spec.output_bits == 0) return status::unknown_property;
            out = StreamFormat{d->rate, it->second.channels, d->spec.output_bits, false};
            return status::ok;
        }
        return status::unknown_property;
    }
    if (auto it = procs.find(object); it != procs.end()) {
        const Proc& p = it->second;
        switch (sel) {
        case Selector::process_pid: out = p.spec.pid; return status::ok;
        case Selector::process_bundle_id: out = p.spec.bundle_id; return status::ok;
        case Selector::process_is_running:
            out = std::uint32_t{p.spec.playing || p.spec.running_input ? 1u : 0u};
            return status::ok;
        case Selector::process_running_input: out = std::uint32_t{p.spec.running_input ? 1u : 0u}; return status::ok;
        case Selector::process_running_output: out = std::uint32_t{p.spec.playing ? 1u : 0u}; return status::ok;
        case Selector::process_devices: {
            std::vector<ObjectId> ids;
            for (auto& [id, d] : devs)
                if (!d->removed && !d->aggregate && plays_on(p, *d)) ids.push_back(id);
            out = ids;
            return status::ok;
        }
        default: return status::unknown_property;
        }
    }
    if (gone_devices.count(object)) return status::bad_device;
    if (auto it = taps.find(object); it != taps.end()) {
        switch (sel) {
        case Selector::tap_description: out = it->second.desc; return status::ok;
        case Selector::tap_uid: out = it->second.uid; return status::ok;
        case Selector::name: out = it->second.desc->name; return status::ok;
        case Selector::tap_format: {
            double rate = 0;
            for (auto& [id, d] : devs)
                if (!d->removed && d->aggregate && std::count(d->taps.begin(), d->taps.end(), object)) rate = d->rate;
            if (rate == 0) {
                Dev* def = dev_by_uid(default_uid);
                rate = def ? def->rate : 48000;
            }
            if (tap_rate > 0) rate = tap_rate;
            out = StreamFormat{rate, 2};
            return status::ok;
        }
        default: return status::unknown_property;
        }
    }
    return status::bad_object;
}

Status SimulatedServer::Impl::settable(ObjectId object, const Address& a, bool& s) {
    Value ignored;
    Status st = read(object, a, ignored, nullptr, true);
    if (st != status::ok) return st;
    s = false;
    Dev* d = dev(object);
    switch (a.selector) {
    case Selector::nominal_rate: s = d && !d->aggregate && d->spec.rate_settable; break;
    case Selector::volume_db:
    case Selector::volume_scalar: s = d && d->spec.volume[a.element]->settable; break;
    case Selector::mute: s = d && d->spec.mute[a.element]->settable; break;
    case Selector::virtual_main_volume: s = d && d->spec.virtual_main_settable; break;
    case Selector::tap_description: s = true; break;
    case Selector::io_proc_stream_usage: s = true; break;
    case Selector::default_output: s = object == system_object; break;
    default: break;
    }
    return status::ok;
}

Status SimulatedServer::Impl::write(ObjectId object, const Address& a, const Value& v) {
    bool can = false;
    if (Status st = settable(object, a, can); st != status::ok) return st;
    if (!can) return status::illegal_operation;
    if (auto it = taps.find(object); it != taps.end()) {
        if (!std::holds_alternative<TapDescriptionRef>(v) || !std::get<TapDescriptionRef>(v)) return status::param;
        it->second.desc = std::get<TapDescriptionRef>(v);
        notify(object, {Selector::tap_description});
        return status::ok;
    }
    if (a.selector == Selector::default_output) {
        if (!std::holds_alternative<std::uint32_t>(v)) return status::param;
        const Dev* to = dev(std::get<std::uint32_t>(v));
        if (!to || to->aggregate) return status::bad_device;
        make_default(*to);
        return status::ok;
    }
    Dev* d = dev(object);
    switch (a.selector) {
    case Selector::nominal_rate: {
        if (!std::holds_alternative<double>(v)) return status::param;
        double rate = std::get<double>(v);
        if (d->refusal != status::ok) return d->refusal;
        auto ranges = d->spec.rates.empty() ? std::vector<Range>{{d->rate, d->rate}} : d->spec.rates;
        bool offered = std::any_of(ranges.begin(), ranges.end(),
                                   [&](const Range& r) { return rate >= r.min && rate <= std::max(r.min, r.max); });
        if (!offered) return status::unsupported_format;
        if (d->relock.count() == 0) {
            if (rate != d->rate) apply_rate(*d, rate, clock->now());
        } else {
            d->pending_rate = rate;
            d->pending_at = clock->now() + d->relock;
            timers_changed = true;
        }
        return status::ok;
    }
    case Selector::volume_db:
    case Selector::volume_scalar: {
        if (!std::holds_alternative<float>(v)) return status::param;
        VolumeControl& c = *d->spec.volume[a.element];
        double x = std::get<float>(v);
        double db = a.selector == Selector::volume_db ? x : c.min_db + std::clamp(x, 0.0, 1.0) * (c.max_db - c.min_db);
        c.db = std::clamp(db, c.min_db, c.max_db);
        notify_volume(d->id, a.element);
        return status::ok;
    }
    case Selector::mute: {
        if (!std::holds_alternative<std::uint32_t>(v)) return status::param;
        d->spec.mute[a.element]->on = std::get<std::uint32_t>(v) != 0;
        notify(d->id, a);
        return status::ok;
    }
    case Selector::virtual_main_volume: {
        if (!std::holds_alternative<float>(v)) return status::param;
        double s = std::clamp(static_cast<double>(std::get<float>(v)), 0.0, 1.0);
        for (std::uint32_t e = 0; e < 3; ++e)
            if (auto& c = d->spec.volume[e]) {
                c->db = c->min_db + s * (c->max_db - c->min_db);
                notify_volume(d->id, e);
            }
        return status::ok;
    }
    case Selector::io_proc_stream_usage: {
        if (!std::holds_alternative<StreamUsage>(v)) return status::param;
        const auto& usage = std::get<StreamUsage>(v);
        if (usage.enabled.size() != d->in_streams.size()) return status::param;
        for (auto& r : d->procs)
            if (r.id == usage.proc) {
                r.usage = usage.enabled;
                return status::ok;
            }
        return status::bad_object;
    }
    default: return status::illegal_operation;
    }
}

// ---- one IO cycle of a physical device ----

void SimulatedServer::Impl::cycle(Dev& d) {
    std::lock_guard cycle_lock(cycle_mu);
    struct Job {
        Dev* owner;
        ProcRec* rec;
    };
    std::vector<Job> jobs;
    std::vector<float> mix;
    std::uint32_t n = 0, channels = 0;
    TimeStamp stamp;
    {
        std::lock_guard lock(mu);
        if (d.removed) return;
        n = d.spec.buffer_frames;
        Instant at = d.next_cycle();
        stamp.host_time = static_cast<std::uint64_t>(static_cast<double>(at.time_since_epoch().count()) * host_ticks_per_ns);
        stamp.sample_time = static_cast<double>(d.frames_done) + d.sample_offset;
        stamp.rate_scalar = 1.0;
        stamp.flags = TimeStamp::sample_time_valid | TimeStamp::host_time_valid | TimeStamp::rate_scalar_valid;
        if (!d.alive || d.stalled) {
            d.frames_done += n;
            return;
        }
        channels = d.spec.output_channels;
        mix.assign(static_cast<std::size_t>(n) * channels, 0.0f);

        // What each playing process renders this cycle.
        std::vector<Proc*> playing;
        for (auto& [id, p] : procs) {
            if (!plays_on(p, d)) continue;
            p.buf.assign(static_cast<std::size_t>(n) * 2, 0.0f);
            const Source& s = p.spec.source;
            double amp = std::pow(10.0, s.level_dbfs / 20.0);
            for (std::uint32_t i = 0; i < n; ++i) {
                float l = 0, r = 0;
                switch (s.kind) {
                case Source::Kind::silence: break;
                case Source::Kind::sine:
                    l = r = static_cast<float>(amp * std::sin(p.phase));
                    p.phase += 2 * std::numbers::pi * s.freq_hz / d.rate;
                    if (p.phase > 2 * std::numbers::pi) p.phase -= 2 * std::numbers::pi;
                    break;
                case Source::Kind::noise:
                    p.rng = p.rng * 1664525u + 1013904223u;
                    l = static_cast<float>(amp * (static_cast<double>(p.rng >> 8) / 8388608.0 - 1.0));
                    p.rng = p.rng * 1664525u + 1013904223u;
                    r = static_cast<float>(amp * (static_cast<double>(p.rng >> 8) / 8388608.0 - 1.0));
                    break;
                case Source::Kind::file: {
                    const auto& v = *s.samples;
                    std::size_t frames = v.size() / 2;
                    auto i0 = static_cast<std::size_t>(p.file_pos);
                    double frac = p.file_pos - static_cast<double>(i0);
                    std::size_t i1 = (i0 + 1) % frames;
                    l = static_cast<float>(v[2 * i0] * (1 - frac) + v[2 * i1] * frac);
                    r = static_cast<float>(v[2 * i0 + 1] * (1 - frac) + v[2 * i1 + 1] * frac);
                    p.file_pos += s.file_rate_hz / d.rate;
                    while (p.file_pos >= static_cast<double>(frames)) p.file_pos -= static_cast<double>(frames);
                    break;
                }
                }
                p.buf[2 * i] = l;
                p.buf[2 * i + 1] = r;
            }
            playing.push_back(&p);
        }

        // Processes a tap silences do not reach the speaker.
        for (Proc* p : playing) {
            bool muted = false;
            for (auto& [tid, t] : taps) {
                if (!captures(*t.desc, p->id)) continue;
                if (t.desc->mute == TapMute::muted || (t.desc->mute == TapMute::muted_when_tapped && tap_active(tid)))
                    muted = true;
            }
            if (muted) continue;
            for (std::uint32_t i = 0; i < n; ++i)
                for (std::uint32_t c = 0; c < channels; ++c) mix[i * channels + c] += p->buf[2 * i + (c % 2)];
        }

        // The IO procedures of this device and of the aggregates it clocks.
        auto prepare = [&](Dev& owner, ProcRec& r) {
            std::vector<std::pair<std::uint32_t, const std::vector<float>*>> inputs;
            std::vector<std::vector<float>> tap_mixes;
            std::size_t tap_count = owner.aggregate ? owner.taps.size() : 0;
            std::size_t first_tap = owner.taps_first ? 0 : owner.in_streams.size() - tap_count;
            tap_mixes.reserve(owner.taps.size());
            for (ObjectId t : owner.taps) {
                auto& m = tap_mixes.emplace_back(static_cast<std::size_t>(n) * 2, 0.0f);
                auto it = taps.find(t);
                if (it == taps.end()) continue;
                for (Proc* p : playing)
                    if (captures(*it->second.desc, p->id))
                        for (std::size_t k = 0; k < m.size(); ++k) m[k] += p->buf[k];
            }
            std::size_t in_samples = 0;
            for (ObjectId s : owner.in_streams) in_samples += static_cast<std::size_t>(n) * streams[s].channels;
            r.in_store.assign(in_samples, 0.0f);
            r.in_bufs.assign(owner.in_streams.size(), Buffer{});
            std::size_t offset = 0;
            for (std::size_t i = 0; i < owner.in_streams.size(); ++i) {
                std::uint32_t ch = streams[owner.in_streams[i]].channels;
                bool on = r.usage.empty() || (i < r.usage.size() && r.usage[i] != 0);
                if (on) {
                    float* data = r.in_store.data() + offset;
                    if (i >= first_tap && i < first_tap + tap_count) {
                        const auto& m = tap_mixes[i - first_tap];
                        std::copy(m.begin(), m.end(), data);
                    }
                    r.in_bufs[i] = Buffer{ch, static_cast<std::uint32_t>(n * ch * sizeof(float)), data};
                } else {
                    r.in_bufs[i] = Buffer{ch, 0, nullptr};
                }
                offset += static_cast<std::size_t>(n) * ch;
            }
            r.out_store.assign(static_cast<std::size_t>(n) * channels, 0.0f);
            r.out_bufs.assign(1, Buffer{channels, static_cast<std::uint32_t>(n * channels * sizeof(float)),
                                        r.out_store.data()});
            jobs.push_back({&owner, &r});
        };
        for (auto& r : d.procs)
            if (r.running) prepare(d, r);
        for (auto& [id, a] : devs) {
            if (a->removed || !a->aggregate || a->main_uid != d.spec.uid) continue;
            for (auto& r : a->procs)
                if (r.running) prepare(*a, r);
        }
    }

    // Call the procedures outside `mu`: they may call the server's lock-free parts.
    // `cycle_mu` keeps every record alive until they return.
    for (Job& job : jobs) {
        BufferList in{static_cast<std::uint32_t>(job.rec->in_bufs.size()), job.rec->in_bufs.data()};
        BufferList out{static_cast<std::uint32_t>(job.rec->out_bufs.size()), job.rec->out_bufs.data()};
        job.rec->fn(job.owner->id, stamp, in, stamp, out, stamp, job.rec->client);
        for (std::size_t k = 0; k < mix.size(); ++k) mix[k] += job.rec->out_store[k];
    }

    std::lock_guard lock(mu);
    d.frames_done += n;
    if (!keep_played && !d.record && !d.heard) return;
    // The speaker keeps stereo: a device with other channel counts keeps its first two.
    std::vector<float> frames(static_cast<std::size_t>(n) * 2);
    for (std::uint32_t i = 0; i < n; ++i) {
        frames[2 * i] = mix[static_cast<std::size_t>(i) * channels];
        frames[2 * i + 1] = channels > 1 ? mix[static_cast<std::size_t>(i) * channels + 1] : frames[2 * i];
    }
    if (keep_played) {
        d.played.insert(d.played.end(), frames.begin(), frames.end());
        std::size_t keep = static_cast<std::size_t>(d.rate) * speaker_keep_seconds * 2;
        if (d.played.size() > keep) d.played.erase(d.played.begin(), d.played.end() - static_cast<std::ptrdiff_t>(keep));
    }
    if (d.record) sf_writef_float(d.record->file, frames.data(), n);
    if (d.heard) {
        // Each side through the main control and its own channel's; a mute on either
        // silences it.
        auto gain = [&](std::uint32_t element) {
            double db = 0;
            bool muted = false;
            for (std::uint32_t e : {0u, element}) {
                if (d.spec.volume[e]) db += d.spec.volume[e]->db;
                if (d.spec.mute[e] && d.spec.mute[e]->on) muted = true;
            }
            return muted ? 0.0f : static_cast<float>(std::pow(10.0, db / 20.0));
        };
        const float left = gain(1), right = gain(2);
        for (std::uint32_t i = 0; i < n; ++i) {
            frames[2 * i] *= left;
            frames[2 * i + 1] *= right;
        }
        sf_writef_float(d.heard->file, frames.data(), n);
    }
}

void SimulatedServer::Impl::apply_timers(Instant now) {
    for (auto& [id, d] : devs) {
        if (d->removed || !d->pending_rate || d->pending_at > now) continue;
        double rate = *d->pending_rate;
        d->pending_rate.reset();
        if (rate != d->rate) apply_rate(*d, rate, d->pending_at);
    }
}

Instant SimulatedServer::Impl::next_timer() {
    Instant next = Instant::max();
    for (auto& [id, d] : devs)
        if (!d->removed && d->pending_rate) next = std::min(next, d->pending_at);
    return next;
}

void SimulatedServer::Impl::deliver_loop(Clock::Enlisted enlisted) {
    enlisted.arrive();
    for (;;) {
        Instant deadline;
        {
            std::lock_guard lock(mu);
            if (!manual) apply_timers(clock->now());
            deadline = manual ? Instant::max() : next_timer();
        }
        timers_changed = false;
        clock->wait_until(deadline, [this] { return pending.load() > 0 || stopping.load() || timers_changed.load(); });
        if (stopping) return;
        for (;;) {
            Note note;
            {
                std::lock_guard lock(mu);
                if (!manual) apply_timers(clock->now());
                if (notes.empty()) break;
                note = notes.front();
                notes.pop_front();
                pending.fetch_sub(1);
                bool live = std::any_of(regs.begin(), regs.end(), [&](const Reg& r) { return r.id == note.reg; });
                if (!live && !late_delivery) continue;
            }
            note.fn(note.object, 1, &note.address, note.client);
        }
    }
}

void SimulatedServer::Impl::start_io_thread(Dev& d) {
    if (manual) return;
    auto stop = d.io_stop;
    Dev* dp = &d;
    d.io_thread = std::thread([this, dp, stop] {
        for (;;) {
            Instant next;
            {
                std::lock_guard lock(mu);
                next = dp->next_cycle();
            }
            clock->wait_until(next, [stop] { return stop->load(); });
            if (stop->load()) return;
            cycle(*dp);
        }
    });
}

void SimulatedServer::Impl::stop_io_thread(Dev& d) {
    d.io_stop->store(true);
    clock->wake();
    if (d.io_thread.joinable()) d.io_thread.join();
}

// --- SimulatedServer --------------------------------------------------------------

SimulatedServer::SimulatedServer(Mode mode)
    : clock_(mode == Mode::manual ? std::shared_ptr<Clock>(std::make_shared<ManualClock>())
                                  : std::shared_ptr<Clock>(std::make_shared<RealClock>())),
      mode_(mode) {
    impl_ = std::make_unique<Impl>(*this, clock_, mode == Mode::manual);
    if (mode == Mode::manual) {
        // The thread that made the world drives it: an operation that sleeps on the
        // clock from that thread moves the world on to its deadline.
        manual_clock().set_driver(std::this_thread::get_id(), [this](Instant deadline) {
            advance(std::max(Nanos::zero(), std::chrono::duration_cast<Nanos>(deadline - clock_->now())));
        });
    }
    ProcessSpec own;
    own.pid = kOwnPid;
    own.bundle_id = "";
    add_process(own);
    impl_->notifier = std::thread(&Impl::deliver_loop, impl_.get(), clock_->enlist());
}

SimulatedServer::~SimulatedServer() {
    impl_->stopping = true;
    clock_->wake();
    impl_->notifier.join();
    for (auto& [id, d] : impl_->devs) impl_->stop_io_thread(*d);
}

bool SimulatedServer::has(ObjectId object, const Address& address) {
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::has, object, address.selector)) return false;
    Value ignored;
    return impl_->read(object, address, ignored, nullptr, true) == status::ok;
}

Status SimulatedServer::is_settable(ObjectId object, const Address& address, bool& settable) {
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::is_settable, object, address.selector)) return *f;
    return impl_->settable(object, address, settable);
}

Status SimulatedServer::get_size(ObjectId object, const Address& address, std::size_t& bytes, const Value* qualifier) {
    std::lock_guard lock(impl_->mu);
    bool wrong = false;
    if (auto f = impl_->fault(Call::get_size, object, address.selector, &wrong)) {
        if (wrong) {
            bytes = 0;
            return status::ok;
        }
        return *f;
    }
    Value v;
    Status st = impl_->read(object, address, v, qualifier, false);
    if (st == status::ok) bytes = byte_size(v);
    return st;
}

Status SimulatedServer::get(ObjectId object, const Address& address, Value& value, const Value* qualifier) {
    std::lock_guard lock(impl_->mu);
    bool wrong = false;
    if (auto f = impl_->fault(Call::get, object, address.selector, &wrong)) {
        if (wrong) {
            value = std::monostate{};
            return status::ok;
        }
        return *f;
    }
    Value v;
    Status st = impl_->read(object, address, v, qualifier, false);
    if (st == status::ok) value = std::move(v);
    return st;
}

Status SimulatedServer::set(ObjectId object, const Address& address, const Value& value) {
    Status st;
    {
        std::lock_guard lock(impl_->mu);
        if (auto f = impl_->fault(Call::set, object, address.selector)) return *f;
        st = impl_->write(object, address, value);
    }
    clock_->wake();
    return st;
}

Status SimulatedServer::add_listener(ObjectId object, const Address& address, Listener listener, void* client) {
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::add_listener, object, address.selector)) return *f;
    if (!listener) return status::param;
    Value ignored;
    Status st = impl_->read(object, address, ignored, nullptr, true);
    if (st != status::ok) return st;
    impl_->regs.push_back({impl_->next_reg++, object, address, listener, client});
    return status::ok;
}

Status SimulatedServer::remove_listener(ObjectId object, const Address& address, Listener listener, void* client) {
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::remove_listener, object, address.selector)) return *f;
    auto& regs = impl_->regs;
    auto it = std::find_if(regs.begin(), regs.end(), [&](const Impl::Reg& r) {
        return r.object == object && r.address == address && r.fn == listener && r.client == client;
    });
    if (it == regs.end()) return status::unknown_property;
    regs.erase(it);
    return status::ok;
}

Status SimulatedServer::create_process_tap(const TapDescription& description, ObjectId& tap) {
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::create_process_tap, no_object, std::nullopt)) return *f;
    if (description.uuid.empty()) return status::param;
    for (auto& [id, t] : impl_->taps)
        if (t.uid == description.uuid) return status::illegal_operation;
    ObjectId id = impl_->next_id++;
    impl_->taps[id] = Impl::Tap{std::make_shared<const TapDescription>(description), description.uuid};
    tap = id;
    return status::ok;
}

Status SimulatedServer::destroy_process_tap(ObjectId tap) {
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::destroy_process_tap, tap, std::nullopt)) return *f;
    if (!impl_->taps.erase(tap)) return status::bad_object;
    for (auto& [id, d] : impl_->devs)
        std::replace(d->taps.begin(), d->taps.end(), tap, no_object);
    std::erase_if(impl_->regs, [&](const Impl::Reg& r) { return r.object == tap; });
    return status::ok;
}

Status SimulatedServer::create_aggregate_device(const AggregateDescription& description, ObjectId& device) {
    Status st = create_aggregate_locked(description, device);
    clock_->wake();
    return st;
}

Status SimulatedServer::create_aggregate_locked(const AggregateDescription& description, ObjectId& device) {
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::create_aggregate_device, no_object, std::nullopt)) return *f;
    if (description.uid.empty() || impl_->dev_by_uid(description.uid)) return status::illegal_operation;
    Impl::Dev* main = impl_->dev_by_uid(description.main_subdevice);
    if (!main || main->aggregate) return status::bad_device;
    for (const auto& uid : description.subdevices)
        if (!impl_->dev_by_uid(uid)) return status::bad_device;
    auto d = std::make_unique<Impl::Dev>();
    d->id = impl_->next_id++;
    d->aggregate = true;
    d->desc = description;
    d->main_uid = description.main_subdevice;
    d->spec.uid = description.uid;
    d->spec.name = description.name;
    d->spec.transport = Transport::aggregate;
    d->spec.rate_settable = false;
    d->spec.volume = {};
    d->spec.mute = {};
    d->spec.output_channels = main->spec.output_channels;
    d->rate = main->rate;
    d->taps_first = impl_->taps_first;
    for (const auto& sub : description.taps) {
        ObjectId found = no_object;
        for (auto& [id, t] : impl_->taps)
            if (t.uid == sub.uid) found = id;
        if (!found) return status::param;
        d->taps.push_back(found);
    }
    impl_->build_streams(*d);
    device = d->id;
    impl_->devs[d->id] = std::move(d);
    impl_->notify(system_object, {Selector::device_list});
    return status::ok;
}

Status SimulatedServer::destroy_aggregate_device(ObjectId device) {
    std::unique_ptr<Impl::Dev> gone;
    {
        std::lock_guard cycle_lock(impl_->cycle_mu);
        std::lock_guard lock(impl_->mu);
        if (auto f = impl_->fault(Call::destroy_aggregate_device, device, std::nullopt)) return *f;
        Impl::Dev* d = impl_->dev(device);
        if (!d || !d->aggregate) return status::bad_device;
        impl_->drop_streams(*d);
        gone = std::move(impl_->devs[device]);
        impl_->devs.erase(device);
        impl_->gone_devices.insert(device);
        std::erase_if(impl_->regs, [&](const Impl::Reg& r) { return r.object == device; });
        impl_->notify(system_object, {Selector::device_list});
    }
    clock_->wake();
    return status::ok;
}

Status SimulatedServer::create_io_proc(ObjectId device, IoProc proc, void* client, IoProcId& id) {
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::create_io_proc, device, std::nullopt)) return *f;
    Impl::Dev* d = impl_->dev(device);
    if (!d) return status::bad_device;
    if (!proc) return status::param;
    Impl::ProcRec r;
    r.id = impl_->next_proc++;
    r.fn = proc;
    r.client = client;
    d->procs.push_back(std::move(r));
    id = d->procs.back().id;
    return status::ok;
}

Status SimulatedServer::destroy_io_proc(ObjectId device, IoProcId id) {
    std::lock_guard cycle_lock(impl_->cycle_mu);
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::destroy_io_proc, device, std::nullopt)) return *f;
    Impl::Dev* d = impl_->dev(device);
    if (!d) return status::bad_device;
    auto it = std::find_if(d->procs.begin(), d->procs.end(), [&](auto& r) { return r.id == id; });
    if (it == d->procs.end()) return status::param;
    d->procs.erase(it);
    return status::ok;
}

Status SimulatedServer::start(ObjectId device, IoProcId id) {
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::start, device, std::nullopt)) return *f;
    Impl::Dev* d = impl_->dev(device);
    if (!d) return status::bad_device;
    if (!d->alive) return status::bad_device;
    auto it = std::find_if(d->procs.begin(), d->procs.end(), [&](auto& r) { return r.id == id; });
    if (it == d->procs.end()) return status::param;
    it->running = true;
    return status::ok;
}

Status SimulatedServer::stop(ObjectId device, IoProcId id) {
    std::lock_guard cycle_lock(impl_->cycle_mu);  // the cycle under way ends first
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::stop, device, std::nullopt)) return *f;
    Impl::Dev* d = impl_->dev(device);
    if (!d) return status::bad_device;
    auto it = std::find_if(d->procs.begin(), d->procs.end(), [&](auto& r) { return r.id == id; });
    if (it == d->procs.end()) return status::param;
    it->running = false;
    return status::ok;
}

std::uint64_t SimulatedServer::host_time() const {
    return static_cast<std::uint64_t>(static_cast<double>(clock_->now().time_since_epoch().count()) * host_ticks_per_ns);
}

double SimulatedServer::host_ticks_per_second() const { return host_ticks_per_ns * 1e9; }

// --- scripts ------------------------------------------------------------------------

ObjectId SimulatedServer::add_device(const DeviceSpec& spec) {
    ObjectId id;
    {
        std::lock_guard lock(impl_->mu);
        if (spec.uid.empty()) throw std::invalid_argument("an audio device needs a uid");
        if (impl_->dev_by_uid(spec.uid)) throw std::invalid_argument("audio device " + spec.uid + " exists already");
        if (!(spec.rate_hz > 0) || spec.output_channels == 0 || spec.buffer_frames == 0)
            throw std::invalid_argument("audio device " + spec.uid + " needs a rate, channels and a buffer size");
        auto d = std::make_unique<Impl::Dev>();
        d->id = id = impl_->next_id++;
        d->spec = spec;
        d->rate = spec.rate_hz;
        d->origin = clock_->now();
        impl_->build_streams(*d);
        Impl::Dev& ref = *d;
        impl_->devs[id] = std::move(d);
        impl_->notify(system_object, {Selector::device_list});
        if (impl_->default_uid.empty() || !impl_->dev_by_uid(impl_->default_uid)) {
            impl_->default_uid = spec.uid;
            impl_->notify(system_object, {Selector::default_output});
        }
        impl_->start_io_thread(ref);
    }
    clock_->wake();
    return id;
}

void SimulatedServer::unplug(const std::string& uid) {
    std::unique_ptr<Impl::Dev> gone;
    {
        std::lock_guard cycle_lock(impl_->cycle_mu);
        std::lock_guard lock(impl_->mu);
        Impl::Dev* d = impl_->require(uid);
        d->alive = false;
        impl_->notify(d->id, {Selector::is_alive});
        for (auto& [id, a] : impl_->devs)
            if (!a->removed && a->aggregate && a->main_uid == uid) {
                a->alive = false;
                impl_->notify(a->id, {Selector::is_alive});
            }
        d->removed = true;
        impl_->drop_streams(*d);
        gone = std::move(impl_->devs[d->id]);
        impl_->devs.erase(gone->id);
        impl_->gone_devices.insert(gone->id);
        std::erase_if(impl_->regs, [&](const Impl::Reg& r) { return r.object == gone->id; });
        impl_->notify(system_object, {Selector::device_list});
        if (impl_->default_uid == uid) {
            impl_->default_uid.clear();
            for (auto& [id, other] : impl_->devs)
                if (!other->removed && !other->aggregate) {
                    impl_->default_uid = other->spec.uid;
                    break;
                }
            impl_->notify(system_object, {Selector::default_output});
        }
    }
    impl_->stop_io_thread(*gone);
    clock_->wake();
}

void SimulatedServer::set_default_output(const std::string& uid) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Dev* d = impl_->require(uid);
        if (d->aggregate) throw std::invalid_argument("an aggregate cannot be the default output here");
        impl_->make_default(*d);
    }
    clock_->wake();
}

ObjectId SimulatedServer::add_process(const ProcessSpec& spec) {
    ObjectId id;
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->proc_by_pid(spec.pid)) throw std::invalid_argument("process " + std::to_string(spec.pid) + " exists already");
        id = impl_->next_id++;
        Impl::Proc p;
        p.id = id;
        p.spec = spec;
        p.rng = spec.source.seed;
        impl_->procs[id] = std::move(p);
        impl_->notify(system_object, {Selector::process_object_list});
    }
    clock_->wake();
    return id;
}

void SimulatedServer::remove_process(std::int32_t pid) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Proc& p = impl_->require_pid(pid);
        ObjectId id = p.id;
        impl_->procs.erase(id);
        std::erase_if(impl_->regs, [&](const Impl::Reg& r) { return r.object == id; });
        impl_->notify(system_object, {Selector::process_object_list});
    }
    clock_->wake();
}

void SimulatedServer::play(std::int32_t pid, const Source& source) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Proc& p = impl_->require_pid(pid);
        p.spec.source = source;
        p.phase = 0;
        p.file_pos = 0;
        p.rng = source.seed;
        bool was = p.spec.playing;
        p.spec.playing = true;
        if (!was) impl_->notify_process(p);
    }
    clock_->wake();
}

void SimulatedServer::stop_playing(std::int32_t pid) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Proc& p = impl_->require_pid(pid);
        if (!p.spec.playing) return;
        p.spec.playing = false;
        impl_->notify_process(p);
    }
    clock_->wake();
}

void SimulatedServer::set_running_input(std::int32_t pid, bool running) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Proc& p = impl_->require_pid(pid);
        if (p.spec.running_input == running) return;
        p.spec.running_input = running;
        impl_->notify(p.id, {Selector::process_is_running});
        impl_->notify(p.id, {Selector::process_running_input});
    }
    clock_->wake();
}

void SimulatedServer::set_executable(std::int32_t pid, const std::string& path, std::int32_t responsible) {
    std::lock_guard lock(impl_->mu);
    impl_->executables[pid] = {path, responsible};
}

void SimulatedServer::add_bundle(const std::string& path, const BundleRecord& bundle) {
    std::lock_guard lock(impl_->mu);
    impl_->bundles[path] = bundle;
}

void SimulatedServer::set_knows_responsibility(bool knows) {
    std::lock_guard lock(impl_->mu);
    impl_->knows_responsibility = knows;
}

std::optional<std::string> SimulatedServer::process_path(std::int32_t pid) {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->executables.find(pid);
    if (it == impl_->executables.end()) return std::nullopt;
    return it->second.first;
}

bool SimulatedServer::knows_responsibility() {
    std::lock_guard lock(impl_->mu);
    return impl_->knows_responsibility;
}

std::int32_t SimulatedServer::responsible_pid(std::int32_t pid) {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->executables.find(pid);
    return it == impl_->executables.end() || it->second.second == 0 ? pid : it->second.second;
}

std::optional<BundleRecord> SimulatedServer::open_bundle(const std::string& path) {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->bundles.find(path);
    if (it == impl_->bundles.end()) return std::nullopt;
    return it->second;
}

void SimulatedServer::set_rate_behaviour(const std::string& uid, Nanos relock, Status refusal) {
    std::lock_guard lock(impl_->mu);
    Impl::Dev* d = impl_->require(uid);
    d->relock = relock;
    d->refusal = refusal;
}

void SimulatedServer::set_volume(const std::string& uid, std::uint32_t element, double db) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Dev* d = impl_->require(uid);
        if (element > 2 || !d->spec.volume[element]) throw std::invalid_argument("no volume control on that element");
        auto& c = *d->spec.volume[element];
        c.db = std::clamp(db, c.min_db, c.max_db);
        impl_->notify_volume(d->id, element);
    }
    clock_->wake();
}

void SimulatedServer::restart() {
    {
        std::lock_guard cycle_lock(impl_->cycle_mu);
        std::lock_guard lock(impl_->mu);
        auto& im = *impl_;
        // Taps, aggregates and IO procedures die with the server.
        for (auto it = im.devs.begin(); it != im.devs.end();) {
            im.gone_devices.insert(it->first);
            if (it->second->aggregate) {
                im.drop_streams(*it->second);
                it = im.devs.erase(it);
            } else {
                it->second->procs.clear();
                ++it;
            }
        }
        im.taps.clear();
        std::erase_if(im.regs, [](const Impl::Reg& r) { return r.object != system_object; });
        // Every surviving object comes back under a new id.
        std::map<ObjectId, std::unique_ptr<Impl::Dev>> devs;
        for (auto& [old, d] : im.devs) {
            im.drop_streams(*d);
            d->id = im.next_id++;
            im.build_streams(*d);
            devs[d->id] = std::move(d);
        }
        im.devs = std::move(devs);
        std::map<ObjectId, Impl::Proc> procs;
        for (auto& [old, p] : im.procs) {
            p.id = im.next_id++;
            procs[p.id] = std::move(p);
        }
        im.procs = std::move(procs);
        im.notify(system_object, {Selector::service_restarted});
        im.notify(system_object, {Selector::device_list});
        im.notify(system_object, {Selector::default_output});
        im.notify(system_object, {Selector::process_object_list});
    }
    clock_->wake();
}

void SimulatedServer::stall(const std::string& uid, bool stalled) {
    std::lock_guard lock(impl_->mu);
    impl_->require(uid)->stalled = stalled;
}

void SimulatedServer::overload(const std::string& uid) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Dev* d = impl_->require(uid);
        impl_->notify(d->id, {Selector::processor_overload});
        for (auto& [id, a] : impl_->devs)
            if (!a->removed && a->aggregate && a->main_uid == uid) impl_->notify(a->id, {Selector::processor_overload});
    }
    clock_->wake();
}

void SimulatedServer::set_tap_rate(double rate_hz) {
    std::lock_guard lock(impl_->mu);
    impl_->tap_rate = rate_hz;
}

void SimulatedServer::set_taps_first(bool first) {
    std::lock_guard lock(impl_->mu);
    impl_->taps_first = first;
}

void SimulatedServer::glitch(const std::string& uid, double frames) {
    std::lock_guard lock(impl_->mu);
    impl_->require(uid)->sample_offset += frames;
}

void SimulatedServer::inject(const Fault& fault) {
    std::lock_guard lock(impl_->mu);
    impl_->faults.push_back(fault);
}

void SimulatedServer::clear_faults() {
    std::lock_guard lock(impl_->mu);
    impl_->faults.clear();
}

void SimulatedServer::set_late_delivery(bool late) {
    std::lock_guard lock(impl_->mu);
    impl_->late_delivery = late;
}

Census SimulatedServer::census() const {
    std::lock_guard lock(impl_->mu);
    Census c;
    for (auto& [id, d] : impl_->devs) {
        if (d->removed) continue;
        (d->aggregate ? c.aggregates : c.devices)++;
        c.io_procs += d->procs.size();
        for (auto& r : d->procs) c.running_io_procs += r.running ? 1 : 0;
    }
    c.processes = impl_->procs.size();
    c.taps = impl_->taps.size();
    c.listeners = impl_->regs.size();
    for (auto& r : impl_->regs) c.system_listeners += r.object == system_object ? 1 : 0;
    c.pending_notifications = impl_->notes.size();
    return c;
}

ObjectId SimulatedServer::device_id(const std::string& uid) const {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->dev_by_uid(uid);
    return d ? d->id : no_object;
}

ObjectId SimulatedServer::process_id(std::int32_t pid) const {
    std::lock_guard lock(impl_->mu);
    auto* p = impl_->proc_by_pid(pid);
    return p ? p->id : no_object;
}

std::optional<TapDescription> SimulatedServer::tap_description(ObjectId tap) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->taps.find(tap);
    if (it == impl_->taps.end()) return std::nullopt;
    return *it->second.desc;
}

double SimulatedServer::volume_db(const std::string& uid, std::uint32_t element) const {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->require(uid);
    if (element > 2 || !d->spec.volume[element]) throw std::invalid_argument("no volume control on that element");
    return d->spec.volume[element]->db;
}

std::vector<float> SimulatedServer::take_played(const std::string& uid) {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->require(uid);
    std::vector<float> out(d->played.begin(), d->played.end());
    d->played.clear();
    return out;
}

void SimulatedServer::keep_played(bool keep) {
    std::lock_guard lock(impl_->mu);
    impl_->keep_played = keep;
    if (!keep)
        for (auto& [id, d] : impl_->devs) std::deque<float>().swap(d->played);
}

namespace {

std::unique_ptr<WavWriter> float_wav(const std::string& path, double rate) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    auto writer = std::make_unique<WavWriter>();
    writer->file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!writer->file) throw std::runtime_error("cannot write the sound file " + path + ": " + sf_strerror(nullptr));
    return writer;
}

}  // namespace

void SimulatedServer::record_to(const std::string& uid, const std::string& path) {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->require(uid);
    d->record = float_wav(path, d->rate);
}

void SimulatedServer::hear_to(const std::string& uid, const std::string& path) {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->require(uid);
    d->heard = float_wav(path, d->rate);
}

ManualClock& SimulatedServer::manual_clock() {
    if (mode_ != Mode::manual) throw std::logic_error("the server runs in real time");
    return static_cast<ManualClock&>(*clock_);
}

void SimulatedServer::settle() { manual_clock().settle(); }

void SimulatedServer::advance(Nanos duration) {
    ManualClock& clock = manual_clock();
    clock.settle();
    const Instant target = clock.now() + duration;
    for (;;) {
        Instant now = clock.now();
        Instant next = target;
        std::vector<Impl::Dev*> due;
        {
            std::lock_guard lock(impl_->mu);
            impl_->apply_timers(now);
            for (auto& [id, d] : impl_->devs) {
                if (d->removed || d->aggregate) continue;
                Instant at = d->next_cycle();
                if (at <= now) due.push_back(d.get());
                else next = std::min(next, at);
            }
            next = std::min(next, impl_->next_timer());
        }
        clock.wake();
        for (Impl::Dev* d : due) impl_->cycle(*d);
        clock.settle();
        if (!due.empty()) continue;  // a device may owe more than one cycle
        next = std::min(next, clock.next_deadline());
        if (now >= target) break;
        clock.set(std::min(next, target));
        clock.settle();
    }
}

}  // namespace korvel::audio
