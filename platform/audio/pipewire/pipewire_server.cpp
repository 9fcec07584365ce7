/*
 * Presents the session's PipeWire graph as numbered objects whose properties are read, set and
 * listened to. A tap becomes a virtual sink that players are routed into, an aggregate is a model
 * entry joining taps to one output device, and each started procedure gets a playback stream that
 * takes the taps' sound and is linked to that device. The calls go in that order: taps, aggregate,
 * procedure, start. Two locks guard the state: the PipeWire loop's own and `mu` for the model, the
 * loop's taken first where a method here takes both one after the other. Procedures are stopped
 * with the loop locked but `mu` free.
 */
#include "platform/audio/pipewire/pipewire_server.h"

#include <nlohmann/json.hpp>

#include "platform/audio/pipewire/server_impl.h"

namespace korvel::audio {

// --- PipeWireServer ------------------------------------------------------------------------

namespace {
std::once_flag pw_initialised;
}

// The daemon is a process object of its own from the start, as it sees itself.
PipeWireServer::PipeWireServer() : impl_(std::make_unique<Impl>()) { impl_->processes[impl_->own_pid] = impl_->fresh(); }

// Makes the loop, the context and the event sources, starts the loop's thread, then connects and
// waits for the server under the loop lock. Each failure just returns null: `server` is then
// dropped and its destructor takes down whatever was made so far, which is why that tests each
// part for null. Both out strings may be null.
std::shared_ptr<PipeWireServer> PipeWireServer::connect(std::string* why, std::string* waiting) {
    // PipeWire is initialised once in the process, however many connections are tried.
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
    // The sources are added before the loop's thread starts, while nothing else touches the loop.
    im.timer = pw_loop_add_timer(pw_thread_loop_get_loop(im.loop), &Impl::on_timer, &im);
    im.default_timer = pw_loop_add_timer(pw_thread_loop_get_loop(im.loop), &Impl::on_default_timer, &im);
    im.kept_timer = pw_loop_add_timer(pw_thread_loop_get_loop(im.loop), &Impl::on_kept_timer, &im);
    im.leaving_timer = pw_loop_add_timer(pw_thread_loop_get_loop(im.loop), &Impl::on_leaving_timer, &im);
    im.lanes_timer = pw_loop_add_timer(pw_thread_loop_get_loop(im.loop), &Impl::on_lanes_timer, &im);
    im.return_timer = pw_loop_add_timer(pw_thread_loop_get_loop(im.loop), &Impl::on_return_timer, &im);
    im.task_event = pw_loop_add_event(pw_thread_loop_get_loop(im.loop), &Impl::on_task_event, &im);
    im.unlinked_timer = pw_loop_add_timer(pw_thread_loop_get_loop(im.loop), &Impl::on_unlinked_timer, &im);
    im.starve_timer = pw_loop_add_timer(pw_thread_loop_get_loop(im.loop), &Impl::on_starve_timer, &im);
    if (pw_thread_loop_start(im.loop) < 0) {
        if (why) *why = "cannot start the PipeWire loop";
        return nullptr;
    }
    if (im.task_event) {
        std::lock_guard lock(im.tasks_mu);
        im.tasks_taken = true;
    }
    pw_thread_loop_lock(im.loop);
    im.core = pw_context_connect(im.context, nullptr, 0);
    if (!im.core) {
        // Kept before the unlock, which could overwrite errno.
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
    // A sync is answered only once every object bound before it answered, the session
    // manager's among them: one that hangs holds it up while the server itself tells
    // of its objects. Such a server answers; what the session manager sets up (the
    // default output, the players' links) comes as it goes on.
    const bool complete = im.synced, ok = complete || im.heard;
    if (ok) {
        std::lock_guard lock(im.mu);
        im.clear_killed_rate();
    }
    pw_thread_loop_unlock(im.loop);
    if (!ok) {
        if (why) *why = "the PipeWire server does not answer";
        return nullptr;
    }
    // Not a failure: the server is returned all the same, and `waiting` is written only when the
    // server was heard but a sync stayed unanswered.
    if (!complete && waiting) *waiting = "PipeWire's session manager does not answer yet: korvel plays once it does";
    return server;
}

// Works in two halves. While the loop's thread still runs, and under its lock, comes all that
// needs the server to take part: stopping procedures, sending streams home, giving the rate back.
// After `pw_thread_loop_stop` no callback runs any more, and the rest is plain destruction without
// a lock. A server whose `connect` failed early arrives here with some parts null.
PipeWireServer::~PipeWireServer() {
    Impl& im = *impl_;
    if (im.loop) {
        pw_thread_loop_lock(im.loop);
        im.stop_tasks();
        // The running procedures are collected under `mu` and stopped after it is released. The
        // pointers stay good because `procs` is a list, where adding an entry moves no other.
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
            im.kept_taps.clear();
            im.route_streams();
            while (!im.lane_uses.empty()) im.drop_lane(im.lane_uses.begin()->first);
            im.lanes.reset();
            im.lane_taps.clear();
            im.lane_moves.clear();
            im.give_back_rate();
        }
        // A sink still at the rate this client forced plays at the graph's own before the
        // force goes (the loop runs while this thread waits).
        for (int slice = 0; slice < 100; ++slice) {
            {
                std::lock_guard lock(im.mu);
                if (!im.returning) break;
            }
            timespec deadline;
            pw_thread_loop_get_time(im.loop, &deadline, 20 * SPA_NSEC_PER_MSEC);
            pw_thread_loop_timed_wait_full(im.loop, &deadline);
        }
        {
            std::lock_guard lock(im.mu);
            im.give_back_rate(true);
        }
        if (im.core) {
            // A last round trip gives the server the chance to take what was sent above before the
            // connection closes.
            im.sync();
            im.wait_synced();
        }
        pw_thread_loop_unlock(im.loop);
        pw_thread_loop_stop(im.loop);
        if (im.core) {
            // The hooks come off before the disconnect, which destroys the proxies they hang on.
            for (auto& [id, n] : im.nodes) spa_hook_remove(&n->listener);
            im.clients.clear();
            pw_core_disconnect(im.core);
        }
        // The sources belong to the loop and the context was made on it, so all of them go before
        // the loop does.
        if (im.timer) pw_loop_destroy_source(pw_thread_loop_get_loop(im.loop), im.timer);
        if (im.default_timer) pw_loop_destroy_source(pw_thread_loop_get_loop(im.loop), im.default_timer);
        if (im.kept_timer) pw_loop_destroy_source(pw_thread_loop_get_loop(im.loop), im.kept_timer);
        if (im.leaving_timer) pw_loop_destroy_source(pw_thread_loop_get_loop(im.loop), im.leaving_timer);
        if (im.lanes_timer) pw_loop_destroy_source(pw_thread_loop_get_loop(im.loop), im.lanes_timer);
        if (im.return_timer) pw_loop_destroy_source(pw_thread_loop_get_loop(im.loop), im.return_timer);
        if (im.unlinked_timer) pw_loop_destroy_source(pw_thread_loop_get_loop(im.loop), im.unlinked_timer);
        if (im.starve_timer) pw_loop_destroy_source(pw_thread_loop_get_loop(im.loop), im.starve_timer);
        if (im.task_event) pw_loop_destroy_source(pw_thread_loop_get_loop(im.loop), im.task_event);
        if (im.context) pw_context_destroy(im.context);
        pw_thread_loop_destroy(im.loop);
    }
}

std::mutex& PipeWireServer::model_mutex() { return impl_->mu; }

// Takes no lock itself, unlike `app_properties`: `read` works on the model, whose mutex
// `model_mutex` hands out. A `has` reading passes true as the last argument, the form
// `add_listener` uses to ask whether a property exists.
Status PipeWireServer::read_model(Reading reading, ObjectId object, const Address& address, Value& out,
                                  const Value* qualifier) {
    return impl_->read(object, address, out, qualifier, reading == Reading::has);
}

Status PipeWireServer::model_settable(ObjectId object, const Address& address, bool& settable) {
    return impl_->settable(object, address, settable);
}

// Locks `mu` itself, so it must not be called by a thread that already holds `model_mutex`: the
// mutex is not recursive.
std::optional<AppProperties> PipeWireServer::app_properties(ObjectId process) {
    std::lock_guard lock(impl_->mu);
    return impl_->app_of(process);
}

// Runs `set_model` through `on_loop` and carries its answer out by reference, so it relies on
// `on_loop` coming back only when the function has run. A rate takes a second step: `set_model`
// only asks for it, and `await_rate` then gives the final answer, with `mu` released so that the
// model can change meanwhile.
Status PipeWireServer::set(ObjectId object, const Address& address, const Value& value) {
    Impl& im = *impl_;
    Status result = status::ok;
    im.on_loop([&] {
        std::lock_guard lock(im.mu);
        result = im.set_model(object, address, value);
    });
    if (result == status::ok && address.selector == Selector::nominal_rate)
        result = im.await_rate(object, std::get<double>(value));
    return result;
}

// loop locked, mu held.
Status PipeWireServer::Impl::set_model(ObjectId object, const Address& address, const Value& value) {
    Impl& im = *this;
    bool can = false;
    if (Status st = im.settable(object, address, can); st != status::ok) return st;
    if (!can) return status::illegal_operation;
    // Taps are told by the object alone: a settable property of a tap is its description, so the
    // selector is not looked at again.
    if (auto t = im.taps.find(object); t != im.taps.end()) {
        // A null reference is refused along with a wrong type, since the description is
        // dereferenced below.
        if (!std::holds_alternative<TapDescriptionRef>(value) || !std::get<TapDescriptionRef>(value))
            return status::param;
        const TapDescriptionRef next = std::get<TapDescriptionRef>(value);
        // The order matters: `note_ended` compares the old description with the new one, so it
        // runs before the old one is replaced, while `fit_tap_node` reads the tap's own
        // description and so runs after. The streams are routed last, when the sink has been made
        // or taken away to suit.
        im.note_ended(t->second.apps, *t->second.desc, *next, std::chrono::steady_clock::now());
        t->second.desc = next;
        im.remember_apps(t->second);
        im.relabel(t->second);
        im.fit_tap_node(object, t->second);
        im.notify(object, Selector::tap_description);
        im.route_streams();
        return status::ok;
    }
    if (address.selector == Selector::processing_latency) {
        auto a = im.aggregates.find(object);
        if (a == im.aggregates.end()) return status::bad_device;
        if (!std::holds_alternative<std::uint32_t>(value)) return status::param;
        a->second.latency = std::get<std::uint32_t>(value);
        // Running procedures are told at once; one started later gets the stored value from
        // `start`.
        for (auto& p : a->second.procs)
            if (p.run) im.tell_latency(*p.run, a->second.latency);
        return status::ok;
    }
    if (address.selector == Selector::wakes_output) {
        auto a = im.aggregates.find(object);
        if (a == im.aggregates.end()) return status::bad_device;
        if (!std::holds_alternative<std::uint32_t>(value)) return status::param;
        const bool wakes = std::get<std::uint32_t>(value) != 0;
        // Setting the same value again returns here, so the links are not torn down and remade for
        // nothing.
        if (wakes == a->second.wakes) return status::ok;
        a->second.wakes = wakes;
        // Links are passive or not from their making: the links into the device are made
        // again.
        im.group_taps();
        for (auto& p : a->second.procs)
            if (p.run) {
                im.unlink_outputs(*p.run);
                im.relink(a->second, *p.run);
            }
        return status::ok;
    }
    if (address.selector == Selector::default_output) {
        // The user's choice of output, as the desktop's sound settings make it: the
        // session manager keeps it and makes that sink the default.
        if (!std::holds_alternative<std::uint32_t>(value)) return status::param;
        // The value is an object id of this model, which the session manager does not know, so the
        // sink's node name is sent instead, as {"name":"..."}. The ok below means that the wish
        // was sent, not that the default has changed yet.
        Impl::Node* n = im.device_node(std::get<std::uint32_t>(value));
        if (!n) return status::bad_device;
        const std::string choice = nlohmann::json{{"name", n->name}}.dump();
        pw_metadata_set_property(im.default_meta, PW_ID_CORE, "default.configured.audio.sink", "Spa:String:JSON",
                                 choice.c_str());
        return status::ok;
    }
    if (address.selector == Selector::nominal_rate) {
        if (!std::holds_alternative<double>(value)) return status::param;
        return im.force_rate_to(std::get<double>(value));
    }
    if (address.selector == Selector::io_proc_stream_usage) {
        auto a = im.aggregates.find(object);
        if (a == im.aggregates.end()) return status::bad_device;
        if (!std::holds_alternative<StreamUsage>(value)) return status::param;
        const auto& usage = std::get<StreamUsage>(value);
        // One flag for each input stream, in the order of the aggregate's taps; a list of another
        // length is refused whole.
        if (usage.enabled.size() != a->second.in_streams.size()) return status::param;
        for (auto& p : a->second.procs)
            if (p.id == usage.proc) {
                // The flags are atomics, and a running procedure's `Run` points at this same
                // array, so a change reaches it without a restart.
                for (std::size_t k = 0; k < usage.enabled.size() && k < kMaxTaps; ++k)
                    p.usage[k].store(usage.enabled[k]);
                return status::ok;
            }
        return status::bad_object;
    }
    Impl::Node* n = im.device_node(object);
    if (!n) return status::bad_device;
    return im.write_device(*n, address, value);
}

// loop locked, mu held. Writes a device's volume or mute as the desktop's mixer would.
Status PipeWireServer::Impl::write_device(Node& n, const Address& address, const Value& value) {
    // A copy of the current volumes: `written` gets the whole set, so channels that are not
    // addressed keep their level.
    std::vector<float> volumes = n.volumes;
    switch (address.selector) {
    case Selector::volume_db:
    case Selector::volume_scalar: {
        if (!std::holds_alternative<float>(value)) return status::param;
        const double x = std::get<float>(value);
        // Decibels are held between the floor and 0, so +6 is written as 0 dB. The scalar follows
        // a cubic curve: 0.5 becomes 0.5 x 0.5 x 0.5 = 0.125 linear.
        const double linear = address.selector == Selector::volume_db
                                  ? db_to_linear(std::clamp(x, kFloorDb, 0.0))
                                  : std::pow(std::clamp(x, 0.0, 1.0), 3.0);
        // Element 0 means every channel and the others count from 1: element 2 changes volumes[1]
        // alone. An element past the last channel changes none.
        for (std::size_t c = 0; c < volumes.size(); ++c)
            if (address.element == 0 || address.element == c + 1) volumes[c] = static_cast<float>(linear);
        return written(n, &volumes, nullptr);
    }
    // Gives every channel the same level and ignores the element: 0.5 on channels at 0.2 and 0.1
    // leaves both at 0.125, so a balance between them is levelled out.
    case Selector::virtual_main_volume: {
        if (!std::holds_alternative<float>(value)) return status::param;
        const double linear = std::pow(std::clamp(static_cast<double>(std::get<float>(value)), 0.0, 1.0), 3.0);
        std::fill(volumes.begin(), volumes.end(), static_cast<float>(linear));
        return written(n, &volumes, nullptr);
    }
    case Selector::mute: {
        if (!std::holds_alternative<std::uint32_t>(value)) return status::param;
        const bool on = std::get<std::uint32_t>(value) != 0;
        return written(n, nullptr, &on);
    }
    default: return status::illegal_operation;
    }
}

// Refuses a listener on a property the object does not have. `mu` is held from the check to the
// registration, so the object cannot leave the model in between. Taking the notifier's mutex under
// `mu` is possible because the notifier calls listeners with its own mutex released.
Status PipeWireServer::add_listener(ObjectId object, const Address& address, Listener listener, void* client) {
    std::lock_guard lock(impl_->mu);
    if (!listener) return status::param;
    Value ignored;
    if (Status st = impl_->read(object, address, ignored, nullptr, true); st != status::ok) return st;
    impl_->notifier.add(object, address, listener, client);
    return status::ok;
}

// Needs no `mu`, as the notifier has its own mutex. Where the object was destroyed and its
// registrations forgotten, this answers `unknown_property`.
Status PipeWireServer::remove_listener(ObjectId object, const Address& address, Listener listener, void* client) {
    return impl_->notifier.remove(object, address, listener, client) ? status::ok : status::unknown_property;
}

// Makes a tap in one of two ways: it takes over a kept sink that suits the description, or it
// makes a new entry with a sink of its own where the description holds apps. The status is carried
// along in `st` instead of being returned early, because the loop lock is taken by hand and has to
// be released at the end.
Status PipeWireServer::create_process_tap(const TapDescription& description, ObjectId& tap) {
    Impl& im = *impl_;
    if (description.uuid.empty()) return status::param;
    pw_thread_loop_lock(im.loop);
    Status st = status::ok;
    {
        std::lock_guard lock(im.mu);
        // A uuid may belong to one live tap only. Kept sinks are not looked at here: they are
        // there to be taken over.
        for (auto& [id, t] : im.taps)
            if (t.uuid == description.uuid) st = status::illegal_operation;
        if (st == status::ok && !im.core) st = status::unspecified;
        bool taken_over = false;
        if (st == status::ok) {
            Impl::Tap t;
            t.desc = std::make_shared<const TapDescription>(description);
            t.uuid = description.uuid;
            // A kept sink is taken over, with the streams in it.
            auto kept = im.kept_for(description);
            if (kept != im.kept_taps.end()) {
                // The sink, its name and its apps are moved out first, and the old description is
                // still read by `note_ended`; only then is the kept entry erased, which ends
                // `kept`.
                t.node_name = kept->node_name;
                t.node = std::move(kept->node);
                t.apps = std::move(kept->apps);
                im.note_ended(t.apps, *kept->desc, description, std::chrono::steady_clock::now());
                im.kept_taps.erase(kept);
                tap = im.fresh();
                Impl::Tap& taken = im.taps[tap] = std::move(t);
                im.remember_apps(taken);
                im.relabel(taken);
                taken_over = true;
            }
        }
        if (st == status::ok && !taken_over) {
            Impl::Tap t;
            t.desc = std::make_shared<const TapDescription>(description);
            t.uuid = description.uuid;
            t.node_name = im.free_tap_name();
            t.label = im.tap_label(description);
            // A slot kept ready for an app gets its sink once an app is in it.
            if (Impl::holds_apps(description)) t.node = im.make_tap_node(t);
            // A missing sink is an error only where the description holds apps; without any, the
            // tap is made without one and `fit_tap_node` adds it later. The id is drawn after this
            // test, so a failure leaves `tap` untouched.
            if (Impl::holds_apps(description) && !t.node) {
                st = status::unspecified;
            } else {
                tap = im.fresh();
                im.remember_apps(im.taps[tap] = std::move(t));
            }
        } else if (st == status::ok) {
            // The sink taken over was made for another description, so it is checked against this
            // one: it may no longer be wanted.
            im.fit_tap_node(tap, im.taps[tap]);
        }
    }
    pw_thread_loop_unlock(im.loop);
    return st;
}

// A sink of this connection: it goes when the connection goes. A stream, so that the
// graph takes the latency it is told: what the IO procedure and the output add reaches
// every player's ports. The session manager is asked never to time it out of idle: its
// timer would outlive a sink taken down before it fired (some session managers then
// crash, and every stream on the machine falls silent).
std::unique_ptr<PipeWireServer::Impl::TapNode> PipeWireServer::Impl::make_tap_node(Tap& t) {
    t.label = tap_label(*t.desc);
    auto node = std::make_unique<TapNode>();
    node->impl = this;
    // Finds the lowest bit no other sink holds. With bits 0, 1 and 3 in use `taken` is 1011 in
    // binary, and the new sink gets bit 2. Kept sinks count too, since they still exist. When
    // every bit is in use the search ends at `kNoTapBit`, and such sinks are left out of the count
    // above.
    std::uint32_t taken = 0;
    for (auto& [id, other] : taps)
        if (other.node && other.node->bit < kNoTapBit) taken |= 1u << other.node->bit;
    for (auto& k : kept_taps)
        if (k.node && k.node->bit < kNoTapBit) taken |= 1u << k.node->bit;
    node->bit = 0;
    while (node->bit < kNoTapBit && (taken >> node->bit) & 1u) ++node->bit;
    node->stream = pw_stream_new(
        core, t.node_name.c_str(),
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS, "Audio/Sink",
                          PW_KEY_NODE_NAME, t.node_name.c_str(), PW_KEY_NODE_DESCRIPTION, t.label.c_str(),
                          "audio.position", "FL,FR", PW_KEY_OBJECT_LINGER, "false", PW_KEY_NODE_VIRTUAL, "true",
                          PW_KEY_PRIORITY_SESSION, "0", PW_KEY_PRIORITY_DRIVER, "1", "monitor.channel-volumes", "false",
                          "session.suspend-timeout-seconds", "0", PW_KEY_NODE_GROUP, t.node_name.c_str(),
                          kTapGlobalKey, t.desc->global_excluding ? "true" : "false", nullptr));
    if (!node->stream) return nullptr;
    pw_stream_add_listener(node->stream, node->listener.get(), &tap_events, node.get());
    if (!connect_tap(node->stream)) return nullptr;
    return node;
}

// A slot's sink is there while an app is in it, a moment after an app's last process
// ended in it (`kAppSlotHold`), or while a stream still plays into it or is on its way
// there: an empty one would be listed in the desktop's sound settings as an output that
// plays nothing.
void PipeWireServer::Impl::fit_tap_node(ObjectId id, Tap& t) {
    if (!core || !t.desc) return;
    const bool wanted = holds_apps(*t.desc) || keeps_for_ended(t.apps, std::chrono::steady_clock::now());
    // Nothing to do when the sink's presence already matches the wish, so this can be called after
    // any change.
    if (wanted == (t.node != nullptr)) return;
    if (wanted) {
        t.node = make_tap_node(t);
        if (!t.node) return;
        // It hands its sound to the procedures already running on its aggregates.
        for (auto& [aid, a] : aggregates)
            for (std::size_t k = 0; k < a.taps.size(); ++k)
                if (a.taps[k] == id)
                    for (auto& p : a.procs)
                        if (p.run) t.node->attach(p.run.get(), static_cast<std::uint32_t>(k));
        group_taps();
        for (auto& [aid, a] : aggregates)
            for (auto& p : a.procs)
                if (p.run && std::find(a.taps.begin(), a.taps.end(), id) != a.taps.end()) pass_latency(*p.run);
        return;
    }
    // Once the sink is listed among the nodes, its real use is asked for. Before that, a node
    // whose `our_target` names it counts as on its way. In either case the sink stays, and a later
    // call tries again.
    const Node* sink = node_named(t.node_name);
    if (sink ? tap_in_use(t, sink->pw_id)
             : std::any_of(nodes.begin(), nodes.end(), [&](auto& n) { return n.second->our_target == t.node_name; }))
        return;
    // Every running procedure is detached before the sink is freed, so that none stays attached to
    // a sink that is gone.
    for (auto& [aid, a] : aggregates)
        for (auto& p : a.procs)
            if (p.run) t.node->detach(p.run.get());
    t.node.reset();
    group_taps();
}

// Moves the tap out of the model first, so that the routing below no longer finds it, and then
// either keeps its sink for a successor or frees it.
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
            // The place is blanked, not removed, since a tap's index is also its input's index:
            // with taps A, B and C, destroying B leaves C as the third input.
            for (auto& [id, a] : im.aggregates) std::replace(a.taps.begin(), a.taps.end(), tap, no_object);
            im.notifier.forget(tap);
            // Its sound goes to no procedure any more.
            if (t.node)
                for (auto& [id, a] : im.aggregates)
                    for (auto& p : a.procs)
                        if (p.run) t.node->detach(p.run.get());
            // Its sink is kept, with its streams, for a tap made next to take over.
            if (im.core && t.node) {
                // The move leaves `t.node` null, so the reset further down acts only when the sink
                // was not kept.
                im.kept_taps.push_back(Impl::KeptTap{t.desc, t.node_name, std::move(t.node), std::move(t.apps)});
                im.arm_kept_timer();
            }
            // Otherwise its streams go back to their devices first, then the sink goes.
            im.route_streams();
            im.group_taps();
            t.node.reset();
        }
    }
    pw_thread_loop_unlock(im.loop);
    return st;
}

// Adds to the model only: nothing appears in the graph until a procedure is started, so `mu` is
// enough and the loop is not locked. The uid must be new, the main device must exist, and each tap
// must be alive already.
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
        // Each tap gives one stereo input stream: three taps on a six-channel sink make three
        // inputs of 2 channels and one output of 6. The owner stays `no_object` until the device's
        // id is drawn below.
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

// Stops the running procedures, then removes the device and its streams. The loop lock is held
// throughout, but `mu` is given up while the procedures stop, so the aggregate is looked up a
// second time.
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
        // With no output of its own left in use, the graph's rate is the graph's again.
        if (im.aggregates.empty()) im.give_back_rate();
        im.gone.insert(device);
        im.notifier.forget(device);
        im.notify(system_object, Selector::device_list);
        im.route_streams();
    }
    pw_thread_loop_unlock(im.loop);
    return st;
}

// Only records the procedure; `start` makes its stream. Ids come from one counter for all devices,
// so no two procedures share one.
Status PipeWireServer::create_io_proc(ObjectId device, IoProc proc, void* client, IoProcId& id) {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->aggregates.find(device);
    if (it == impl_->aggregates.end()) return status::bad_device;
    if (!proc) return status::param;
    // Built in place in the list, since the usage flags are atomics and can be neither copied nor
    // moved.
    Impl::Proc& p = it->second.procs.emplace_back();
    p.id = impl_->next_proc++;
    p.fn = proc;
    p.client = client;
    // A new procedure takes every tap until `io_proc_stream_usage` says otherwise.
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
        // The stop comes before the removal because `found` points into the entry that is removed,
        // and the removal alone takes `mu`.
        im.stop_run(*found);
        std::lock_guard lock(im.mu);
        im.aggregates[device].procs.remove_if([&](const Impl::Proc& p) { return p.id == id; });
    }
    pw_thread_loop_unlock(im.loop);
    return st;
}

// Prepares a `Run` with its buffers, a connection of its own, a stream and a timer, then hands it
// to the procedure and links it. Until that handover the local pointer owns it, so each failure on
// the way undoes by hand only the stream and the connection. Starting a running procedure again
// answers ok and changes nothing.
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
    // The function and its client are copied, but the usage flags are shared by pointer, so that
    // later changes by `set` are seen.
    run->fn = p->fn;
    run->client = p->client;
    run->usage = &p->usage;
    run->node_name = kIoPrefix + std::to_string(device) + "." + std::to_string(id);
    run->tap_count = a.taps.size();
    run->channels = a.out_channels;
    // Buffers are sized here for the longest cycle, ahead of the real-time work: three taps take 3
    // x 2 x `kMaxFrames` floats, two channels for each tap.
    run->in_store.assign(a.taps.size() * kMaxFrames * 2, 0.0f);
    run->in_bufs.assign(a.taps.size(), Buffer{});
    run->zeroed.fill(kMaxFrames);
    run->out_store.assign(static_cast<std::size_t>(kMaxFrames) * a.out_channels, 0.0f);
    run->out_bufs.assign(std::max<std::size_t>(1, a.out_channels), Buffer{});  // a plane each, or the store
    run->core = pw_context_connect(im.context, nullptr, 0);
    if (!run->core) return status::unspecified;
    // Passive, as are its links: it runs while something plays into a tap and leaves
    // the graph to suspend when nothing does. This layer links it itself, and the session
    // manager is asked to keep no volume or target of it for later.
    const std::string group = im.node_group(device);
    run->stream = pw_stream_new(
        run->core, run->node_name.c_str(),
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "DSP",
                          PW_KEY_NODE_NAME, run->node_name.c_str(), PW_KEY_NODE_DESCRIPTION, "korvel",
                          PW_KEY_NODE_PASSIVE, "true", PW_KEY_NODE_AUTOCONNECT, "false", PW_KEY_NODE_DONT_RECONNECT,
                          "true", PW_KEY_OBJECT_LINGER, "false", "stream.dont-remix", "true", "state.restore-props", "false",
                          "state.restore-target", "false", PW_KEY_NODE_GROUP, group.c_str(), nullptr));
    if (!run->stream) {
        pw_core_disconnect(run->core);
        return status::unspecified;
    }
    pw_stream_add_listener(run->stream, &run->stream_listener, &io_events, run.get());
    // The device's channels, in the order its ports are linked in.
    spa_audio_info_raw raw{};
    raw.format = SPA_AUDIO_FORMAT_F32P;
    raw.channels = std::min<std::uint32_t>(a.out_channels, SPA_AUDIO_MAX_CHANNELS);
    // The run follows the capped count, so it agrees with the format offered to the server.
    run->channels = raw.channels;
    {
        std::vector<std::string> names;
        if (Impl::Node* main = im.node_named(a.desc.main_subdevice))
            for (const Impl::Port* port : im.node_ports(main->pw_id, false, false)) names.push_back(port->channel);
        for (std::uint32_t c = 0; c < raw.channels; ++c) {
            const std::uint32_t unknown = SPA_AUDIO_CHANNEL_UNKNOWN, aux = SPA_AUDIO_CHANNEL_AUX0;
            // A channel whose port has no known position gets an auxiliary one by its index: FL,
            // FR and an unnamed third become FL, FR and AUX2, so the positions given out this way
            // stay distinct.
            const std::uint32_t named = c < names.size() ? channel_position(names[c]) : unknown;
            raw.position[c] = named != unknown ? named : aux + c;
        }
    }
    std::uint8_t buffer[1024];
    spa_pod_builder b;
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    const spa_pod* params[] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &raw)};
    // With no taps, nothing would run it: the graph wakes it itself.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS |
                                                    (a.taps.empty() ? 0 : PW_STREAM_FLAG_TRIGGER));
    if (pw_stream_connect(run->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
        // The stream goes before the connection it was made on.
        pw_stream_destroy(run->stream);
        pw_core_disconnect(run->core);
        return status::unspecified;
    }
    // The deadline timer lives on the data loop, made there.
    pw_loop_invoke(
        pw_data_loop_get_loop(pw_context_get_data_loop(im.context)),
        [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
            // Runs on the data loop's thread. The call blocks until this is done (the `true` in
            // its arguments), so `r` stays valid and the timer is in place before the taps are
            // attached.
            auto* r = static_cast<Impl::Run*>(data);
            r->deadline = pw_loop_add_timer(pw_data_loop_get_loop(pw_context_get_data_loop(r->impl->context)),
                                            &Impl::on_deadline, r);
            return 0;
        },
        0, nullptr, 0, true, run.get());
    im.renegotiate_taps(a);
    // A blanked tap, or one without a sink yet, is passed over; `fit_tap_node` attaches the sink
    // with the same index once it makes one.
    for (std::size_t k = 0; k < a.taps.size(); ++k)
        if (auto t = im.taps.find(a.taps[k]); t != im.taps.end() && t->second.node)
            t->second.node->attach(run.get(), static_cast<std::uint32_t>(k));
    im.tell_latency(*run, a.latency);
    // From here on the loops that test `p.run` find this procedure, so it is filled in completely
    // first and linked only afterwards.
    p->run = std::move(run);
    im.group_taps();
    im.relink(a, *p->run);
    // The taps of this engine are made: kept sinks they did not take over go.
    if (!im.kept_taps.empty()) im.release_kept_taps();
    im.route_streams();
    im.arm_starve_timer();
    return status::ok;
}

// The entry stays in `procs` with its id and usage flags, so the same id can be started again;
// `destroy_io_proc` is what removes it.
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
    // Whole nanoseconds of the monotonic clock: 12 s and 5 ns give 12000000005.
    // `host_ticks_per_second` states the same unit, so the two change together.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

double PipeWireServer::host_ticks_per_second() const { return 1e9; }

Clock& PipeWireServer::clock() { return impl_->real_clock; }

}  // namespace korvel::audio
