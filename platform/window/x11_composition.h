#pragma once
// How an X screen draws a window that is partly transparent. A compositing manager owns the
// screen's _NET_WM_CM_S<n> selection while it runs; without one the server shows a window's
// pixels as they are, so a transparent pixel of a 32-bit window comes out black. A desktop
// that also blurs what lies behind a window which asks for it announces the blur property,
// _KDE_NET_WM_BLUR_BEHIND_REGION, among the root window's _NET_SUPPORTED. Each question is a
// few round trips to the server, waited for; the thread that owns the connection asks.

#include <cstdint>
#include <vector>

#include <xcb/xcb.h>

namespace korvel::platform::window {

struct X11Composition {
    bool composited = false;  // a compositing manager runs on the window's screen
    bool blurs = false;       // and it blurs behind a window that sets the blur region
};

// For the screen that `window` lies on; nothing composited when the server cannot say.
X11Composition x11Composition(xcb_connection_t* connection, xcb_window_t window);

// A rectangle of a window, in its own pixels.
struct X11Rect {
    std::int32_t x, y;
    std::uint32_t width, height;
};

// Asks the desktop to blur what lies behind these parts of `window`; an empty list takes
// the request back.
void x11BlurBehind(xcb_connection_t* connection, xcb_window_t window, const std::vector<X11Rect>& region);

// Tells the desktop that `window` draws its own shadow in a transparent margin of these
// widths round its face (_GTK_FRAME_EXTENTS: left, right, top, bottom) and that it wants
// no shadow cast for it (_COMPTON_SHADOW 0), so a compositor that honours either casts none
// of its own round the whole window; all zero takes both back.
void x11OwnShadow(xcb_connection_t* connection, xcb_window_t window, std::uint32_t left, std::uint32_t right,
                  std::uint32_t top, std::uint32_t bottom);

// The compositors of the compton line read _COMPTON_SHADOW on the window they draw: a
// window manager's frame round `window` (its parent below the root), not `window` itself.
// Sets it to 0 there (or takes it back when `none` is false) and answers the frame, none
// while the window is not framed. `marked` is the frame answered before: one already
// marked is left alone.
xcb_window_t x11FrameWithoutShadow(xcb_connection_t* connection, xcb_window_t window, bool none, xcb_window_t marked);

}  // namespace korvel::platform::window
