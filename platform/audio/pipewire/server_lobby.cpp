// The lobby: where a new stream plays until its info tells where it goes, heard through
// the global tap.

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

void PipeWireServer::Impl::drop_lobby() {
    for (auto& [pair, link] : lobby_links) {
        spa_hook_remove(&link->listener);
        pw_proxy_destroy(link->proxy);
    }
    lobby_links.clear();
    if (lobby) pw_proxy_destroy(lobby);
    lobby = nullptr;
}

void PipeWireServer::Impl::fit_lobby() {
    const std::string tap_name = core ? lobby_tap() : std::string();
    if (tap_name.empty()) {
        drop_lobby();
        return;
    }
    if (!lobby) {
        // A null sink of the server's, made for this connection and gone with it. Never
        // suspended: a stream linked in wakes it no later than its tap.
        pw_properties* props = pw_properties_new(
            "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, kLobbyName, PW_KEY_NODE_DESCRIPTION,
            "korvel: players starting", PW_KEY_MEDIA_CLASS, kLobbyClass, "audio.position", "FL,FR",
            PW_KEY_OBJECT_LINGER, "false", PW_KEY_NODE_VIRTUAL, "true", PW_KEY_PRIORITY_SESSION, "0",
            PW_KEY_PRIORITY_DRIVER, "0", "monitor.channel-volumes", "false", "session.suspend-timeout-seconds", "0",
            nullptr);
        lobby = static_cast<pw_proxy*>(
            pw_core_create_object(core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
        pw_properties_free(props);
        if (!lobby) return;
    }
    // Its monitor plays into the tap only while a stream is in it or on its way there, and
    // a moment after one left, for the session manager's link made late: an idle lobby
    // leaves the tap out of the cycle, as any tap nothing plays into.
    const Node* node = node_named(kLobbyName);
    const Node* tap = node_named(tap_name);
    const bool heard = lobby_taken() || std::chrono::steady_clock::now() < lobby_quiet_until;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted;
    if (node && tap && heard) {
        auto monitors = node_ports(node->pw_id, true, true);
        auto inputs = node_ports(tap->pw_id, false, false);
        for (std::size_t c = 0; c < monitors.size() && c < inputs.size(); ++c)
            wanted.emplace_back(port_id(monitors[c]), port_id(inputs[c]));
    }
    std::erase_if(lobby_links, [&](auto& l) {
        if (!l.second->failed && std::find(wanted.begin(), wanted.end(), l.first) != wanted.end()) return false;
        spa_hook_remove(&l.second->listener);
        pw_proxy_destroy(l.second->proxy);
        return true;
    });
    // Passive: with nothing playing into the lobby, the tap is not run for it.
    for (auto [out, in] : wanted)
        if (!lobby_links.count({out, in}))
            if (auto made = make_link(out, in, true)) lobby_links[{out, in}] = std::move(made);
}

bool PipeWireServer::Impl::lobby_taken() {
    if (std::any_of(nodes.begin(), nodes.end(), [](auto& n) { return n.second->lobbied; })) return true;
    const Node* node = node_named(kLobbyName);
    return node && std::any_of(links.begin(), links.end(), [&](auto& l) { return l.second.in_node == node->pw_id; });
}

bool PipeWireServer::Impl::lobby_free(std::chrono::steady_clock::time_point now) {
    const Node* node = lobby ? node_named(kLobbyName) : nullptr;
    // With its monitor's ports there, for its links into the tap made with the route.
    if (!node || node_ports(node->pw_id, false, false).empty() || node_ports(node->pw_id, true, true).empty() ||
        now < lobby_quiet_until)
        return false;
    const Node* tap = node_named(lobby_tap());
    if (!tap || node_ports(tap->pw_id, false, false).empty()) return false;
    return !lobby_taken();
}

}  // namespace korvel::audio
