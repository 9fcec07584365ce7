// What the layer does to the graph: connecting and letting go, moving streams into
// taps, linking IO procedures, stopping them, writing device properties.

#include "platform/audio/pipewire/server_impl.h"

namespace korvel::audio {

// ---- the graph -------------------------------------------------------------------------

void PipeWireServer::Impl::setup_core() {
    pw_core_add_listener(core, &core_listener, &core_events, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registry_listener, &registry_events, this);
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
    look_unlinked_soon();  // the streams go with the connection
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
        kept_taps.clear();
        for (auto& [id, use] : lane_uses)
            for (auto& [pair, link] : use.links) spa_hook_remove(&link->listener);
        lane_uses.clear();  // their links' proxies go with the connection
        lanes.reset();
        lanes_carried.clear();
        for (auto& [pair, link] : lobby_links) spa_hook_remove(&link->listener);
        lobby_links.clear();  // they and the lobby go with the connection
        lobby = nullptr;
        lane_taps.clear();
        lane_moves.clear();
        ports.clear();
        tap_ports.clear();
        links.clear();
        unlinking.clear();
        streams.clear();
        target_objects.clear();
        target_nodes.clear();
        seen_taps.clear();
        clients.clear();
        // A new server starts its session manager afresh.
        session_manager_exits = 0;
        processes.clear();
        processes[own_pid] = fresh();
        default_sink.clear();
        // A new server starts with settings of its own.
        force_rate = forced = 0;
        rate_owner.clear();
        notifier.forget_all_but(system_object);
        if (answered) notify(system_object, Selector::service_restarted);
        answered = false;
        notify(system_object, Selector::device_list);
        notify(system_object, Selector::default_output);
        notify(system_object, Selector::process_object_list);
    }
    if (default_meta) spa_hook_remove(&default_meta_listener);
    if (default_look) spa_hook_remove(&default_look_listener);
    default_look = nullptr;
    look_seq = -1;
    change_looks = 0;
    if (settings_meta) spa_hook_remove(&settings_meta_listener);
    default_meta = settings_meta = nullptr;
    spa_hook_remove(&registry_listener);
    spa_hook_remove(&core_listener);
    registry = nullptr;
    pw_core_disconnect(core);  // destroys every proxy of the connection
    core = nullptr;
}

// mu held. Moves each application stream into the tap that takes it now, and back
// out of taps that let it go (or that are gone). A route this connection did not ask
// for is undone too when it names one of its own taps (the session manager restored it
// from what it saved while we ran) or a tap gone before this connection came (a
// predecessor's that was killed). A route to another connection's tap is that
// connection's to keep: the application's own connection, opened for the status
// menu's outputs, took every new stream back out of the daemon's taps as soon as it
// was moved in.
void PipeWireServer::Impl::route_streams() {
    fit_lobby();
    if (!default_meta) return;
    bool moved = false;
    const auto looked = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> hold_ends;  // the first hold to end
    for (auto& [id, n] : nodes) {
        if (n->media_class != "Stream/Output/Audio" || n->pid == 0) continue;
        std::string want;
        // A stream that holds its device for itself stays on it, as the session manager
        // linked it: its sound is the player's, bit for bit.
        const bool own_device = n->exclusive || n->passthrough;
        // A process no tap takes or leaves out yet is the engine's to place a moment from
        // now: one of an app whose slot is kept goes straight there, at its first route,
        // and waits there for the engine a moment, whatever names its app tells meanwhile
        // (they come one after another, and the engine judges them all).
        const ObjectId process = process_of(n->pid);
        if (!own_device && (n->our_target.empty() || n->claim_since) && !placed(process)) {
            const auto since = n->claim_since.value_or(looked);
            if (const auto ends = since + kClaimWait; looked < ends) {
                want = n->claim_since && holds_tap(n->our_target) ? n->our_target : slot_kept_for(*n, looked);
                if (!want.empty() && (!hold_ends || ends < *hold_ends)) hold_ends = ends;
            }
            n->claim_since = want.empty() ? std::nullopt : std::optional(since);
        } else {
            n->claim_since.reset();
        }
        // A mixdown of listed processes wins over the global tap.
        for (int pass = 0; pass < 2 && want.empty(); ++pass)
            for (auto& [tid, t] : taps) {
                if (t.desc->global_excluding != (pass == 1)) continue;
                if (!own_device && tap_active(tid, t) && captures(*t.desc, n->pid)) {
                    // A slot's sink just made cannot be linked to before its ports are
                    // there: a stream routed to it now would be moved out to its device and
                    // back in. It stays in the tap it plays in until they are.
                    const Node* sink = node_named(t.node_name);
                    const bool coming = (!sink || node_ports(sink->pw_id, false, false).empty()) &&
                                        holds_live_tap(n->our_target);
                    want = coming ? n->our_target : t.node_name;
                    break;
                }
            }
        // A stream in a kept tap sink stays there until a tap takes the sink over or it goes.
        if (want.empty() && !own_device && keeps_tap(n->our_target)) want = n->our_target;
        // One that a tap of this connection lets go stays in it a moment, for the tap that
        // is to take it next, and so does one whose tap's procedure stopped, for the next
        // procedure of its engine rebuilt (moved to its device meanwhile, it would play
        // there unequalised and be moved back in again).
        if (!want.empty() || own_device) {
            n->leaving_since.reset();
        } else if (holds_live_tap(n->our_target) || holds_stopped_tap(n->our_target, looked)) {
            if (!n->leaving_since) n->leaving_since = looked;
            if (const auto ends = *n->leaving_since + kLeavingHold; looked < ends) {
                want = n->our_target;
                if (!hold_ends || ends < *hold_ends) hold_ends = ends;
            }
        }
        if (write_route(id, *n, want, looked)) moved = true;
        // We never route by "target.node"; one naming a tap of ours is the session
        // manager's restored memory of an earlier run.
        if (auto restored = target_nodes.find(id);
            restored != target_nodes.end() && names_tap(restored->second) && holds_tap(nodes[restored->second]->name)) {
            pw_metadata_set_property(default_meta, id, "target.node", nullptr, nullptr);
            target_nodes.erase(restored);
        }
    }
    // The lobby's monitor plays into the global tap until the hold after a stream left it ends.
    if (looked < lobby_quiet_until && (!hold_ends || lobby_quiet_until < *hold_ends)) hold_ends = lobby_quiet_until;
    // A slot's sink kept for an app goes when that ends.
    for (auto& [tid, t] : taps)
        for (auto& [app, ended] : t.apps.ended)
            if (const auto ends = ended + kAppSlotHold; looked < ends && (!hold_ends || ends < *hold_ends)) hold_ends = ends;
    if (hold_ends) arm_leaving_timer(*hold_ends - looked);
    // A tap a stream is now routed to joins its procedure's cycle at once, before the
    // session manager links the stream to it, so that the stream's first buffer there
    // comes in the procedure's cycle and is taken in (out of the group, the tap would run
    // under a driver of its own, and what it hands in is left out). A stream moved from
    // tap to tap plays on in its lane meanwhile (`step_lanes`), counted in its new tap from
    // now on, while the session manager takes its old links down and makes the new ones.
    if (moved) relink_all();
    else if (!lane_moves.empty()) fit_lanes();
}

// mu held. Writes the route of stream `id` for `want` (the lobby in its place while the
// stream waits there for its info), unless a move from tap to tap waits for its lanes:
// whether anything moved.
bool PipeWireServer::Impl::write_route(std::uint32_t id, Node& n, const std::string& want,
                                       std::chrono::steady_clock::time_point looked) {
    bool moved = false;
    // A new stream bound for a tap waits in the lobby until its info has come, heard
    // through the global tap meanwhile; one the session manager would link to its
    // device goes there at once. One that pipewire-pulse forwards goes straight to its
    // tap: such a stream never asks for the device alone, but may forbid the session
    // manager to move it once linked (a player's "don't move"), and would play on in
    // the lobby, never moved to a slot of its own.
    const auto client = clients.find(n.client);
    const bool forwarded = client != clients.end() && client->second->forwarded;
    const bool lobbied = !want.empty() && lobby && !lobby_tap().empty() && !n.informed && !forwarded &&
                         (n.lobbied || (n.autoconnect && !linked_from(id) && lobby_free(looked)));
    const std::string asked = lobbied ? kLobbyName : want;
    const std::string before = n.lobbied ? kLobbyName : n.our_target;
    auto object = target_objects.find(id);
    const std::string now = object == target_objects.end() ? std::string() : object->second;
    const bool unasked = now != before && ((starts_with(now, kTapPrefix) && undoes_route_to(now)) ||
                                           (lobby && now == kLobbyName));
    // A move from tap to tap waits for both taps to be read from their lanes.
    const bool waits = want != n.our_target && !unasked && !n.lobbied && waits_for_lanes(id, n, want, looked);
    if (!waits) lane_moves.erase(id);
    if (!waits && (asked != before || unasked || (routes_lost && !asked.empty()))) {
        if (asked.empty())
            pw_metadata_set_property(default_meta, id, "target.object", nullptr, nullptr);
        else
            pw_metadata_set_property(default_meta, id, "target.object", "Spa:String", asked.c_str());
        if (asked.empty()) target_objects.erase(id);
        else target_objects[id] = asked;
        moved = true;
    }
    if (!waits) {
        if (n.lobbied && !lobbied) lobby_quiet_until = looked + kLobbyHold;
        n.lobbied = lobbied;
        if (want != n.our_target) moved = true;
        n.our_target = want;
    }
    return moved;
}

std::vector<PipeWireServer::Impl::KeptTap>::iterator PipeWireServer::Impl::kept_for(const TapDescription& d) {
    auto best = kept_taps.end();
    std::size_t best_own = 0;
    for (auto k = kept_taps.begin(); k != kept_taps.end(); ++k) {
        if (k->desc->global_excluding != d.global_excluding) continue;
        // The streams linked into it now: those routed away a moment ago are still there
        // until the session manager has moved them.
        std::set<std::uint32_t> streams;
        if (const Node* sink = node_named(k->node_name))
            for (auto& [id, l] : links)
                if (l.in_node == sink->pw_id) streams.insert(l.out_node);
        // And those routed to it that the session manager has not linked yet.
        for (auto& [id, n] : nodes)
            if (n->our_target == k->node_name) streams.insert(id);
        std::size_t own = 0, other = 0;
        for (std::uint32_t s : streams)
            if (auto n = nodes.find(s); n != nodes.end() && n->second->pid != 0)
                ++(captures(d, n->second->pid) ? own : other);
        if (other > 0 && !d.global_excluding) continue;
        const bool better = best == kept_taps.end() || own > best_own ||
                            (own == best_own && k->desc->processes == d.processes && best->desc->processes != d.processes);
        if (!better) continue;
        best = k;
        best_own = own;
    }
    return best;
}

void PipeWireServer::Impl::remember_apps(Tap& t) {
    if (t.desc->global_excluding) return;
    const auto& listed = t.desc->processes;
    std::erase_if(t.apps.in, [&](auto& a) { return std::find(listed.begin(), listed.end(), a.first) == listed.end(); });
    for (ObjectId p : listed)
        if (auto app = app_of(p)) t.apps.in[p] = std::move(*app);
}

void PipeWireServer::Impl::note_ended(SlotApps& a, const TapDescription& before, const TapDescription& next,
                                      std::chrono::steady_clock::time_point now) {
    std::erase_if(a.ended, [&](auto& e) { return now >= e.second + kAppSlotHold; });
    if (before.global_excluding || next.global_excluding) return;
    for (ObjectId p : before.processes) {
        const bool running = std::any_of(processes.begin(), processes.end(), [&](auto& q) { return q.second == p; });
        auto app = a.in.find(p);
        if (running || app == a.in.end() || std::find(next.processes.begin(), next.processes.end(), p) != next.processes.end())
            continue;
        a.ended.emplace_back(app->second, now);
    }
}

std::string PipeWireServer::Impl::slot_kept_for(const Node& n, std::chrono::steady_clock::time_point now) {
    const auto kept_any = [](const SlotApps& a) { return !a.in.empty() || !a.ended.empty(); };
    if (std::none_of(taps.begin(), taps.end(), [&](auto& t) { return kept_any(t.second.apps); }) &&
        std::none_of(kept_taps.begin(), kept_taps.end(), [&](auto& k) { return kept_any(k.apps); }))
        return {};
    const std::optional<AppProperties> app = app_of(process_of(n.pid));
    if (!app) return {};
    const auto kept_for_app = [&](const SlotApps& a) {
        const bool ended = std::any_of(a.ended.begin(), a.ended.end(), [&](auto& e) {
            return now < e.second + kAppSlotHold && may_be_app(*app, e.first);
        });
        return ended || std::any_of(a.in.begin(), a.in.end(), [&](auto& e) { return may_be_app(*app, e.second); });
    };
    // Linked to before its ports are there, the stream would be moved out to its device
    // and back in.
    const auto ready = [&](const std::string& name) {
        const Node* sink = node_named(name);
        return sink && !node_ports(sink->pw_id, false, false).empty();
    };
    for (auto& [tid, t] : taps)
        if (!t.desc->global_excluding && t.node && tap_active(tid, t) && kept_for_app(t.apps) && ready(t.node_name))
            return t.node_name;
    // A kept sink is read again once the engine rebuilt takes it over with the slot.
    for (auto& k : kept_taps)
        if (!k.desc->global_excluding && k.node && kept_for_app(k.apps) && ready(k.node_name)) return k.node_name;
    return {};
}

void PipeWireServer::Impl::release_kept_taps() {
    if (kept_taps.empty()) return;
    std::vector<KeptTap> going = std::move(kept_taps);
    kept_taps.clear();
    route_streams();
}

void PipeWireServer::Impl::on_leaving_timer(void* data, std::uint64_t) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mu);
    self->route_streams();
    self->fit_tap_nodes();
}

void PipeWireServer::Impl::on_kept_timer(void* data, std::uint64_t) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mu);
    self->release_kept_taps();
}

bool PipeWireServer::Impl::connect_tap(pw_stream* stream) {
    std::uint8_t buffer[512];
    spa_pod_builder b;
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    spa_audio_info_raw raw{};
    raw.format = SPA_AUDIO_FORMAT_F32P;
    raw.channels = 2;
    raw.position[0] = SPA_AUDIO_CHANNEL_FL;
    raw.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &raw)};
    return pw_stream_connect(stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                             static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS), params,
                             1) >= 0;
}

// A tap's sink is never timed out of idle, so it keeps the format it took when something
// first played into it, rate and all. Once the graph runs at another rate (the next
// track's, left there while the speakers slept), the server resamples every cycle into
// it: the procedure is handed more or fewer frames than its cycle holds, and each cycle
// ends on a step. Suspended, it lets its format go and takes the rate the graph runs at
// when it next runs, the same node with the same ports and links: the streams in it stay
// there. (Taken down and made again, the session manager moved them to their device
// meanwhile, where they played around the engine.)
// A device that does not run wakes at the graph's rate. Idle, it still holds the format
// it ran at before; suspended, none (`has_format`). Taken for the rate it will play
// at, a graph rate changed meanwhile left the tap at the old one until the device's
// first cycle told the new, and the tap was suspended then, under the sound of the
// player in it: now and then its stream stayed paused, and nothing ran the procedure
// until it was rebuilt for the stall a second later.
// The format a tap holds is read from its own stream, which the server tells when it sets
// and clears it: a suspended tap holds none, and takes the graph's rate when it next runs.
// A tap suspended once is not suspended again until it tells the format it took: the
// device's own format often comes while the server still negotiates the tap's (a wake
// at a new rate), and a suspension then left the player's sound short of the tap for as
// long as it played. Should the tap take the old rate again, it is looked at once it
// tells it.
void PipeWireServer::Impl::renegotiate_taps(Aggregate& a) {
    const Node* device = node_named(a.desc.main_subdevice);
    const double playing =
        device && device->running && device->has_format() ? device->format.sample_rate : rate();
    if (playing <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    for (ObjectId id : a.taps) {
        auto t = taps.find(id);
        if (t == taps.end() || !t->second.node || !needs_renegotiation(*t->second.node, playing, now)) continue;
        const Node* sink = node_named(t->second.node_name);
        if (!sink || !sink->proxy) continue;
        const spa_command suspend = SPA_NODE_COMMAND_INIT(SPA_NODE_COMMAND_Suspend);
        pw_node_send_command(sink->proxy, &suspend);
        t->second.node->renegotiating = now;
    }
}

bool PipeWireServer::Impl::needs_renegotiation(const TapNode& t, double playing_hz,
                                               std::chrono::steady_clock::time_point now) {
    if (t.format_rate <= 0 || std::abs(t.format_rate - playing_hz) < 0.5) return false;
    return !t.renegotiating || now - *t.renegotiating >= kRenegotiationWait;
}

// mu held. Links a running procedure's stream into the main device; a global tap that
// takes nothing off the device hears the device's own monitor.
void PipeWireServer::Impl::relink(Aggregate& a, Run& r) {
    if (!core) return;
    Node* io = node_named(r.node_name);
    Node* device = node_named(a.desc.main_subdevice);
    // While its device is gone, the procedure plays on the default output, where the
    // session manager would have moved the streams in its taps, until the engine is
    // rebuilt for that output: the listener hears no longer a silence than that move.
    if (!device && !a.alive) device = node_named(default_sink);
    if (!io || !device) return;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted;
    for (std::size_t k = 0; k < a.taps.size(); ++k) {
        auto t = taps.find(a.taps[k]);
        if (t == taps.end() || !hears_device(t->first, t->second)) continue;
        // Nothing is moved into it: what it hears still plays on the device.
        Node* sink = node_named(t->second.node_name);
        if (!sink) continue;
        auto monitors = node_ports(device->pw_id, true, true);
        auto inputs = node_ports(sink->pw_id, false, false);
        for (std::size_t c = 0; c < 2 && c < monitors.size() && c < inputs.size(); ++c)
            wanted.emplace_back(port_id(monitors[c]), port_id(inputs[c]));
    }
    // A device a stream holds for itself is that stream's alone: the procedure plays into
    // it again once the stream lets it go (the session manager links no other stream to
    // it meanwhile either).
    const bool held = holder_of(*device) != -1;
    // Nor is its rate forced under it: a rate this client forced is given back. A return
    // to the graph's own rate under way is left to end by itself: while the procedure is
    // linked anew another program's stream may be the device's only link for a moment,
    // and cutting the return short there leaves the device at the rate being left.
    if (held && forced > 0 && !returning) give_back_rate(true);
    auto playback = held ? std::vector<const Port*>{} : node_ports(device->pw_id, false, false);
    auto io_out = node_ports(io->pw_id, true, false);
    for (std::size_t c = 0; c < playback.size() && c < io_out.size(); ++c)
        wanted.emplace_back(port_id(io_out[c]), port_id(playback[c]));
    // Links whose ports went are gone with them, and so do links into a held device.
    for (auto it = r.links.begin(); it != r.links.end();) {
        if (it->second->failed || std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
            spa_hook_remove(&it->second->listener);
            pw_proxy_destroy(it->second->proxy);
            it = r.links.erase(it);
        } else {
            ++it;
        }
    }
    for (auto [out, in] : wanted) {
        if (r.links.count({out, in})) continue;
        // Passive, unless the aggregate keeps the device running: then its links into
        // the device are not.
        const bool into_device = ports[in].node == device->pw_id;
        if (auto made = make_link(out, in, !(a.wakes && into_device))) r.links[{out, in}] = std::move(made);
    }
}

std::unique_ptr<PipeWireServer::Impl::MadeLink> PipeWireServer::Impl::make_link(std::uint32_t out, std::uint32_t in,
                                                                                bool passive) {
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", ports[out].node);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", out);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", ports[in].node);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", in);
    pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
    pw_properties_set(props, PW_KEY_LINK_PASSIVE, passive ? "true" : "false");
    auto* link = static_cast<pw_proxy*>(
        pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    if (!link) return nullptr;
    auto made = std::make_unique<MadeLink>();
    made->proxy = link;
    made->impl = this;
    pw_proxy_add_listener(link, &made->listener, &made_link_events, made.get());
    return made;
}

// mu held. Takes down a running procedure's links into the device.
void PipeWireServer::Impl::unlink_outputs(Run& r) {
    for (auto it = r.links.begin(); it != r.links.end();) {
        auto out = ports.find(it->first.first);
        Node* io = node_named(r.node_name);
        if (out != ports.end() && io && out->second.node == io->pw_id) {
            spa_hook_remove(&it->second->listener);
            pw_proxy_destroy(it->second->proxy);
            it = r.links.erase(it);
        } else {
            ++it;
        }
    }
}

// mu held. A stream in one of this connection's taps plays there alone. The session
// manager can leave it a second link straight into a sink: when a tap's sink goes it
// links the tap's streams back to their device, and when a tap's sink comes a moment
// later it links each into that one and, the first link not yet among those it tracks,
// never takes the first down. The stream
// is then heard twice, through korvel and around it, a few samples apart. Such a link
// is taken down once the stream plays into its tap.
void PipeWireServer::Impl::unlink_strays() {
    if (!registry) return;
    // A link asked down once is not asked again while it goes.
    for (auto it = unlinking.begin(); it != unlinking.end();) it = links.count(*it) ? std::next(it) : unlinking.erase(it);
    std::map<std::uint32_t, std::uint32_t> tapped;  // stream -> the sink of the tap it plays into
    for (auto& [id, l] : links) {
        auto n = nodes.find(l.out_node);
        if (n == nodes.end() || n->second->media_class != "Stream/Output/Audio" || n->second->our_target.empty()) continue;
        // Routed elsewhere since by another client, it is that client's to link.
        if (auto now = target_objects.find(l.out_node); now == target_objects.end() || now->second != n->second->our_target)
            continue;
        if (const Node* tap = node_named(n->second->our_target); tap && tap->pw_id == l.in_node && holds_tap(tap->name))
            tapped[l.out_node] = l.in_node;
    }
    if (tapped.empty()) return;
    for (auto& [id, l] : links) {
        auto t = tapped.find(l.out_node);
        if (t == tapped.end() || l.in_node == t->second || unlinking.count(id)) continue;
        auto to = nodes.find(l.in_node);
        if (to == nodes.end() || to->second->media_class != "Audio/Sink") continue;
        // A tap connected anew and the one before share its name for a moment as the
        // stream moves over: both are its tap.
        if (auto tap = nodes.find(t->second); tap != nodes.end() && to->second->name == tap->second->name) continue;
        pw_registry_destroy(registry, id);
        unlinking.insert(id);
    }
}

void PipeWireServer::Impl::relink_all() {
    fit_lobby();
    unlink_strays();
    // Who holds each device for itself, told to its listeners when that changes.
    for (auto& [id, n] : nodes)
        if (n->device != no_object)
            if (const std::int32_t holder = holder_of(*n); holder != n->held_by) {
                n->held_by = holder;
                notify(n->device, Selector::hog_mode);
            }
    group_taps();
    for (auto& [id, a] : aggregates)
        for (auto& p : a.procs)
            if (p.run) relink(a, *p.run);
    fit_lanes();
}

void PipeWireServer::Impl::group_taps() {
    if (!core) return;
    group_lanes();
    // Each tap in use goes with the running aggregate that reads it. An aggregate that
    // keeps its output running runs its procedures with nothing playing too: one of its
    // taps stays in the cycle, to run them.
    std::map<ObjectId, std::string> wanted;
    for (auto& [aid, a] : aggregates) {
        if (std::none_of(a.procs.begin(), a.procs.end(), [](const Proc& p) { return p.run != nullptr; })) continue;
        bool waking = a.wakes;
        for (ObjectId id : a.taps) {
            auto t = taps.find(id);
            if (t == taps.end() || !t->second.node || wanted.count(id)) continue;
            Node* sink = node_named(t->second.node_name);
            if (waking || (sink && tap_in_use(t->second, sink->pw_id))) wanted[id] = node_group(aid);
            waking = false;
        }
    }
    // Each procedure waits only for its taps in the cycle, told before any tap moves.
    for (auto& [aid, a] : aggregates)
        for (auto& p : a.procs) {
            if (!p.run) continue;
            std::uint32_t grouped = 0;
            for (std::size_t k = 0; k < a.taps.size() && k < p.run->tap_count && k < 32; ++k)
                if (auto w = wanted.find(a.taps[k]); w != wanted.end() && w->second == node_group(aid)) grouped |= 1u << k;
            if (lanes && lanes->group == node_group(aid)) grouped |= 1u << kLanesFeed;
            p.run->grouped.store(grouped, std::memory_order_release);
        }
    for (auto& [id, t] : taps)
        if (t.node) group_tap(*t.node, wanted.count(id) ? wanted[id] : std::string());
    // A kept sink's streams stay in it a moment: it plays on with no procedure.
    for (auto& t : kept_taps)
        if (t.node) group_tap(*t.node, std::string());
}

void PipeWireServer::Impl::group_tap(TapNode& node, const std::string& group) {
    if (node.group == group) return;
    node.group = group;
    const char* name = pw_stream_get_name(node.stream);
    const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_NODE_GROUP, group.empty() ? name : group.c_str())};
    const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
    pw_stream_update_properties(node.stream, &dict);
}

// Loop locked, mu not held. After this the procedure is not called again.
void PipeWireServer::Impl::stop_run(Proc& p) {
    std::unique_ptr<Run> run;
    {
        std::lock_guard lock(mu);
        run = std::move(p.run);
        if (run) {
            if (auto a = aggregates.find(run->device); a != aggregates.end())
                for (ObjectId id : a->second.taps)
                    if (auto t = taps.find(id); t != taps.end()) t->second.stopped = std::chrono::steady_clock::now();
            for (auto& [id, t] : taps)
                if (t.node) t.node->detach(run.get());
            for (auto& t : kept_taps)
                if (t.node) t.node->detach(run.get());
            if (lanes)
                for (auto& r : lanes->runs)
                    if (r.load() == run.get()) r.store(nullptr, std::memory_order_release);
        }
    }
    if (!run) return;
    for (auto& [ports_pair, link] : run->links) {
        spa_hook_remove(&link->listener);
        pw_proxy_destroy(link->proxy);
    }
    // The blocking call, run on the data loop, makes sure no tap's cycle is still handing
    // it sound there, and takes its timer down: nothing runs it any more. Destroying the
    // stream then takes its node off the data loop before it returns.
    pw_loop_invoke(
        pw_data_loop_get_loop(pw_context_get_data_loop(context)),
        [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
            auto* r = static_cast<Run*>(data);
            if (r->deadline) pw_loop_destroy_source(pw_data_loop_get_loop(pw_context_get_data_loop(r->impl->context)), r->deadline);
            r->deadline = nullptr;
            return 0;
        },
        0, nullptr, 0, true, run.get());
    pw_stream_destroy(run->stream);
    pw_core_disconnect(run->core);
    std::lock_guard lock(mu);
    route_streams();
    group_taps();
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

// Loop locked. Tells the graph how far behind its input a procedure's output comes, so
// that what plays through it (and the pictures that go with it) is scheduled that much
// earlier.
void PipeWireServer::Impl::tell_latency(Run& r, std::uint32_t frames) {
    r.process = spa_process_latency_info{};
    r.process.rate = frames;
    pass_latency(r);
}

// Loop locked, mu held. Passes the latency downstream of a procedure's stream, its own
// delay added, to the ports of its taps, whose players then know how late they are
// heard: no link carries it there, the taps handing their sound over inside this process.
void PipeWireServer::Impl::pass_latency(Run& r) {
    spa_latency_info info = r.downstream;
    spa_process_latency_info_add(&r.process, &info);
    auto a = aggregates.find(r.device);
    if (a == aggregates.end()) return;
    for (ObjectId id : a->second.taps)
        if (auto t = taps.find(id); t != taps.end() && t->second.node) tell_tap(*t->second.node, info);
    // The lanes' ports too: a player's ports carry the least of what their links lead to.
    if (lanes && std::any_of(lanes->runs.begin(), lanes->runs.end(), [&](auto& fed) { return fed.load() == &r; }))
        tell_lanes(info);
}

void PipeWireServer::Impl::tell_tap(TapNode& t, const spa_latency_info& info) {
    t.latency = info;
    std::uint8_t buffer[256];
    spa_pod_builder b;
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    const spa_pod* params[] = {spa_latency_build(&b, SPA_PARAM_Latency, &info)};
    pw_stream_update_params(t.stream, params, 1);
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

// Loop locked, mu held. Writes a sink's volumes and mute and keeps them as its own: the
// server echoes them only a round trip later, and a reader right after the write (the
// reply to the request that made it) must see what was written. The echo, or any later
// change, overwrites them again.
Status PipeWireServer::Impl::written(Node& n, const std::vector<float>* volumes, const bool* mute) {
    if (!set_props(n, volumes, mute)) return status::unspecified;
    if (volumes && (*volumes != n.volumes || !n.has_volume)) {
        n.volumes = *volumes;
        n.has_volume = true;
        if (n.device) notify_volume(n.device);
    }
    if (mute && (*mute != n.mute || !n.has_mute)) {
        n.mute = *mute;
        n.has_mute = true;
        if (n.device) notify(n.device, Selector::mute, Scope::output);
    }
    return status::ok;
}

}  // namespace korvel::audio
