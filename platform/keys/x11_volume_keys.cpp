/*
 * Finds the key codes of three keysyms in the server's keyboard map, grabs each on the root window
 * and records it in grabbed_, which press matches events against and release walks to undo the
 * grabs. The connection is borrowed and the destructor still uses it, so it must outlive the
 * object. Codes are looked up once, when grabbing, so a later change of the keyboard map isn't
 * followed.
 */
#include "platform/keys/x11_volume_keys.h"

#include <cstdlib>

namespace korvel::platform {

namespace {

// The reply of a request, freed with it.
template <class Reply>
struct Owned {
    Reply* reply;
    ~Owned() { std::free(reply); }
};

}  // namespace

std::vector<xcb_keycode_t> X11VolumeKeys::keycodes(xcb_connection_t* connection, std::uint32_t keysym) {
    std::vector<xcb_keycode_t> codes;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (!setup || setup->max_keycode < setup->min_keycode) return codes;
    const std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto cookie = xcb_get_keyboard_mapping(connection, setup->min_keycode, count);
    Owned<xcb_get_keyboard_mapping_reply_t> mapping{xcb_get_keyboard_mapping_reply(connection, cookie, nullptr)};
    if (!mapping.reply) return codes;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.reply);
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.reply);
    const int perCode = mapping.reply->keysyms_per_keycode;
    if (perCode <= 0) return codes;
    // The map is one flat array with perCode keysyms for each key code. With a lowest code of 8
    // and 7 keysyms per code, index 815 belongs to code 8 + 815 / 7 = 124.
    for (int i = 0; i < length; ++i)
        if (syms[i] == keysym) {
            const auto code = static_cast<xcb_keycode_t>(setup->min_keycode + i / perCode);
            // Codes come in rising order, so comparing with the last one is enough to keep a key
            // with the keysym in several columns from being listed twice.
            if (codes.empty() || codes.back() != code) codes.push_back(code);
        }
    return codes;
}

std::unique_ptr<X11VolumeKeys> X11VolumeKeys::grab(xcb_connection_t* connection) {
    if (!connection || xcb_connection_has_error(connection)) return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (!screens.rem) return nullptr;
    // Made before the first grab, so that each early return below destroys it and so undoes the
    // grabs already recorded.
    std::unique_ptr<X11VolumeKeys> keys(new X11VolumeKeys(connection, screens.data->root));
    const std::pair<std::uint32_t, VolumeKeyPress> wanted[] = {
        {raiseSym, VolumeKeyPress::up}, {lowerSym, VolumeKeyPress::down}, {muteSym, VolumeKeyPress::mute}};
    for (const auto& [sym, key] : wanted) {
        const auto codes = keycodes(connection, sym);
        if (codes.empty()) return nullptr;  // a key this keyboard lacks: none of them
        for (xcb_keycode_t code : codes) {
            // Any modifiers: Shift+Alt is the fine step, and Num Lock or Caps Lock must not matter.
            auto cookie = xcb_grab_key_checked(connection, 1, keys->root_, XCB_MOD_MASK_ANY, code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // Waits for the server's verdict on this one grab, so a refusal is known before the
            // next is tried.
            if (xcb_generic_error_t* refused = xcb_request_check(connection, cookie)) {
                std::free(refused);
                return nullptr;  // the destructor lets the others go
            }
            // Recorded only once granted, so release ungrabs just what this object holds.
            keys->grabbed_.push_back({code, key});
        }
    }
    xcb_flush(connection);
    return keys;
}

X11VolumeKeys::~X11VolumeKeys() { release(); }

void X11VolumeKeys::release() {
    if (grabbed_.empty()) return;
    // On a broken connection there is nothing to send; the server drops a client's grabs when it
    // disconnects.
    if (!xcb_connection_has_error(connection_)) {
        for (const Grabbed& g : grabbed_) xcb_ungrab_key(connection_, g.code, root_, XCB_MOD_MASK_ANY);
        // A round trip: once it returns the server has let the keys go, so another
        // program may take them at once.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    grabbed_.clear();
}

std::optional<X11VolumeKeys::Press> X11VolumeKeys::press(const xcb_generic_event_t* event) const {
    // The mask removes the top bit, which marks events sent by another client, leaving the event
    // type.
    if (!event || (event->response_type & 0x7f) != XCB_KEY_PRESS) return std::nullopt;
    const auto* down = reinterpret_cast<const xcb_key_press_event_t*>(event);
    for (const Grabbed& g : grabbed_)
        if (g.code == down->detail) {
            // Both bits must be set: Shift is 1 and Mod1 is 8, so fine is 9. A state of 0x19, with
            // one more modifier on, still gives 9; Shift alone gives 1 and isn't fine.
            const std::uint16_t fine = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1;
            return Press{g.key, (down->state & fine) == fine};
        }
    return std::nullopt;
}

}  // namespace korvel::platform
