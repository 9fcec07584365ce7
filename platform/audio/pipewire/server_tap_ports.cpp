// Whether the ports of a tap's sink hold a format: one the server suspended while it
// handed a link its buffers keeps none while the link stays active, and that side of the
// tap is handed only zeros however its player plays.

#include "platform/audio/pipewire/server_impl.h"

namespace korvel::audio {

const pw_port_events tap_port_events = [] {
    pw_port_events e{};
    e.version = PW_VERSION_PORT_EVENTS;
    e.info = &PipeWireServer::Impl::on_tap_port_info;
    return e;
}();

void PipeWireServer::Impl::watch_tap_port(std::uint32_t id) {
    auto watch = std::make_unique<TapPort>();
    watch->impl = this;
    watch->proxy = static_cast<pw_port*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Port, PW_VERSION_PORT, 0));
    if (!watch->proxy) return;
    pw_port_add_listener(watch->proxy, &watch->listener, &tap_port_events, watch.get());
    tap_ports[id] = std::move(watch);
}

// A port lists its format readable while it holds one, as it lists its buffers.
void PipeWireServer::Impl::on_tap_port_info(void* data, const pw_port_info* info) {
    if (!info || !(info->change_mask & PW_PORT_CHANGE_MASK_PARAMS)) return;
    auto* port = static_cast<TapPort*>(data);
    for (std::uint32_t i = 0; i < info->n_params; ++i) {
        if (info->params[i].id != SPA_PARAM_Format) continue;
        std::lock_guard lock(port->impl->mu);
        port->holds_format = (info->params[i].flags & SPA_PARAM_INFO_READ) != 0;
    }
}

std::array<bool, 2> PipeWireServer::Impl::unformatted(const std::string& name) {
    std::array<bool, 2> sides{};
    const Node* sink = node_named(name);
    if (!sink) return sides;
    for (const auto& [id, link] : links) {
        if (link.in_node != sink->pw_id) continue;
        const auto watch = tap_ports.find(link.in_port);
        const auto port = ports.find(link.in_port);
        if (watch == tap_ports.end() || port == ports.end() || watch->second->holds_format) continue;
        if (port->second.channel == "FL") sides[0] = true;
        else if (port->second.channel == "FR") sides[1] = true;
    }
    return sides;
}

}  // namespace korvel::audio
