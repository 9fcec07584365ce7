#include "platform/window/x11_composition.h"

#include "platform/window/x11_reply.h"

#include <string>

namespace korvel::platform::window {

namespace {

// An atom the server already knows, none otherwise: asking does not make it.
xcb_atom_t knownAtom(xcb_connection_t* c, const std::string& name) { return x11Atom(c, name, true); }

// Whether the root's _NET_SUPPORTED lists `wanted` (read in pages of 1024 atoms).
bool supported(xcb_connection_t* c, xcb_window_t root, xcb_atom_t wanted) {
    const xcb_atom_t list = knownAtom(c, "_NET_SUPPORTED");
    if (list == XCB_ATOM_NONE || wanted == XCB_ATOM_NONE) return false;
    for (std::uint32_t offset = 0; offset < 16 * 1024;) {
        const auto cookie = xcb_get_property(c, 0, root, list, XCB_ATOM_ATOM, offset, 1024);
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
        if (!reply || reply->format != 32) return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < count; ++i)
            if (atoms[i] == wanted) return true;
        if (reply->bytes_after == 0) return false;
        offset += static_cast<std::uint32_t>(count);
    }
    return false;
}

}  // namespace

X11Composition x11Composition(xcb_connection_t* c, xcb_window_t w) {
    X11Composition said;
    if (c == nullptr || w == XCB_WINDOW_NONE || xcb_connection_has_error(c)) return said;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!geometry) return said;
    // The screen's number is the root's place among the server's roots.
    int screen = 0;
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(c)); roots.rem; xcb_screen_next(&roots), ++screen)
        if (roots.data->root == geometry->root) break;
    const xcb_atom_t selection = knownAtom(c, "_NET_WM_CM_S" + std::to_string(screen));
    if (selection == XCB_ATOM_NONE) return said;  // no compositing manager ever ran here
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    said.composited = owner && owner->owner != XCB_WINDOW_NONE;
    if (said.composited) said.blurs = supported(c, geometry->root, knownAtom(c, "_KDE_NET_WM_BLUR_BEHIND_REGION"));
    return said;
}

void x11BlurBehind(xcb_connection_t* c, xcb_window_t w, const std::vector<X11Rect>& region) {
    if (c == nullptr || w == XCB_WINDOW_NONE || xcb_connection_has_error(c)) return;
    const xcb_atom_t blur = x11Atom(c, "_KDE_NET_WM_BLUR_BEHIND_REGION");
    if (blur == XCB_ATOM_NONE) return;
    if (region.empty()) {
        xcb_delete_property(c, w, blur);
    } else {
        // x, y, width, height per rectangle, as 32-bit cardinals.
        std::vector<std::uint32_t> values;
        values.reserve(region.size() * 4);
        for (const X11Rect& r : region)
            values.insert(values.end(), {static_cast<std::uint32_t>(r.x), static_cast<std::uint32_t>(r.y), r.width, r.height});
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, blur, XCB_ATOM_CARDINAL, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
    }
    xcb_flush(c);
}

void x11OwnShadow(xcb_connection_t* c, xcb_window_t w, std::uint32_t left, std::uint32_t right, std::uint32_t top,
                  std::uint32_t bottom) {
    if (c == nullptr || w == XCB_WINDOW_NONE || xcb_connection_has_error(c)) return;
    const xcb_atom_t extents = x11Atom(c, "_GTK_FRAME_EXTENTS");
    // The compositors of the compton line cast a shadow round any window their rules do
    // not exclude, whatever its frame extents; this one they always honour.
    const xcb_atom_t shadow = x11Atom(c, "_COMPTON_SHADOW");
    if (extents == XCB_ATOM_NONE || shadow == XCB_ATOM_NONE) return;
    if (left == 0 && right == 0 && top == 0 && bottom == 0) {
        xcb_delete_property(c, w, extents);
        xcb_delete_property(c, w, shadow);
    } else {
        const std::uint32_t values[] = {left, right, top, bottom};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, extents, XCB_ATOM_CARDINAL, 32, 4, values);
        const std::uint32_t none = 0;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, shadow, XCB_ATOM_CARDINAL, 32, 1, &none);
    }
    xcb_flush(c);
}

xcb_window_t x11FrameWithoutShadow(xcb_connection_t* c, xcb_window_t w, bool none, xcb_window_t marked) {
    if (c == nullptr || w == XCB_WINDOW_NONE || xcb_connection_has_error(c)) return XCB_WINDOW_NONE;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree || tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
    const xcb_window_t frame = tree->parent;
    if (none && frame == marked) return frame;
    const xcb_atom_t shadow = x11Atom(c, "_COMPTON_SHADOW");
    if (shadow == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
    if (none) {
        const std::uint32_t off = 0;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, frame, shadow, XCB_ATOM_CARDINAL, 32, 1, &off);
    } else {
        xcb_delete_property(c, frame, shadow);
    }
    xcb_flush(c);
    return none ? frame : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

}  // namespace korvel::platform::window
