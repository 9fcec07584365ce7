#pragma once
// The simulated server's world, shared by its files: the devices, processes, taps and
// aggregates it models (guarded by `mu`), the listeners it tells, and the helpers its
// device model, IO cycle and scripts use. Each piece says which lock it wants.

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <set>
#include <stdexcept>

#include "platform/audio/listener_registration.h"
#include "platform/audio/simulated_server.h"
#include "platform/audio/tap_properties.h"
#include "platform/audio/translations.h"

namespace korvel::audio {

inline constexpr double host_ticks_per_ns = 0.024;  // a 24 MHz host clock
inline constexpr std::size_t speaker_keep_seconds = 60;

struct WavWriter {
    SNDFILE* file = nullptr;
    ~WavWriter() {
        if (file) sf_close(file);
    }
};

// A float WAV of two channels at `rate`, written as the speaker plays.
std::unique_ptr<WavWriter> float_wav(const std::string& path, double rate);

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
    using Reg = ListenerRegistration;
    using Note = ListenerRegistration;  // a registration's notification, queued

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
    // told their devices changed, and the default output's listeners when `told`.
    void make_default(const Dev& d, bool told = true) {
        if (default_uid == d.spec.uid) return;
        default_uid = d.spec.uid;
        if (told) notify(system_object, {Selector::default_output});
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

    // The IO procedure a call names, after the call's scripted fault: bad_device when its
    // device is not there (or, to start it, not alive), param when the device has no such
    // procedure. A fault answers for the call, even with ok: `owner` is then left null and
    // the call does nothing.
    Status io_proc(Call call, ObjectId device, IoProcId id, Dev*& owner, std::list<ProcRec>::iterator& proc) {
        if (auto f = fault(call, device, std::nullopt)) return *f;
        owner = dev(device);
        if (!owner || (call == Call::start && !owner->alive)) return status::bad_device;
        proc = std::find_if(owner->procs.begin(), owner->procs.end(), [&](const ProcRec& r) { return r.id == id; });
        return proc == owner->procs.end() ? status::param : status::ok;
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
    Status read_system(const Address& a, Value& out, const Value* q, bool probe);
    Status read_device(Dev& device, const Address& a, Value& out, const Value* q, bool probe);
    Status read_stream(const Stream& stream, const Address& a, Value& out);
    Status read_process(const Proc& p, const Address& a, Value& out);
    Status read_tap(ObjectId id, const Tap& tap, const Address& a, Value& out);
    Status write(ObjectId object, const Address& a, const Value& v);
    Status settable(ObjectId object, const Address& a, bool& s);

    // ---- driving ----
    // An IO procedure's call this cycle, on the device (or aggregate) that owns it.
    struct Job {
        Dev* owner;
        ProcRec* rec;
    };
    void cycle(Dev& d);
    std::vector<Proc*> render_playing(const Dev& d, std::uint32_t n);
    static void render(Proc& p, std::uint32_t n, double rate);
    void mix_untapped(const std::vector<Proc*>& playing, std::vector<float>& mix, std::uint32_t n, std::uint32_t channels);
    Job prepare(Dev& owner, ProcRec& r, const std::vector<Proc*>& playing, std::uint32_t n, std::uint32_t channels);
    void keep_heard(Dev& d, const std::vector<float>& mix, std::uint32_t n, std::uint32_t channels);
    void apply_timers(Instant now);
    Instant next_timer();
    void deliver_loop(Clock::Enlisted enlisted);
    void start_io_thread(Dev& d);
    void stop_io_thread(Dev& d);
};


}  // namespace korvel::audio
