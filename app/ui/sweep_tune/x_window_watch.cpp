/*
 * Watches the X event stream for window changes and calls `changed_` for them. The constructor
 * resolves the property names to atoms once, the filter compares each property event with that
 * list, and a match queues the callback on the event loop.
 */
#include "app/ui/sweep_tune/x_window_watch.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>

namespace korvel::app {

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    // The 0 lets the server create a name it does not know yet, so an atom is there to compare
    // even before another program uses it.
    const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}  // namespace

XWindowWatch::XWindowWatch(xcb_connection_t* c, std::function<void()> changed) : changed_(std::move(changed)) {
    for (const char* name : {"WM_STATE", "_NET_WM_STATE", "_NET_WM_DESKTOP", "_NET_CURRENT_DESKTOP"})
        atoms_.push_back(internAtom(c, name));
}

bool XWindowWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client.
    switch (event->response_type & 0x7f) {
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY: later(); break;
    case XCB_PROPERTY_NOTIFY:
        if (std::ranges::find(atoms_, reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom) != atoms_.end())
            later();
        break;
    default: break;
    }
    return false;
}

void XWindowWatch::later() { QMetaObject::invokeMethod(qApp, changed_, Qt::QueuedConnection); }

}  // namespace korvel::app
