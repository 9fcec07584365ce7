// Each stream of the taps a move of this client's leaves and enters on ports of its own
// while the move lasts: its lane, a port pair of this connection's lanes node, linked
// beside the tap's sink. The move waits until those taps' procedures sum their sound
// from the lanes; once their sinks hold exactly their streams again, the procedures read
// the sinks, and the lanes and their node go.

#include "platform/audio/pipewire/planes.h"
#include "platform/audio/pipewire/server_impl.h"

namespace korvel::audio {

namespace {

const char* const kChannels[2] = {"FL", "FR"};

std::string lanes_name() { return std::string(kIoPrefix) + "lanes"; }

std::string lane_port_name(std::size_t slot, std::size_t c) {
    return "lane" + std::to_string(slot) + "_" + kChannels[c];
}

}  // namespace

const pw_filter_events lanes_events = [] {
    pw_filter_events e{};
    e.version = PW_VERSION_FILTER_EVENTS;
    e.process = &PipeWireServer::Impl::on_lanes_process;
    return e;
}();

void PipeWireServer::Impl::fit_lanes() {
    if (!core) return;
    std::map<std::string, TapNode*> by_name;
    for (auto& [id, t] : taps)
        if (t.node) by_name[t.node_name] = t.node.get();
    for (auto& k : kept_taps)
        if (k.node) by_name[k.node_name] = k.node.get();
    std::map<std::uint32_t, TapNode*> by_sink;
    std::uint32_t lane_bits = 0;  // the taps a move of ours leaves or enters
    for (auto& [name, node] : by_name) {
        if (const Node* sink = node_named(name)) by_sink[sink->pw_id] = node;
        if (lane_taps.count(name) && node->bit < kNoTapBit) lane_bits |= 1u << node->bit;
    }
    // The taps whose sinks each stream plays into now.
    std::map<std::uint32_t, std::uint32_t> in_sinks;
    for (auto& [lid, l] : links)
        if (auto s = by_sink.find(l.in_node); s != by_sink.end()) in_sinks[l.out_node] |= 1u << s->second->bit;
    const std::set<std::uint32_t> wanting = streams_wanting_lanes(by_name, in_sinks, lane_bits);
    for (auto it = lane_uses.begin(); it != lane_uses.end();) {
        const std::uint32_t id = it->first;
        ++it;
        if (!wanting.count(id)) drop_lane(id);
    }
    fit_lanes_node(!wanting.empty());
    const Node* lane_node = lanes ? node_named(lanes_name()) : nullptr;
    std::set<std::uint32_t> carried;  // the streams whose lanes are linked, as the registry tells
    for (std::uint32_t id : wanting) {
        if (!lanes) break;
        LaneUse* use = open_lane(id);
        if (!use) continue;  // read from its tap's sink
        Lane& lane = lanes->lanes[use->slot];
        const TapNode* tap = by_name[nodes[id]->our_target];
        lane.involved.store(in_sinks[id] | (tap->bit < kNoTapBit ? 1u << tap->bit : 0u), std::memory_order_relaxed);
        lane.tap.store(tap, std::memory_order_release);
        if (lane_node && link_lane(id, *use, *lane_node)) carried.insert(id);
    }
    lanes_carried = carried;
    if (lanes) cover_taps(by_name, carried);
}

// A stream of the taps a move of ours leaves or enters gets its lane once the session
// manager linked it into a tap (its ports are set up for the tap's channels then), and
// keeps it while it is routed to one of them: between the links it takes down and the
// ones it makes, it plays on in its lane.
std::set<std::uint32_t> PipeWireServer::Impl::streams_wanting_lanes(
    const std::map<std::string, TapNode*>& by_name, const std::map<std::uint32_t, std::uint32_t>& in_sinks,
    std::uint32_t lane_bits) {
    std::set<std::uint32_t> wanting;
    for (auto& [id, n] : nodes) {
        if (n->media_class != "Stream/Output/Audio" || n->exclusive || n->passthrough || !by_name.count(n->our_target))
            continue;
        if (!lane_uses.count(id) && !in_sinks.count(id)) continue;
        const auto sinks = in_sinks.find(id);
        if (!lane_taps.count(n->our_target) && (sinks == in_sinks.end() || !(sinks->second & lane_bits))) continue;
        const auto outs = node_ports(id, true, false);
        if (outs.empty() || outs.size() > 2) continue;
        wanting.insert(id);
    }
    return wanting;
}

// The lanes node, there while a stream has a lane. It is no device and no application's
// stream: the session manager and the desktop's sound settings leave it alone, and it
// runs in the procedures' group. With no lane it goes: no procedure reads it once none
// points at it, and its destruction waits for the data loop to pass.
void PipeWireServer::Impl::fit_lanes_node(bool wanted) {
    if (!wanted && lanes) {
        lanes->covered.store(0, std::memory_order_release);
        for (auto& r : lanes->runs)
            if (Run* run = r.exchange(nullptr)) run->lanes.store(nullptr, std::memory_order_release);
        lanes.reset();
        group_taps();
    }
    if (!wanted || lanes) return;
    auto made = std::make_unique<LaneNode>();
    const std::string name = lanes_name();
    made->filter = pw_filter_new(core, name.c_str(),
                                 pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                   PW_KEY_NODE_NAME, name.c_str(), PW_KEY_OBJECT_LINGER, "false",
                                                   PW_KEY_NODE_VIRTUAL, "true", nullptr));
    if (made->filter) {
        pw_filter_add_listener(made->filter, &made->listener, &lanes_events, made.get());
        // Its ports' latency is the procedures' downstream of them, told as the taps'.
        const auto flags = static_cast<pw_filter_flags>(PW_FILTER_FLAG_RT_PROCESS | PW_FILTER_FLAG_CUSTOM_LATENCY);
        if (pw_filter_connect(made->filter, flags, nullptr, 0) >= 0) lanes = std::move(made);
    }
    if (lanes) group_taps();
}

// Stream `id`'s lane: a free slot taken the first time, its port pair added to the node
// the first time the slot is used. None when every slot is taken.
PipeWireServer::Impl::LaneUse* PipeWireServer::Impl::open_lane(std::uint32_t id) {
    auto use = lane_uses.find(id);
    if (use == lane_uses.end()) {
        std::set<std::size_t> taken;
        for (auto& [s, u] : lane_uses) taken.insert(u.slot);
        std::size_t slot = 0;
        while (slot < kMaxLanes && taken.count(slot)) ++slot;
        if (slot == kMaxLanes) return nullptr;
        use = lane_uses.emplace(id, LaneUse{slot, {}}).first;
    }
    Lane& lane = lanes->lanes[use->second.slot];
    if (!lane.ports[0].load()) {
        lane.store.assign(static_cast<std::size_t>(kMaxFrames) * 2, 0.0f);
        for (std::size_t c = 0; c < 2; ++c) {
            const std::string port = lane_port_name(use->second.slot, c);
            void* data = pw_filter_add_port(
                lanes->filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(std::uint32_t),
                pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME, port.c_str(),
                                  PW_KEY_AUDIO_CHANNEL, kChannels[c], nullptr),
                nullptr, 0);
            lane.ports[c].store(data, std::memory_order_release);
        }
        if (lanes->latency) tell_lanes(*lanes->latency);
    }
    return &use->second;
}

// Links stream `id` into its lane as the session manager links a stream (a mono one into
// both sides), mends what went or changed, and tells whether the registry shows every
// link of it.
bool PipeWireServer::Impl::link_lane(std::uint32_t id, LaneUse& use, const Node& lane_node) {
    const auto outs = node_ports(id, true, false);
    std::array<std::uint32_t, 2> ins{SPA_ID_INVALID, SPA_ID_INVALID};
    for (auto& [pid, p] : ports)
        for (std::size_t c = 0; c < 2; ++c)
            if (p.node == lane_node.pw_id && p.name == lane_port_name(use.slot, c)) ins[c] = pid;
    if (ins[0] == SPA_ID_INVALID || ins[1] == SPA_ID_INVALID) return false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted;
    for (std::size_t c = 0; c < 2; ++c) wanted.emplace_back(port_id(outs[outs.size() == 1 ? 0 : c]), ins[c]);
    auto& made = use.links;
    for (auto it = made.begin(); it != made.end();) {
        if (it->second->failed || std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
            spa_hook_remove(&it->second->listener);
            pw_proxy_destroy(it->second->proxy);
            it = made.erase(it);
        } else {
            ++it;
        }
    }
    bool all_there = true;
    for (auto [out, in] : wanted) {
        if (auto m = made.find({out, in}); m != made.end()) {
            all_there = all_there && links.count(pw_proxy_get_bound_id(m->second->proxy));
            continue;
        }
        all_there = false;
        // Not passive, as the session manager's link beside it is not.
        if (auto m = make_link(out, in, false)) made[{out, in}] = std::move(m);
    }
    return all_there;
}

// A tap ready for it is read from its lanes while every link into its sink is a stream's
// whose lane is linked, and every stream on its way there has one: a device's monitor
// heard through it, or a stream just routed there, is read from the sink. All taps switch
// in one store, so in one cycle.
void PipeWireServer::Impl::cover_taps(const std::map<std::string, TapNode*>& by_name,
                                      const std::set<std::uint32_t>& carried) {
    std::uint32_t covered = 0;
    for (auto& [name, lt] : lane_taps) {
        const auto node = by_name.find(name);
        if (!lt.engaged || node == by_name.end() || node->second->bit >= kNoTapBit || lanes->group.empty()) continue;
        bool cover = true;
        if (const Node* sink = node_named(name))
            for (auto& [lid, l] : links)
                if (l.in_node == sink->pw_id && !carried.count(l.out_node) && !idle_lobby_link(l)) cover = false;
        for (auto& [id, n] : nodes)
            if (cover && n->our_target == name && !carried.count(id)) cover = false;
        if (cover) covered |= 1u << node->second->bit;
    }
    lanes->covered.store(covered, std::memory_order_release);
}

PipeWireServer::Impl::TapNode* PipeWireServer::Impl::tap_node_named(const std::string& name) {
    for (auto& [id, t] : taps)
        if (t.node && t.node_name == name) return t.node.get();
    for (auto& k : kept_taps)
        if (k.node && k.node_name == name) return k.node.get();
    return nullptr;
}

bool PipeWireServer::Impl::waits_for_lanes(std::uint32_t id, const Node& n, const std::string& to,
                                           std::chrono::steady_clock::time_point looked) {
    const TapNode* from_tap = tap_node_named(n.our_target);
    const TapNode* to_tap = tap_node_named(to);
    if (!from_tap || !to_tap || from_tap == to_tap || from_tap->bit >= kNoTapBit || to_tap->bit >= kNoTapBit ||
        n.exclusive || n.passthrough)
        return false;
    // Only a stream playing in its tap now: one not linked yet has no sound to keep.
    const Node* sink = node_named(n.our_target);
    if (!sink ||
        std::none_of(links.begin(), links.end(), [&](auto& l) { return l.second.out_node == id && l.second.in_node == sink->pw_id; }))
        return false;
    // Nor between taps that hear more than streams lanes can carry (a device's monitor).
    for (const std::string* name : {&n.our_target, &to}) {
        const Node* into = node_named(*name);
        for (auto& [lid, l] : links) {
            if (!into || l.in_node != into->pw_id || idle_lobby_link(l)) continue;
            const auto from = nodes.find(l.out_node);
            if (from == nodes.end() || from->second->media_class != "Stream/Output/Audio" || from->second->exclusive ||
                from->second->passthrough)
                return false;
        }
    }
    auto move = lane_moves.try_emplace(id, LaneMove{to, looked}).first;
    if (move->second.to != to) move->second = LaneMove{to, looked};
    // Made without them once they took too long: it loses a moment, as before lanes.
    if (looked - move->second.asked >= kLaneWait) return false;
    const std::uint32_t both = 1u << from_tap->bit | 1u << to_tap->bit;
    if (lanes && (lanes->covered.load(std::memory_order_acquire) & both) == both) return false;
    lanes_asked = looked;
    for (const std::string* name : {&n.our_target, &to}) {
        LaneTap& lt = lane_taps[*name];
        lt.steady_from = 0;
        lt.released = false;
        tap_node_named(*name)->agreed.store(0, std::memory_order_relaxed);
    }
    arm_lanes_timer();
    return true;
}

void PipeWireServer::Impl::arm_lanes_timer() {
    if (!lanes_timer) return;
    timespec after{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kLanePoll).count()};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), lanes_timer, &after, nullptr, false);
}

void PipeWireServer::Impl::on_lanes_timer(void* data, std::uint64_t) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mu);
    self->step_lanes();
}

void PipeWireServer::Impl::step_lanes() {
    if (lane_taps.empty()) return;
    for (auto it = lane_moves.begin(); it != lane_moves.end();)
        it = nodes.count(it->first) ? std::next(it) : lane_moves.erase(it);
    fit_lanes();
    // The streams in a tap's sink or routed there.
    const auto streams_of = [&](const std::string& name, bool linked) {
        std::set<std::uint32_t> of;
        if (linked) {
            if (const Node* sink = node_named(name))
                for (auto& [lid, l] : links)
                    if (l.in_node == sink->pw_id && !idle_lobby_link(l)) of.insert(l.out_node);
        } else {
            for (auto& [id, n] : nodes)
                if (n->media_class == "Stream/Output/Audio" && n->our_target == name) of.insert(id);
        }
        return of;
    };
    // A tap whose every stream's lane held sound the last cycles is read from its lanes.
    bool engaged = false;
    for (auto& [name, lt] : lane_taps) {
        if (lt.engaged || lt.released || !lanes || !tap_node_named(name)) continue;
        auto all = streams_of(name, true);
        all.merge(streams_of(name, false));
        const bool ready = std::all_of(all.begin(), all.end(), [&](std::uint32_t s) {
            const auto use = lane_uses.find(s);
            return use != lane_uses.end() && lanes_carried.count(s) &&
                   lanes->lanes[use->second.slot].streak.load(std::memory_order_relaxed) >= kStreakWanted;
        });
        if (ready) lt.engaged = engaged = true;
    }
    if (engaged) {
        fit_lanes();
        if (!lane_moves.empty()) route_streams();
    }
    // Once no move waits and each sink holds exactly the streams routed to it some cycles,
    // linked and heard in its sound, all are read from their sinks again in one cycle;
    // their lanes go a few cycles later, once no procedure reads them.
    const std::uint64_t cycles = lanes ? lanes->cycles.load(std::memory_order_relaxed) + 1 : 0;
    const std::uint32_t covered = lanes ? lanes->covered.load(std::memory_order_relaxed) : 0u;
    bool steady = lane_moves.empty();
    bool released = true;
    for (auto& [name, lt] : lane_taps) {
        released = released && lt.released;
        const TapNode* tap = tap_node_named(name);
        if (!lanes || !tap) continue;
        const bool unheard = tap->bit < kNoTapBit && ((covered >> tap->bit) & 1u) &&
                             tap->agreed.load(std::memory_order_relaxed) < kSteadyCycles;
        if (streams_of(name, true) != streams_of(name, false) || unheard) {
            lt.steady_from = 0;
            steady = false;
            continue;
        }
        if (!lt.steady_from) lt.steady_from = cycles;
        if (cycles - lt.steady_from < kSteadyCycles) steady = false;
    }
    // A sink that never holds its streams exactly (one routed there the session manager
    // does not link) is read as before lanes once the move is long over.
    if (lane_moves.empty() && std::chrono::steady_clock::now() - lanes_asked > kLaneHold) steady = true;
    if (steady && released) {
        lane_taps.clear();
        fit_lanes();
        return;
    }
    if (steady) {
        for (auto& [name, lt] : lane_taps) {
            lt.engaged = false;
            lt.released = true;
            lt.steady_from = cycles;
        }
        fit_lanes();
    }
    arm_lanes_timer();
}

void PipeWireServer::Impl::drop_lane(std::uint32_t stream) {
    auto use = lane_uses.find(stream);
    if (use == lane_uses.end()) return;
    if (lanes) {
        Lane& lane = lanes->lanes[use->second.slot];
        lane.tap.store(nullptr, std::memory_order_release);
        lane.involved.store(0, std::memory_order_relaxed);
        lane.streak.store(0, std::memory_order_relaxed);
    }
    for (auto& [pair, link] : use->second.links) {
        spa_hook_remove(&link->listener);
        pw_proxy_destroy(link->proxy);
    }
    lane_uses.erase(use);
}

void PipeWireServer::Impl::group_lanes() {
    if (!lanes) return;
    std::string group;
    std::vector<Run*> fed;
    for (auto& [aid, a] : aggregates) {
        if (std::none_of(a.procs.begin(), a.procs.end(), [](const Proc& p) { return p.run != nullptr; })) continue;
        if (group.empty()) group = node_group(aid);
        if (group != node_group(aid)) continue;
        for (auto& p : a.procs)
            if (p.run && fed.size() < lanes->runs.size()) fed.push_back(p.run.get());
    }
    for (std::size_t s = 0; s < lanes->runs.size(); ++s) {
        Run* run = s < fed.size() ? fed[s] : nullptr;
        if (Run* was = lanes->runs[s].load(); was && std::find(fed.begin(), fed.end(), was) == fed.end())
            was->lanes.store(nullptr, std::memory_order_release);
        if (run) run->lanes.store(lanes.get(), std::memory_order_release);
        lanes->runs[s].store(run, std::memory_order_release);
    }
    if (!lanes->latency && !fed.empty()) pass_latency(*fed.front());
    if (group == lanes->group) return;
    lanes->group = group;
    const std::string own = lanes_name();
    const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_NODE_GROUP, group.empty() ? own.c_str() : group.c_str())};
    const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
    pw_filter_update_properties(lanes->filter, nullptr, &dict);
}

void PipeWireServer::Impl::tell_lanes(const spa_latency_info& info) {
    lanes->latency = info;
    std::uint8_t buffer[256];
    spa_pod_builder b;
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    const spa_pod* params[] = {spa_latency_build(&b, SPA_PARAM_Latency, &info)};
    for (Lane& lane : lanes->lanes)
        for (auto& port : lane.ports)
            if (void* data = port.load()) pw_filter_update_params(lanes->filter, data, params, 1);
}

// Data loop thread. A lane linked into nothing holds no buffer; one whose stream is in a
// tap's sink but whose buffers did not come leaves that tap to be read from its sink.
void PipeWireServer::Impl::on_lanes_process(void* data, spa_io_position* position) {
    auto* ln = static_cast<LaneNode*>(data);
    if (!position) return;
    const std::uint64_t cycle = position->clock.nsec;
    std::uint32_t uncovered = 0;
    const bool fed = std::any_of(ln->runs.begin(), ln->runs.end(), [](auto& r) { return r.load(std::memory_order_acquire); });
    for (Lane& lane : ln->lanes) {
        void* sides[2] = {lane.ports[0].load(std::memory_order_acquire), lane.ports[1].load(std::memory_order_acquire)};
        if (!sides[0] || !sides[1]) continue;
        pw_buffer* b[2] = {pw_filter_dequeue_buffer(sides[0]), pw_filter_dequeue_buffer(sides[1])};
        if (b[0] && b[1]) {
            const Plane p[2] = {plane(b[0], 0, false), plane(b[1], 0, false)};
            lane.frames = std::min({p[0].count, p[1].count, kMaxFrames});
            interleave(p[0].data, p[1].data, lane.frames, lane.store.data());
            lane.clock = cycle;
        } else {
            uncovered |= lane.involved.load(std::memory_order_relaxed);
        }
        const bool held = b[0] && b[1] && fed;
        lane.streak.store(held ? lane.streak.load(std::memory_order_relaxed) + 1 : 0, std::memory_order_relaxed);
        for (std::size_t c = 0; c < 2; ++c)
            if (b[c]) pw_filter_queue_buffer(sides[c], b[c]);
    }
    ln->clock = cycle;
    ln->uncovered = uncovered;
    ln->ran = true;
    if (fed) ln->cycles.fetch_add(1, std::memory_order_relaxed);
    for (auto& r : ln->runs)
        if (Run* run = r.load(std::memory_order_acquire)) feed(*run, kLanesFeed, nullptr, position);
}

}  // namespace korvel::audio
