#pragma once
// What the window manager says of a client's window, read over a connection of the test's
// own: its ICCCM WM_STATE, and where openbox draws the frame's iconify button.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <QPoint>
#include <QRect>

#include <xcb/xcb.h>

namespace korvel::app::testing {

inline constexpr std::uint32_t kNormalState = 1, kIconicState = 3;

// The window's WM_STATE (1 normal, 3 iconic); none before the window manager manages it.
inline std::optional<std::uint32_t> wmState(xcb_connection_t* c, xcb_window_t w) {
    const char* name = "WM_STATE";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!atom) return std::nullopt;
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom->atom, atom->atom, 0, 2), nullptr);
    std::free(atom);
    std::optional<std::uint32_t> state;
    if (reply && xcb_get_property_value_length(reply) >= 4) state = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return state;
}

// The rectangle, in root coordinates, of the frame the window manager put `client` in (the
// client's own when it is not framed); none when the server does not know it.
inline std::optional<QRect> frameRect(xcb_connection_t* c, xcb_window_t client) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, client), nullptr);
    if (!tree) return std::nullopt;
    const xcb_window_t framed = tree->parent != tree->root ? tree->parent : client;
    std::free(tree);
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, framed), nullptr);
    if (!geometry) return std::nullopt;
    auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, framed, geometry->root, 0, 0), nullptr);
    std::optional<QRect> r;
    if (at) r = QRect(at->dst_x, at->dst_y, geometry->width + 2 * geometry->border_width, geometry->height + 2 * geometry->border_width);
    std::free(at);
    std::free(geometry);
    return r;
}

// Whether openbox's frame of `client` is whole and still: as big as the client with the
// frame's edges (_NET_FRAME_EXTENTS). While openbox animates an iconify or its undoing the
// frame shrinks or grows in steps, and a press on its title bar is not taken.
inline bool frameAtRest(xcb_connection_t* c, xcb_window_t client) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, client), nullptr);
    const xcb_window_t frame = tree ? tree->parent : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    const bool framed = tree && tree->parent != tree->root;
    std::free(tree);
    if (!framed) return false;
    const char* name = "_NET_FRAME_EXTENTS";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!atom) return false;
    auto* extents = xcb_get_property_reply(c, xcb_get_property(c, 0, client, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    std::free(atom);
    std::uint32_t edge[4] = {};
    const bool told = extents && xcb_get_property_value_length(extents) == 16;
    if (told) std::memcpy(edge, xcb_get_property_value(extents), sizeof edge);
    std::free(extents);
    auto* inner = xcb_get_geometry_reply(c, xcb_get_geometry(c, client), nullptr);
    auto* outer = xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr);
    const bool rest = told && inner && outer && outer->width == inner->width + edge[0] + edge[1] &&
                      outer->height == inner->height + edge[2] + edge[3];
    std::free(inner);
    std::free(outer);
    return rest;
}

// The centre, in root coordinates, of the iconify button openbox draws in the title bar of
// `client`'s frame: openbox's title bar is a window of the frame holding one small square
// window per button and one wide window for the title, the buttons not shown unmapped. In
// its default layout (icon, title, iconify, maximise, close) the iconify button is the first
// shown square right of the title. None when the frame holds no such row.
inline std::optional<QPoint> openboxIconifyButton(xcb_connection_t* c, xcb_window_t client) {
    auto children = [c](xcb_window_t w) {
        std::vector<xcb_window_t> out;
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!tree) return out;
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        out.assign(kids, kids + xcb_query_tree_children_length(tree));
        std::free(tree);
        return out;
    };
    auto parentOf = [c](xcb_window_t w) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        const xcb_window_t parent = tree ? tree->parent : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
        std::free(tree);
        return parent;
    };
    // A shown window's rectangle in root coordinates.
    auto shownAt = [c](xcb_window_t w) -> std::optional<QRect> {
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!viewable) return std::nullopt;
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (!geometry) return std::nullopt;
        auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, geometry->root, 0, 0), nullptr);
        std::optional<QRect> r;
        if (at) r = QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
        std::free(at);
        std::free(geometry);
        return r;
    };
    const xcb_window_t frame = parentOf(client);
    const auto clientAt = shownAt(client);
    if (frame == XCB_WINDOW_NONE || !clientAt) return std::nullopt;
    for (xcb_window_t bar : children(frame)) {
        const auto barAt = shownAt(bar);
        // The title bar: above the client, as wide as it.
        if (!barAt || barAt->bottom() >= clientAt->top() || barAt->width() < clientAt->width() || barAt->height() < 8) continue;
        std::vector<QRect> squares;
        std::optional<QRect> title;
        for (xcb_window_t part : children(bar)) {
            const auto partAt = shownAt(part);
            if (!partAt || partAt->height() < 6) continue;
            if (partAt->width() == partAt->height()) squares.push_back(*partAt);
            else if (!title || partAt->width() > title->width()) title = *partAt;
        }
        if (!title) continue;
        std::optional<QRect> first;
        for (const QRect& square : squares)
            if (square.left() > title->right() && (!first || square.left() < first->left())) first = square;
        if (first) return first->center();
    }
    return std::nullopt;
}

}  // namespace korvel::app::testing
