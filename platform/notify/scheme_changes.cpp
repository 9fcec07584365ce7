/*
 * Hears the settings portal's colour scheme changes on the bus thread and hands each one to the
 * caller's thread as dark, light or no preference. Connecting opens the bus, follows who owns the
 * portal's name and adds the signal match before the thread starts. A signal then passes the key
 * filter, the value reader and the sender check before it goes through deliver. The two sides
 * share a small holder whose pointer is set and cleared on the caller's thread, so a change still
 * queued when its listener is destroyed does nothing.
 */
#include "platform/notify/scheme_changes.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>

#include "platform/notify/bus_loop.h"
#include "platform/notify/name_owner.h"

namespace korvel::platform::notify {

namespace {

constexpr const char* kSchemePortal = "org.freedesktop.portal.Desktop";
constexpr const char* kSchemePortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSchemeSettings = "org.freedesktop.portal.Settings";

// Who hears the changes: the owner while it lives, on the caller's thread.
struct SchemeOwner {
    SchemeChanges* object = nullptr;
};

// The value of a SettingChanged at the reader, through at most two variants (an older
// portal wraps it in a second); none when it is not a 32-bit unsigned number.
std::optional<std::uint32_t> schemeValue(sd_bus_message* m) {
    // Each pass opens one variant: a variant holding the number 1 gives 1 on the first pass, a
    // variant inside a variant gives it on the second, and a third layer falls out of the loop as
    // none.
    for (int depth = 0; depth < 2; ++depth) {
        char kind = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(m, &kind, &contents) <= 0 || kind != SD_BUS_TYPE_VARIANT || !contents)
            return std::nullopt;
        if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents) < 0) return std::nullopt;
        if (std::strcmp(contents, "u") == 0) {
            std::uint32_t value = 0;
            if (sd_bus_message_read_basic(m, SD_BUS_TYPE_UINT32, &value) < 0) return std::nullopt;
            return value;
        }
        if (std::strcmp(contents, "v") != 0) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

struct SchemeChanges::Loop {
    Deliver deliver;
    std::shared_ptr<SchemeOwner> owner = std::make_shared<SchemeOwner>();
    BusThread thread{4};
    sd_bus* bus = nullptr;  // the thread's
    NameOwner portal;       // the thread's

    // Stopped before the members go, since the callbacks use them on the thread.
    ~Loop() { thread.stop(); }

    static int settingChanged(sd_bus_message* m, void* self, sd_bus_error*) {
        const char* space = nullptr;
        const char* key = nullptr;
        if (sd_bus_message_read(m, "ss", &space, &key) < 0 || !space || !key) return 0;
        if (std::strcmp(space, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0) return 0;
        const std::optional<std::uint32_t> value = schemeValue(m);
        auto* loop = static_cast<Loop*>(self);
        // The sender is checked last: while the owner isn't known yet the check asks the daemon,
        // and only a readable color-scheme change is worth that wait.
        if (!value || !loop->portal.sent(m)) return 0;
        loop->deliver([owner = loop->owner, dark = darkOf(*value)] {
            if (owner->object && owner->object->changed) owner->object->changed(dark);
        });
        return 0;
    }
};

std::optional<bool> SchemeChanges::darkOf(std::uint32_t value) {
    if (value == 1) return true;
    if (value == 2) return false;
    return std::nullopt;
}

std::unique_ptr<SchemeChanges> SchemeChanges::connect(Deliver deliver, std::optional<std::string> address,
                                                      std::string* why) {
    auto loop = std::make_unique<Loop>();
    loop->deliver = std::move(deliver);
    const auto failed = loop->thread.open(address, false);
    loop->bus = loop->thread.bus();
    if (failed) {
        if (why) *why = *failed;
        return nullptr;
    }
    if (const int r = loop->portal.follow(loop->bus, kSchemePortal); r < 0) {
        if (why) *why = std::string("the settings portal's owner is not followed: ") + std::strerror(-r);
        return nullptr;
    }
    if (const int r = matchSignal(loop->bus, nullptr, kSchemePortal, kSchemePortalPath, kSchemeSettings, "SettingChanged",
                                  Loop::settingChanged, loop.get());
        r < 0) {
        if (why) *why = std::string("no signal match: ") + std::strerror(-r);
        return nullptr;
    }
    loop->thread.start();
    return std::unique_ptr<SchemeChanges>(new SchemeChanges(std::move(loop)));
}

SchemeChanges::SchemeChanges(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) { loop_->owner->object = this; }

SchemeChanges::~SchemeChanges() {
    // Cleared on the thread that runs the delivered functions, so none of them can be between its
    // check of the pointer and its call.
    loop_->owner->object = nullptr;
    loop_.reset();
}

}  // namespace korvel::platform::notify
