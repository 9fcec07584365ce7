#pragma once
// Whether an X window is in front of the user as the X server and the window manager tell
// it: viewable (it and every window above it mapped), not iconic (the ICCCM WM_STATE), not
// hidden (_NET_WM_STATE_HIDDEN), and on the desktop that shows (its _NET_WM_DESKTOP against
// the root's _NET_CURRENT_DESKTOP, when both are set). Each question is a few round trips
// to the server, waited for; a window the server no longer knows is not shown. The thread
// that owns the connection asks (the atoms it asks about are kept for that connection).

#include <xcb/xcb.h>

namespace korvel::platform::window {

bool x11WindowShown(xcb_connection_t* connection, xcb_window_t window);

// Whether the window manager keeps the window iconic (its WM_STATE says so), whatever the
// window's client was last told.
bool x11WindowIconic(xcb_connection_t* connection, xcb_window_t window);

// Whether the server still knows the window: false once it was destroyed, by its own
// client or another (xkill, a window manager's kill).
bool x11WindowExists(xcb_connection_t* connection, xcb_window_t window);

// Where a window made as a top-level one lies on the screen once it is inside another
// client's window (a tray icon the tray has taken in: its parent is not the root, and it
// is mapped): x, y, width, height in root coordinates, as the server has it now. False
// while it is not.
bool x11WindowEmbedded(xcb_connection_t* connection, xcb_window_t window, int (&frame)[4]);

}  // namespace korvel::platform::window
