#pragma once
// The pointer of the tests' X server moved and pressed as a user's hand does, through the
// XTEST extension over a connection of its own: the events go where real ones go (the
// window under the pointer, through every grab of the window manager and of other clients),
// not straight to a widget. A second client of the same server, as another program's
// windows are: it maps a window and a modal prompt of its own that take the keyboard, and
// moves other clients' windows.
#include <poll.h>
#include <sys/uio.h>

#include <chrono>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <QPoint>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace korvel::app::testing {

class XPointer {
public:
    XPointer() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        auto cookie = xcb_query_extension(c_, 5, "XTEST");
        if (auto* reply = xcb_query_extension_reply(c_, cookie, nullptr)) {
            if (reply->present) xtest_ = reply->major_opcode;
            std::free(reply);
        }
    }
    ~XPointer() { xcb_disconnect(c_); }
    XPointer(const XPointer&) = delete;
    XPointer& operator=(const XPointer&) = delete;
    bool ready() const { return !xcb_connection_has_error(c_) && xtest_ != 0; }

    void moveTo(QPoint at) { fake(XCB_MOTION_NOTIFY, 0, at); }
    // A press and a release of `button` (1 primary, 3 secondary) where the pointer is.
    void click(int button) {
        fake(XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button));
        fake(XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button));
    }
    void clickAt(QPoint at, int button) {
        moveTo(at);
        click(button);
    }

    // A main window of this other client, mapped: the window manager gives it the keyboard.
    void openWindow() {
        main_ = window(200, 200, 320, 200, "A program");
        xcb_map_window(c_, main_);
        sync();
    }
    // A modal dialog of it over its main window, mapped: the window manager gives it the
    // keyboard, as it does a prompt. Both go with `closeAll` or this.
    void openPrompt() {
        dialog_ = window(260, 260, 240, 120, "A program's prompt");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, dialog_, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &main_);
        const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE_DIALOG"), modal = atom("_NET_WM_STATE_MODAL");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, dialog_, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                            &type);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, dialog_, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &modal);
        xcb_map_window(c_, dialog_);
        sync();
    }
    // The window that has the X server's keyboard focus.
    xcb_window_t focus() {
        auto* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const xcb_window_t at = reply ? reply->focus : 0;
        std::free(reply);
        return at;
    }
    bool windowHasFocus() { return main_ != 0 && focus() == main_; }
    bool promptHasFocus() { return dialog_ != 0 && focus() == dialog_; }
    // Moves a window of any client, as the window manager moving it would: a managed
    // window's move goes to the window manager, which carries it out.
    void moveWindow(xcb_window_t id, QPoint to) {
        const std::uint32_t at[] = {static_cast<std::uint32_t>(to.x()), static_cast<std::uint32_t>(to.y())};
        xcb_configure_window(c_, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
        sync();
    }
    // Hears from now on of every change of a window's place (its StructureNotify events), as
    // any client may.
    void watch(xcb_window_t id) {
        const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_change_window_attributes(c_, id, XCB_CW_EVENT_MASK, mask);
        sync();
    }
    // Waits at most `ms`, handling none of the calling thread's other events, until the
    // window manager tells the watched window that it now lies at `at` (the ConfigureNotify
    // it sends; every client watching the window gets it at once); the places it told of
    // before go into `before` when given.
    bool toldAt(QPoint at, int ms, std::vector<QPoint>* before = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const auto* moved = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
                const bool sent = (event->response_type & 0x80) != 0 &&
                                  (event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY;
                const QPoint place(moved->x, moved->y);
                std::free(event);
                if (sent && place == at) return true;
                if (sent && before) before->push_back(place);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || xcb_connection_has_error(c_)) return false;
            pollfd socket{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&socket, 1, static_cast<int>(left));
        }
    }
    void closeAll() {
        for (xcb_window_t* w : {&dialog_, &main_})
            if (*w) xcb_destroy_window(c_, std::exchange(*w, 0));
        sync();
    }

private:
    void fake(std::uint8_t type, std::uint8_t detail, QPoint at = {}) {
        std::uint8_t request[36] = {};
        request[1] = 2;  // FakeInput
        request[4] = type;
        request[5] = detail;
        std::memcpy(request + 12, &root_, 4);
        const auto x = static_cast<std::int16_t>(at.x()), y = static_cast<std::int16_t>(at.y());
        std::memcpy(request + 24, &x, 2);
        std::memcpy(request + 26, &y, 2);
        iovec parts[3];
        parts[2].iov_base = request;
        parts[2].iov_len = sizeof request;
        xcb_protocol_request_t header{1, nullptr, xtest_, 1};
        xcb_send_request(c_, 0, &parts[2], &header);
        sync();
    }
    xcb_window_t window(int x, int y, int w, int h, const std::string& title) {
        const xcb_window_t id = xcb_generate_id(c_);
        const std::uint32_t values[] = {0xffe8e4dc};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, root_, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
        return id;
    }
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0, main_ = 0, dialog_ = 0;
    std::uint8_t xtest_ = 0;
};

}  // namespace korvel::app::testing
