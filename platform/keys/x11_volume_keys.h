#pragma once
// The keyboard's volume keys (raise, lower, mute) taken from the whole X display: the
// three keys are grabbed on the root window, with any modifiers, all of them or none
// (when the server refuses one, because another client holds it, the ones taken are let
// go again). Presses then come to this connection whichever window has the focus; `press`
// reads them out of the connection's events. Not thread-safe: one thread uses a grab.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace korvel::platform {

enum class VolumeKeyPress { up, down, mute };

class X11VolumeKeys {
public:
    struct Press {
        VolumeKeyPress key;
        bool fine;  // Shift and Alt were held
        bool operator==(const Press&) const = default;
    };

    // The keysyms of the three keys (XF86AudioRaiseVolume, …LowerVolume, …Mute).
    static constexpr std::uint32_t raiseSym = 0x1008FF13, lowerSym = 0x1008FF11, muteSym = 0x1008FF12;

    // Grabs the keys on the first screen's root window of `connection`; none when a key has
    // no key code on this keyboard or any grab is refused (then nothing stays grabbed).
    static std::unique_ptr<X11VolumeKeys> grab(xcb_connection_t* connection);
    // Lets the keys go.
    ~X11VolumeKeys();
    X11VolumeKeys(const X11VolumeKeys&) = delete;
    X11VolumeKeys& operator=(const X11VolumeKeys&) = delete;

    // The press an event brings: a key-down of one of the grabbed keys; none for any other
    // event (a key release included).
    std::optional<Press> press(const xcb_generic_event_t* event) const;

    // The key codes that give a keysym on this keyboard (any column of the map).
    static std::vector<xcb_keycode_t> keycodes(xcb_connection_t* connection, std::uint32_t keysym);

private:
    struct Grabbed {
        xcb_keycode_t code;
        VolumeKeyPress key;
    };
    X11VolumeKeys(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {}
    void release();
    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::vector<Grabbed> grabbed_;
};

}  // namespace korvel::platform
