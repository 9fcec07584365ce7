// The lobbies: where a new stream plays until its info tells where it goes, heard through
// the global tap, one stream to a lobby.

#include "platform/audio/pipewire/server_impl.h"

namespace korvel::audio {

// The first global tap that takes its processes off their devices, as `route_streams`
// finds it for a stream.
std::string PipeWireServer::Impl::lobby_tap() {
    for (auto& [id, t] : taps)
        if (t.node && t.desc->global_excluding && tap_active(id, t))
            if (const Node* sink = node_named(t.node_name); sink && !node_ports(sink->pw_id, false, false).empty())
                return t.node_name;
    return {};
}

void PipeWireServer::Impl::drop_lobby(Lobby& l) {
    for (auto& [pair, link] : l.links) {
        spa_hook_remove(&link->listener);
        pw_proxy_destroy(link->proxy);
    }
    l.links.clear();
    if (l.proxy) pw_proxy_destroy(l.proxy);
    l.proxy = nullptr;
}

// A null sink of the server's, made for this connection and gone with it. Never
// suspended: a stream linked in wakes it no later than its tap. Each is named anew, so
// that one let go a moment ago is never taken for it.
void PipeWireServer::Impl::make_lobby() {
    const std::uint32_t number = lobbies_made++;
    const std::string name = kLobbyPrefix + std::to_string(number);
    pw_properties* props = pw_properties_new(
        "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION,
        "korvel: players starting", PW_KEY_MEDIA_CLASS, kLobbyClass, "audio.position", "FL,FR",
        PW_KEY_OBJECT_LINGER, "false", PW_KEY_NODE_VIRTUAL, "true", PW_KEY_PRIORITY_SESSION, "0",
        PW_KEY_PRIORITY_DRIVER, "0", "monitor.channel-volumes", "false", "session.suspend-timeout-seconds", "0",
        nullptr);
    auto* proxy = static_cast<pw_proxy*>(
        pw_core_create_object(core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_properties_free(props);
    if (proxy) lobbies[number] = Lobby{name, proxy, {}, {}, {}};
}

void PipeWireServer::Impl::fit_lobbies() {
    const std::string tap_name = core ? lobby_tap() : std::string();
    if (tap_name.empty()) {
        for (auto& [number, l] : lobbies) drop_lobby(l);
        lobbies.clear();
        return;
    }
    // The first free lobby is kept ready; each other one goes once free a while. A stream
    // starting while none is free is given a new one, if the bound allows.
    const auto now = std::chrono::steady_clock::now();
    bool ready = false;
    for (auto it = lobbies.begin(); it != lobbies.end();) {
        Lobby& l = it->second;
        if (lobby_taken(l) || now < l.quiet_until) {
            l.free_since.reset();
        } else {
            if (!l.free_since) l.free_since = now;
            if (ready && now >= *l.free_since + kSpareLobbyHold) {
                drop_lobby(l);
                it = lobbies.erase(it);
                continue;
            }
            ready = true;
        }
        ++it;
    }
    if (!ready && lobbies.size() < kMaxLobbies) make_lobby();
    for (auto& [number, l] : lobbies) fit_lobby_links(l, tap_name, now);
}

// Its monitor plays into the tap only while a stream is in it or on its way there, and a
// moment after one left, for the session manager's link made late: an idle lobby leaves
// the tap out of the cycle, as any tap nothing plays into.
void PipeWireServer::Impl::fit_lobby_links(Lobby& l, const std::string& tap_name,
                                           std::chrono::steady_clock::time_point now) {
    const Node* node = node_named(l.name);
    const Node* tap = node_named(tap_name);
    const bool heard = lobby_taken(l) || now < l.quiet_until;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted;
    if (node && tap && heard) {
        auto monitors = node_ports(node->pw_id, true, true);
        auto inputs = node_ports(tap->pw_id, false, false);
        for (std::size_t c = 0; c < monitors.size() && c < inputs.size(); ++c)
            wanted.emplace_back(port_id(monitors[c]), port_id(inputs[c]));
    }
    std::erase_if(l.links, [&](auto& link) {
        if (!link.second->failed && std::find(wanted.begin(), wanted.end(), link.first) != wanted.end()) return false;
        spa_hook_remove(&link.second->listener);
        pw_proxy_destroy(link.second->proxy);
        return true;
    });
    // Passive: with nothing playing into the lobby, the tap is not run for it.
    for (auto [out, in] : wanted)
        if (!l.links.count({out, in}))
            if (auto made = make_link(out, in, true)) l.links[{out, in}] = std::move(made);
}

PipeWireServer::Impl::Lobby* PipeWireServer::Impl::lobby_named(const std::string& name) {
    for (auto& [number, l] : lobbies)
        if (l.name == name) return &l;
    return nullptr;
}

const PipeWireServer::Impl::Lobby* PipeWireServer::Impl::lobby_of(std::uint32_t node) {
    for (auto& [number, l] : lobbies)
        if (const Node* n = node_named(l.name); n && n->pw_id == node) return &l;
    return nullptr;
}

bool PipeWireServer::Impl::lobby_taken(const Lobby& l) {
    if (std::any_of(nodes.begin(), nodes.end(), [&](auto& n) { return n.second->lobby == l.name; })) return true;
    const Node* node = node_named(l.name);
    return node && std::any_of(links.begin(), links.end(), [&](auto& link) { return link.second.in_node == node->pw_id; });
}

PipeWireServer::Impl::Lobby* PipeWireServer::Impl::free_lobby(std::chrono::steady_clock::time_point now) {
    const Node* tap = node_named(lobby_tap());
    if (!tap || node_ports(tap->pw_id, false, false).empty()) return nullptr;
    for (auto& [number, l] : lobbies) {
        const Node* node = node_named(l.name);
        // With its monitor's ports there, for its links into the tap made with the route.
        if (node && !node_ports(node->pw_id, false, false).empty() && !node_ports(node->pw_id, true, true).empty() &&
            now >= l.quiet_until && !lobby_taken(l))
            return &l;
    }
    return nullptr;
}

std::optional<std::chrono::steady_clock::time_point> PipeWireServer::Impl::lobby_wait_ends(
    std::chrono::steady_clock::time_point now) {
    std::optional<std::chrono::steady_clock::time_point> first;
    const auto sooner = [&](std::chrono::steady_clock::time_point t) {
        if (now < t && (!first || t < *first)) first = t;
    };
    bool ready = false;
    for (auto& [number, l] : lobbies) {
        sooner(l.quiet_until);
        if (!l.free_since) continue;
        if (ready) sooner(*l.free_since + kSpareLobbyHold);
        ready = true;
    }
    return first;
}

}  // namespace korvel::audio
