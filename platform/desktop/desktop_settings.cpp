/*
 * Opens one bus connection, to the session bus or to the given address, and asks the portal for
 * three settings in turn over it, each through readSetting, which unwraps the reply's variants
 * down to a plain value. Each answer fills its own optional field, so a setting that fails leaves
 * only that field empty and the next is still asked. The calls block the caller, and the
 * connection closes when the function returns.
 */
#include "platform/desktop/desktop_settings.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include <systemd/sd-bus.h>

namespace korvel::platform::desktop {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// One setting's value: the reply of ReadOne, or of the older Read, which wraps the value
// in a second variant. The reply is left at the value itself, of the given type; none
// when the setting is missing or of another type.
template <class T>
std::optional<T> readSetting(sd_bus* bus, const char* space, const char* key, char type) {
    // Read is tried only when the portal doesn't know ReadOne. Any other error, a timeout
    // included, ends the attempt, so a silent portal costs one timeout per setting and not two.
    for (const char* method : {"ReadOne", "Read"}) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* raw = nullptr;
        const int r = sd_bus_call_method(bus, kService, kPath, kInterface, method, &error, &raw, "ss", space, key);
        // The error's name has to be read before sd_bus_error_free, which clears it.
        const bool unknownMethod = r < 0 && sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_METHOD);
        sd_bus_error_free(&error);
        Message reply(raw);
        if (r < 0) {
            if (unknownMethod) continue;  // a portal older than ReadOne
            return std::nullopt;
        }
        // Through at most two variants down to the value.
        for (int depth = 0; depth < 2; ++depth) {
            char kind = 0;
            const char* contents = nullptr;
            if (sd_bus_message_peek_type(reply.get(), &kind, &contents) <= 0 || kind != SD_BUS_TYPE_VARIANT || !contents)
                return std::nullopt;
            // A ReadOne reply holding variant(u) matches on the first pass. A Read reply holding
            // variant(variant(u)) has contents "v" at first, so the outer variant is entered and
            // the second pass matches.
            if (contents[0] == type && contents[1] == '\0') {
                if (sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_VARIANT, contents) < 0) return std::nullopt;
                // sd-bus writes through this pointer by D-Bus type: 32 bits for 'u' and an int for
                // 'b'. T must match that size, which is why booleans are read as int.
                T value{};
                if (sd_bus_message_read_basic(reply.get(), type, &value) < 0) return std::nullopt;
                return value;
            }
            if (std::strcmp(contents, "v") != 0) return std::nullopt;
            if (sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_VARIANT, contents) < 0) return std::nullopt;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

DesktopPreferences readDesktopPreferences(std::optional<std::string> address, std::chrono::milliseconds timeout,
                                          std::string* why) {
    DesktopPreferences found;
    sd_bus* raw = nullptr;
    int r = 0;
    if (address) {
        if ((r = sd_bus_new(&raw)) >= 0) {
            // Holds the connection while it is set up. Only a successful start hands it back to
            // raw; a failed step frees it here and clears raw, so the check below sees no bus.
            Bus owned(raw);
            if ((r = sd_bus_set_address(raw, address->c_str())) >= 0 && (r = sd_bus_set_bus_client(raw, 1)) >= 0 &&
                (r = sd_bus_start(raw)) >= 0)
                raw = owned.release();
            else
                raw = nullptr;
        }
    } else {
        r = sd_bus_open_user(&raw);
    }
    if (r < 0 || !raw) {
        // sd-bus returns errors as negative errno values, so the sign is turned for strerror.
        if (why) *why = std::string("no session bus: ") + std::strerror(-r);
        return found;
    }
    Bus bus(raw);
    // sd-bus counts in microseconds: 300 ms becomes 300000.
    sd_bus_set_method_call_timeout(bus.get(), static_cast<std::uint64_t>(timeout.count()) * 1000);
    // 0 no preference, 1 dark, 2 light.
    if (auto scheme = readSetting<std::uint32_t>(bus.get(), "org.freedesktop.appearance", "color-scheme", 'u')) {
        if (*scheme == 1) found.dark = true;
        if (*scheme == 2) found.dark = false;
    }
    // The desktop stores whether animations are on, so the value is inverted: 0 gives reduceMotion
    // true. Overlay scrolling below is turned round the same way.
    if (auto animations = readSetting<int>(bus.get(), "org.gnome.desktop.interface", "enable-animations", 'b'))
        found.reduceMotion = *animations == 0;
    if (auto overlay = readSetting<int>(bus.get(), "org.gnome.desktop.interface", "overlay-scrolling", 'b'))
        found.alwaysShowScrollBars = *overlay == 0;
    return found;
}

}  // namespace korvel::platform::desktop
