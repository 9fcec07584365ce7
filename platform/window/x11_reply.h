#pragma once
// What the X11 questions share: a reply freed when it goes, and atoms by name.

#include <cstdlib>
#include <memory>
#include <string_view>

#include <xcb/xcb.h>

namespace korvel::platform::window {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The atom of `name`, made when the server does not know it yet, unless `onlyKnown` (then
// none for an atom nobody made).
inline xcb_atom_t x11Atom(xcb_connection_t* c, std::string_view name, bool onlyKnown = false) {
    const auto cookie = xcb_intern_atom(c, onlyKnown ? 1 : 0, static_cast<std::uint16_t>(name.size()), name.data());
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace korvel::platform::window
