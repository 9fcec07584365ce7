// The simulated server's face: the server calls, the taps, aggregates and IO procedures
// they make, and the scripts that set up devices, processes and bundles and read back
// what was played. The device model, the IO cycle and the faults have files of their
// own under simulated/.

#include "platform/audio/simulated_server.h"

#include "platform/audio/simulated/world.h"

#include <set>

namespace korvel::audio {

// --- SimulatedServer --------------------------------------------------------------

SimulatedServer::SimulatedServer(Mode mode)
    : clock_(mode == Mode::manual ? std::shared_ptr<Clock>(std::make_shared<ManualClock>())
                                  : std::shared_ptr<Clock>(std::make_shared<RealClock>())),
      mode_(mode) {
    // The model must exist before the rest of the constructor: add_process and the notifier thread
    // both work on `impl_`.
    impl_ = std::make_unique<Impl>(*this, clock_, mode == Mode::manual);
    if (mode == Mode::manual) {
        // The thread that made the world drives it: an operation that sleeps on the
        // clock from that thread moves the world on to its deadline.
        manual_clock().set_driver(std::this_thread::get_id(), [this](Instant deadline) {
            // A deadline already past is raised to a step of zero: at 5 ms, a deadline of 3 ms
            // advances by 0, not by -2 ms.
            advance(std::max(Nanos::zero(), std::chrono::duration_cast<Nanos>(deadline - clock_->now())));
        });
    }
    // The server's own process is in the model from the start. Object ids count up from 2, so it
    // takes 2 and the next object made takes 3.
    ProcessSpec own;
    own.pid = kOwnPid;
    own.bundle_id = "";
    add_process(own);
    // The notifier starts last, when the model it reads is set up. enlist() is evaluated on this
    // thread, before the new one runs, and its result is handed to the loop.
    impl_->notifier = std::thread(&Impl::deliver_loop, impl_.get(), clock_->enlist());
}

SimulatedServer::~SimulatedServer() {
    // The flag goes up before the wake, so a notifier roused by it finds the flag set. The join
    // comes before the IO threads are stopped, and `mu` is not held, so a thread that still needs
    // it can finish.
    impl_->stopping = true;
    clock_->wake();
    impl_->notifier.join();
    for (auto& [id, d] : impl_->devs) impl_->stop_io_thread(*d);
}

// Hands out `mu` itself. read_model and model_settable take no lock, though the faults and objects
// they use are guarded by it, so their caller must hold it.
std::mutex& SimulatedServer::model_mutex() { return impl_->mu; }

// A scripted fault answers in place of the model; one that gives the wrong size reads
// as an empty value.
Status SimulatedServer::read_model(Reading reading, ObjectId object, const Address& address, Value& out,
                                   const Value* qualifier) {
    const Call call = reading == Reading::has ? Call::has : reading == Reading::get_size ? Call::get_size : Call::get;
    bool wrong = false;
    // fault() may use up a one-shot fault, so it is asked once per reading. A `has` reading passes
    // no wrong-size flag, since there is no value to make empty.
    if (auto f = impl_->fault(call, object, address.selector, reading == Reading::has ? nullptr : &wrong)) {
        if (reading == Reading::has) return status::unspecified;  // any fault: the property is not there
        // In the wrong-size case fault() returns ok, so the caller sees success with an empty
        // value. With a plain fault `out` is left as it was.
        if (wrong) out = std::monostate{};
        return *f;
    }
    return impl_->read(object, address, out, qualifier, reading == Reading::has);
}

Status SimulatedServer::model_settable(ObjectId object, const Address& address, bool& settable) {
    if (auto f = impl_->fault(Call::is_settable, object, address.selector)) return *f;
    return impl_->settable(object, address, settable);
}

Status SimulatedServer::set(ObjectId object, const Address& address, const Value& value) {
    Status st;
    {
        std::lock_guard lock(impl_->mu);
        // A fault returns before the write and the wake: the property keeps its value and no
        // notification is queued.
        if (auto f = impl_->fault(Call::set, object, address.selector)) return *f;
        st = impl_->write(object, address, value);
    }
    // The wake comes after `mu` is let go, so a thread roused by it can take the lock at once. The
    // scripts below that change the world keep the same order.
    clock_->wake();
    return st;
}

Status SimulatedServer::add_listener(ObjectId object, const Address& address, Listener listener, void* client) {
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::add_listener, object, address.selector)) return *f;
    if (!listener) return status::param;
    Value ignored;
    // A probe asks only whether the property is there, as a `has` reading does. A listener on a
    // missing object or property is refused with the status of that read.
    Status st = impl_->read(object, address, ignored, nullptr, true);
    if (st != status::ok) return st;
    impl_->regs.push_back({impl_->next_reg++, object, address, listener, client});
    return status::ok;
}

Status SimulatedServer::remove_listener(ObjectId object, const Address& address, Listener listener, void* client) {
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::remove_listener, object, address.selector)) return *f;
    auto& regs = impl_->regs;
    // Object, address, function and client must all match, and one registration goes per call: a
    // listener added twice needs two removals, and a third call gets unknown_property.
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
    // The id is taken after the checks, so a refused description uses none up.
    ObjectId id = impl_->next_id++;
    // The description is copied into a shared constant object; later changes to the caller's
    // struct do not reach the tap.
    impl_->taps[id] = Impl::Tap{std::make_shared<const TapDescription>(description), description.uuid};
    tap = id;
    return status::ok;
}

Status SimulatedServer::destroy_process_tap(ObjectId tap) {
    std::lock_guard lock(impl_->mu);
    if (auto f = impl_->fault(Call::destroy_process_tap, tap, std::nullopt)) return *f;
    if (!impl_->taps.erase(tap)) return status::bad_object;
    // The tap's place in each aggregate is blanked, not erased, because the aggregate's input
    // streams were built one per tap in this order. With taps {7, 8}, destroying 7 leaves
    // {no_object, 8}, and 8 still matches the second tap stream.
    for (auto& [id, d] : impl_->devs)
        std::replace(d->taps.begin(), d->taps.end(), tap, no_object);
    std::erase_if(impl_->regs, [&](const Impl::Reg& r) { return r.object == tap; });
    return status::ok;
}

// Split in two so that the lock ends with the inner call and the wake follows it. The wake also
// happens when the call fails, which changes nothing in the model.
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
    // The main device must be a physical one: the aggregate copies its streams, channel count and
    // rate. The other subdevices need only exist.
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
    // An aggregate has no rate or volume controls of its own. Its rate starts as the main
    // device's, and apply_rate carries later changes over by `main_uid`.
    d->spec.rate_settable = false;
    d->spec.volume = {};
    d->spec.mute = {};
    d->spec.output_channels = main->spec.output_channels;
    d->rate = main->rate;
    // Settled before build_streams, which reads it to order the inputs. With one input stream on
    // the main device and two taps there are three: the taps come first when this is set, last
    // when not.
    d->taps_first = impl_->taps_first;
    for (const auto& sub : description.taps) {
        ObjectId found = no_object;
        for (auto& [id, t] : impl_->taps)
            if (t.uid == sub.uid) found = id;
        // An unknown tap ends the call before anything is registered: `d` is simply dropped, and
        // only its id number is lost.
        if (!found) return status::param;
        d->taps.push_back(found);
    }
    // Streams go into the server's shared table, so they are built after the last check that can
    // fail; otherwise a refused call would leave them behind.
    impl_->build_streams(*d);
    device = d->id;
    impl_->devs[d->id] = std::move(d);
    impl_->notify(system_object, {Selector::device_list});
    return status::ok;
}

Status SimulatedServer::destroy_aggregate_device(ObjectId device) {
    // Declared outside the block so that the device is destroyed after both locks are released.
    std::unique_ptr<Impl::Dev> gone;
    {
        // A cycle's jobs point straight at devices and their IO procedures, so the cycle under way
        // must end before the device goes. `cycle_mu` is taken before `mu`, the order used
        // everywhere here.
        std::lock_guard cycle_lock(impl_->cycle_mu);
        std::lock_guard lock(impl_->mu);
        if (auto f = impl_->fault(Call::destroy_aggregate_device, device, std::nullopt)) return *f;
        Impl::Dev* d = impl_->dev(device);
        if (!d || !d->aggregate) return status::bad_device;
        impl_->drop_streams(*d);
        gone = std::move(impl_->devs[device]);
        impl_->devs.erase(device);
        // The id is remembered so that later calls on it can be told from calls on an object that
        // never was.
        impl_->gone_devices.insert(device);
        // Listeners on the device go with it; those on the system object stay, and are told of the
        // new list next.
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
    // Numbers run across all devices, so two devices never share an IO procedure id. The record
    // starts out not running, until start() is called.
    r.id = impl_->next_proc++;
    r.fn = proc;
    r.client = client;
    // Adding to a std::list moves no existing record, so a pointer held by a cycle under way stays
    // good and `mu` alone is enough.
    d->procs.push_back(std::move(r));
    id = d->procs.back().id;
    return status::ok;
}

Status SimulatedServer::destroy_io_proc(ObjectId device, IoProcId id) {
    // Waiting for the cycle keeps the record alive while a job still points at it.
    std::lock_guard cycle_lock(impl_->cycle_mu);
    std::lock_guard lock(impl_->mu);
    Impl::Dev* d = nullptr;
    std::list<Impl::ProcRec>::iterator it;
    // Both tests are needed: a fault that answers ok passes the first, but leaves `it` pointing at
    // nothing.
    if (Status st = impl_->io_proc(Call::destroy_io_proc, device, id, d, it); st != status::ok || !d) return st;
    d->procs.erase(it);
    return status::ok;
}

Status SimulatedServer::start(ObjectId device, IoProcId id) {
    std::lock_guard lock(impl_->mu);
    Impl::Dev* d = nullptr;
    std::list<Impl::ProcRec>::iterator it;
    if (Status st = impl_->io_proc(Call::start, device, id, d, it); st != status::ok || !d) return st;
    // Only a flag changes, so there is no wait for a cycle. Starting a running procedure again is
    // ok and changes nothing.
    it->running = true;
    return status::ok;
}

// Once this returns, no cycle is still calling the procedure. For the same reason it must not be
// called from within an IO procedure, whose cycle holds `cycle_mu`.
Status SimulatedServer::stop(ObjectId device, IoProcId id) {
    std::lock_guard cycle_lock(impl_->cycle_mu);  // the cycle under way ends first
    std::lock_guard lock(impl_->mu);
    Impl::Dev* d = nullptr;
    std::list<Impl::ProcRec>::iterator it;
    if (Status st = impl_->io_proc(Call::stop, device, id, d, it); st != status::ok || !d) return st;
    it->running = false;
    return status::ok;
}

std::uint64_t SimulatedServer::host_time() const {
    // The clock's count is taken as nanoseconds and the fraction of a tick is cut: 41 ns is 0.984
    // ticks and reads 0, 42 ns is 1.008 and reads 1.
    return static_cast<std::uint64_t>(static_cast<double>(clock_->now().time_since_epoch().count()) * host_ticks_per_ns);
}

double SimulatedServer::host_ticks_per_second() const { return host_ticks_per_ns * 1e9; }

Clock& SimulatedServer::clock() { return *clock_; }

// --- scripts ------------------------------------------------------------------------

ObjectId SimulatedServer::add_device(const DeviceSpec& spec) {
    ObjectId id;
    {
        std::lock_guard lock(impl_->mu);
        if (spec.uid.empty()) throw std::invalid_argument("an audio device needs a uid");
        // A device marked removed is passed over by this lookup, so its uid may be used again.
        if (impl_->dev_by_uid(spec.uid)) throw std::invalid_argument("audio device " + spec.uid + " exists already");
        // Written as !(rate > 0) so that a NaN rate is refused along with zero and negative ones.
        if (!(spec.rate_hz > 0) || spec.output_channels == 0 || spec.buffer_frames == 0)
            throw std::invalid_argument("audio device " + spec.uid + " needs a rate, channels and a buffer size");
        auto d = std::make_unique<Impl::Dev>();
        d->id = id = impl_->next_id++;
        d->spec = spec;
        d->rate = spec.rate_hz;
        // Cycles are timed from this origin, so the device's first one is due now, not at the
        // clock's epoch.
        d->origin = clock_->now();
        impl_->build_streams(*d);
        // The device lives on the heap, so this reference stays good when its owning pointer moves
        // into the map.
        Impl::Dev& ref = *d;
        impl_->devs[id] = std::move(d);
        impl_->notify(system_object, {Selector::device_list});
        // The first device becomes the default output, and so does one added when the default
        // names a device that is no longer there.
        if (impl_->default_uid.empty() || !impl_->dev_by_uid(impl_->default_uid)) {
            impl_->default_uid = spec.uid;
            impl_->notify(system_object, {Selector::default_output});
        }
        impl_->start_io_thread(ref);
    }
    clock_->wake();
    return id;
}

void SimulatedServer::set_default_output(const std::string& uid, bool told) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Dev* d = impl_->require(uid);
        // The throw comes before the default changes, and the lock is released as the exception
        // leaves.
        if (d->aggregate) throw std::invalid_argument("an aggregate cannot be the default output here");
        impl_->make_default(*d, told);
    }
    clock_->wake();
}

void SimulatedServer::tell_default_output() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->notify(system_object, {Selector::default_output});
    }
    clock_->wake();
}

// One spec in gives one id out, so front() has an element to return.
ObjectId SimulatedServer::add_process(const ProcessSpec& spec) { return add_processes({spec}).front(); }

std::vector<ObjectId> SimulatedServer::add_processes(const std::vector<ProcessSpec>& specs) {
    std::vector<ObjectId> ids;
    if (specs.empty()) return ids;
    {
        std::lock_guard lock(impl_->mu);
        // Catches a pid repeated within the batch, which proc_by_pid cannot see because none of
        // the batch is in the model yet.
        std::set<std::int32_t> given;
        for (const ProcessSpec& spec : specs) {
            if (impl_->proc_by_pid(spec.pid))
                throw std::invalid_argument("process " + std::to_string(spec.pid) + " exists already");
            if (!given.insert(spec.pid).second)
                throw std::invalid_argument("process " + std::to_string(spec.pid) + " is given twice");
        }
        // A second pass, so the whole batch has been checked before any of it is added: if the
        // third of three pids is taken, the first two are not added either.
        for (const ProcessSpec& spec : specs) {
            const ObjectId id = impl_->next_id++;
            Impl::Proc p;
            p.id = id;
            p.spec = spec;
            p.rng = spec.source.seed;
            impl_->procs[id] = std::move(p);
            ids.push_back(id);
        }
        // One notice covers the batch: adding five processes queues it once per listener, not five
        // times.
        impl_->notify(system_object, {Selector::process_object_list});
        if (std::any_of(specs.begin(), specs.end(), [](const ProcessSpec& spec) { return spec.unlinked; }))
            impl_->notify(system_object, {Selector::unlinked_processes});
    }
    clock_->wake();
    return ids;
}

void SimulatedServer::remove_process(std::int32_t pid) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Proc& p = impl_->require_pid(pid);
        // The id and flag are copied out because erasing the process ends `p`.
        ObjectId id = p.id;
        const bool unlinked = p.spec.unlinked;
        impl_->procs.erase(id);
        std::erase_if(impl_->regs, [&](const Impl::Reg& r) { return r.object == id; });
        impl_->notify(system_object, {Selector::process_object_list});
        if (unlinked) impl_->notify(system_object, {Selector::unlinked_processes});
    }
    clock_->wake();
}

void SimulatedServer::play(std::int32_t pid, const Source& source) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Proc& p = impl_->require_pid(pid);
        p.spec.source = source;
        // The source starts from its beginning, even when the same one is played again.
        p.phase = 0;
        p.file_pos = 0;
        p.rng = source.seed;
        bool was = p.spec.playing;
        p.spec.playing = true;
        // Changing the source of a process that plays already is silent to listeners, since its
        // running state and devices stay the same.
        if (!was) impl_->notify_process(p);
    }
    clock_->wake();
}

void SimulatedServer::stop_playing(std::int32_t pid) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Proc& p = impl_->require_pid(pid);
        // Already stopped: nothing is queued and nobody is woken.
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
        // Listeners hear of changes only, so setting the same state twice queues one round of
        // notices.
        if (p.spec.running_input == running) return;
        p.spec.running_input = running;
        impl_->notify(p.id, {Selector::process_is_running});
        impl_->notify(p.id, {Selector::process_running_input});
    }
    clock_->wake();
}

void SimulatedServer::set_unlinked(std::int32_t pid, bool unlinked) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Proc& p = impl_->require_pid(pid);
        if (p.spec.unlinked == unlinked) return;
        p.spec.unlinked = unlinked;
        impl_->notify(system_object, {Selector::unlinked_processes});
    }
    clock_->wake();
}

void SimulatedServer::set_executable(std::int32_t pid, const std::string& path, std::int32_t responsible) {
    std::lock_guard lock(impl_->mu);
    // Kept by pid apart from the audio processes, so a pid can have a path without being one of
    // them, and keeps it after remove_process. A second call replaces the first.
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
    // A process answers for itself when it has no entry or its entry says 0. With 501 recorded as
    // {path, 400} the answer is 400; with {path, 0} it is 501.
    return it == impl_->executables.end() || it->second.second == 0 ? pid : it->second.second;
}

std::optional<BundleRecord> SimulatedServer::open_bundle(const std::string& path) {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->bundles.find(path);
    if (it == impl_->bundles.end()) return std::nullopt;
    return it->second;
}

void SimulatedServer::set_volume(const std::string& uid, std::uint32_t element, double db) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Dev* d = impl_->require(uid);
        // The range test comes first because it guards the index: elements 0 to 2 exist, and each
        // may still lack a control.
        if (element > 2 || !d->spec.volume[element]) throw std::invalid_argument("no volume control on that element");
        auto& c = *d->spec.volume[element];
        // A level out of range is brought to the nearest end, not refused: on a control from -64
        // to 0 dB, -200 is stored as -64. Listeners are told even when the level ends up the same.
        c.db = std::clamp(db, c.min_db, c.max_db);
        impl_->notify_volume(d->id, element);
    }
    clock_->wake();
}

Census SimulatedServer::census() const {
    std::lock_guard lock(impl_->mu);
    Census c;
    for (auto& [id, d] : impl_->devs) {
        // A removed device may still be in the map; neither it nor its IO procedures are counted.
        if (d->removed) continue;
        (d->aggregate ? c.aggregates : c.devices)++;
        c.io_procs += d->procs.size();
        for (auto& r : d->procs) c.running_io_procs += r.running ? 1 : 0;
    }
    c.processes = impl_->procs.size();
    c.taps = impl_->taps.size();
    c.listeners = impl_->regs.size();
    // These are counted in `listeners` as well, so the two figures must not be added.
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
    // Returned as a copy, which the caller may keep after the tap is destroyed.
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
    // Samples are handed over once: the copy and the clear share one lock, so none is lost or
    // given twice, and a second call gets only what was played since.
    std::vector<float> out(d->played.begin(), d->played.end());
    d->played.clear();
    return out;
}

void SimulatedServer::keep_played(bool keep) {
    std::lock_guard lock(impl_->mu);
    impl_->keep_played = keep;
    // Swapping with an empty deque gives up the old storage too, which clear() need not do.
    if (!keep)
        for (auto& [id, d] : impl_->devs) std::deque<float>().swap(d->played);
}
void SimulatedServer::record_to(const std::string& uid, const std::string& path) {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->require(uid);
    // The file's rate is fixed here, from the device's rate at this moment. The new file opens
    // before the old writer is replaced, so if opening throws, the earlier recording carries on;
    // otherwise the old one is closed.
    d->record = float_wav(path, d->rate);
}

void SimulatedServer::hear_to(const std::string& uid, const std::string& path) {
    std::lock_guard lock(impl_->mu);
    auto* d = impl_->require(uid);
    // A writer separate from `record`, so a device can have both files open at once.
    d->heard = float_wav(path, d->rate);
}

ManualClock& SimulatedServer::manual_clock() {
    if (mode_ != Mode::manual) throw std::logic_error("the server runs in real time");
    // The cast holds because the constructor makes a ManualClock exactly when the mode is manual,
    // which the line above has checked.
    return static_cast<ManualClock&>(*clock_);
}

// For manual mode only: in real time manual_clock() throws std::logic_error.
void SimulatedServer::settle() { manual_clock().settle(); }

}  // namespace korvel::audio
