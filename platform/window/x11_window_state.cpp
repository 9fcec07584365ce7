#include "platform/window/x11_window_state.h"

#include "platform/window/x11_reply.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace korvel::platform::window {

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) { return x11Atom(c, name); }

// The 32-bit values of a property (at most 64 of them), none when it is not set.
std::optional<std::vector<std::uint32_t>> cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    const auto cookie = xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<std::uint32_t>(values, values + count);
}

constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

// The atoms asked about, interned once per connection (made when missing, so that one a
// window manager makes later is the same atom).
struct Atoms {
    xcb_atom_t wmState, netState, hidden, desktop, current;
};
const Atoms& atoms(xcb_connection_t* c) {
    static xcb_connection_t* known = nullptr;
    static Atoms held{};
    if (known != c) {
        held = {atom(c, "WM_STATE"), atom(c, "_NET_WM_STATE"), atom(c, "_NET_WM_STATE_HIDDEN"), atom(c, "_NET_WM_DESKTOP"),
                atom(c, "_NET_CURRENT_DESKTOP")};
        known = c;
    }
    return held;
}

}  // namespace

bool x11WindowShown(xcb_connection_t* c, xcb_window_t w) {
    if (c == nullptr || w == XCB_WINDOW_NONE || xcb_connection_has_error(c)) return false;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return false;
    const Atoms& known = atoms(c);
    if (auto state = cardinals(c, w, known.wmState); state && !state->empty() && (*state)[0] == kIconicState) return false;
    if (auto states = cardinals(c, w, known.netState); states && known.hidden != XCB_ATOM_NONE)
        for (std::uint32_t s : *states)
            if (s == known.hidden) return false;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!geometry) return false;
    const auto desktop = cardinals(c, w, known.desktop);
    const auto current = cardinals(c, geometry->root, known.current);
    if (desktop && current && !desktop->empty() && !current->empty() && (*desktop)[0] != kAllDesktops &&
        (*desktop)[0] != (*current)[0])
        return false;
    return true;
}

bool x11WindowIconic(xcb_connection_t* c, xcb_window_t w) {
    if (c == nullptr || w == XCB_WINDOW_NONE || xcb_connection_has_error(c)) return false;
    const auto state = cardinals(c, w, atoms(c).wmState);
    return state && !state->empty() && (*state)[0] == kIconicState;
}

bool x11WindowEmbedded(xcb_connection_t* c, xcb_window_t w, int (&frame)[4]) {
    if (c == nullptr || w == XCB_WINDOW_NONE || xcb_connection_has_error(c)) return false;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree || tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return false;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    if (!attributes || attributes->map_state == XCB_MAP_STATE_UNMAPPED) return false;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    Reply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, tree->root, 0, 0), nullptr));
    if (!geometry || !at) return false;
    frame[0] = at->dst_x;
    frame[1] = at->dst_y;
    frame[2] = geometry->width;
    frame[3] = geometry->height;
    return true;
}

bool x11WindowExists(xcb_connection_t* connection, xcb_window_t window) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), &error));
    std::free(error);
    return reply != nullptr;
}

}  // namespace korvel::platform::window
