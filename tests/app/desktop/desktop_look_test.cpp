// The desktop's look and motion preferences: read from a settings portal of the test's own
// on a private session bus (the current and the older form of its answer, a portal that
// says nothing, no portal at all), then decided with the environment's overrides and handed
// to the kit, whose controls draw focus and motion by them.
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include "app/desktop/desktop_look.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/theme/appearance.h"
#include "platform/desktop/desktop_settings.h"
#include "tests/app/private_keyring.h"

namespace korvel::app {
namespace {
namespace desktop_look_test {

using platform::desktop::DesktopPreferences;
using platform::desktop::readDesktopPreferences;

// org.freedesktop.portal.Settings with a table of settings: "ReadOne" answers the value in
// one variant; an older portal has only "Read", which wraps it in a second one.
class FakePortal {
public:
    // The cases fill this by position, so the order of the fields matters: {2, false, true,
    // std::nullopt} is scheme 2, animations off, a scheme present and no overlay setting.
    struct Setting {
        std::uint32_t scheme = 0;
        // Left empty, the portal answers NotFound for this key, which differs from answering
        // false.
        std::optional<bool> animations;
        // False makes the colour scheme itself NotFound, whereas scheme 0 with this true is a real
        // answer that expresses no preference.
        bool hasScheme = true;
        std::optional<bool> overlayScrolling;
    };
    FakePortal(std::string address, Setting setting, bool older)
        : address_(std::move(address)), setting_(setting), older_(older) {
        // The thread starts in the body, once every member is initialised, because run() reads the
        // address, the settings and both flags at once. The settings never change afterwards and
        // so need no lock.
        thread_ = std::thread([this] { run(); });
    }
    // The flag goes up before the join, or the loop in run() would never end. Joining here also
    // keeps the members alive until the thread has stopped using them.
    ~FakePortal() {
        stop_ = true;
        thread_.join();
    }
    // Stays false when any step of the bus setup fails, so a test has to wait for it with a bound.
    bool ready() const { return ready_; }

private:
    // Both methods end here and differ only in `wrapped`. The result follows sd-bus's rule for
    // handlers: a negative value becomes an error reply, and a positive one says the call has been
    // answered.
    static int answer(sd_bus_message* m, void* self, sd_bus_error* error, bool wrapped) {
        auto* portal = static_cast<FakePortal*>(self);
        const char *space = nullptr, *key = nullptr;
        if (int r = sd_bus_message_read(m, "ss", &space, &key); r < 0) return r;
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(m, &reply);
        const std::string which = std::string(space) + "/" + key;
        int r = 0;
        if (which == "org.freedesktop.appearance/color-scheme" && portal->setting_.hasScheme) {
            // Each "v" is followed by the signature of what it holds, so "v", "v", "u" builds a
            // variant holding a variant holding the number, while "v", "u" holds the number
            // directly.
            r = wrapped ? sd_bus_message_append(reply, "v", "v", "u", portal->setting_.scheme)
                        : sd_bus_message_append(reply, "v", "u", portal->setting_.scheme);
        } else if (which == "org.gnome.desktop.interface/enable-animations" && portal->setting_.animations) {
            // sd-bus takes a "b" argument as an int, hence the conversion from bool.
            const int on = *portal->setting_.animations;
            r = wrapped ? sd_bus_message_append(reply, "v", "v", "b", on) : sd_bus_message_append(reply, "v", "b", on);
        } else if (which == "org.gnome.desktop.interface/overlay-scrolling" && portal->setting_.overlayScrolling) {
            const int on = *portal->setting_.overlayScrolling;
            r = wrapped ? sd_bus_message_append(reply, "v", "v", "b", on) : sd_bus_message_append(reply, "v", "b", on);
        } else {
            // The unsent reply is dropped first, since the error takes its place; sd_bus_error_set
            // returns a negative value, which makes sd-bus send that error to the caller.
            sd_bus_message_unref(reply);
            return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        }
        // With a null bus the reply goes out on the connection the message belongs to.
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r < 0 ? r : 1;
    }
    static int readOne(sd_bus_message* m, void* self, sd_bus_error* error) { return answer(m, self, error, false); }
    static int read(sd_bus_message* m, void* self, sd_bus_error* error) { return answer(m, self, error, true); }

    void run() {
        // Both tables are static because sd-bus keeps a pointer to the table instead of copying
        // it.
        static const sd_bus_vtable current[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("ReadOne", "ss", "v", readOne, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("Read", "ss", "v", read, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        // Without "ReadOne" here, a call to it fails as an unknown method, so the reader gets its
        // values only by turning to "Read".
        static const sd_bus_vtable older[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Read", "ss", "v", read, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        // The connection is made, served and closed on this one thread, as sd-bus connections are
        // not to be shared between threads.
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return;
        sd_bus_set_address(bus, address_.c_str());
        // As a bus client the connection says Hello on start and gets its unique name, without
        // which it could not request a well-known one.
        sd_bus_set_bus_client(bus, 1);
        // The object is added before the name is requested, so whoever finds the name also finds
        // the object. With flags 0 the request fails if another connection owns the name, so two
        // portals cannot serve the same bus at once.
        if (sd_bus_start(bus) < 0 ||
            sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                     older_ ? older : current, this) < 0 ||
            sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0) < 0) {
            sd_bus_unref(bus);
            return;
        }
        ready_ = true;
        while (!stop_) {
            // Handles everything already queued before sleeping, since one call processes at most
            // one message.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            // The wait is in microseconds, so a stop is noticed within about 20 ms even when no
            // message arrives.
            sd_bus_wait(bus, 20'000);
        }
        // Closing gives up the name before the thread ends, which lets the next case's portal
        // claim it.
        sd_bus_flush_close_unref(bus);
    }

    std::string address_;
    Setting setting_;
    bool older_;
    // Each flag is written by one thread and read by the other, so both are atomic.
    std::atomic<bool> ready_{false}, stop_{false};
    std::thread thread_;
};

TEST(DesktopLook, ThePortalsAnswersAreReadInEitherForm) {
    if (auto missing = testing::PrivateBus::missing()) GTEST_SKIP() << *missing;
    const std::string address = testing::PrivateBus::shared().address();
    struct Case {
        const char* name;
        FakePortal::Setting setting;
        bool older;
        std::optional<bool> dark, reduceMotion, alwaysBars;
    };
    // Scheme 1 reads as dark, 2 as light and 0 as nothing said. The other two settings are
    // inverted on the way: animations off gives reduceMotion true, and overlay scrolling off gives
    // always-shown bars true. A setting the portal lacks stays empty instead of becoming false.
    const Case cases[] = {
        {"dark, animations off", {1, false, true, std::nullopt}, false, true, true, std::nullopt},
        {"light, animations on", {2, true, true, std::nullopt}, false, false, false, std::nullopt},
        {"older portal, dark", {1, true, true, std::nullopt}, true, true, false, std::nullopt},
        {"older portal, animations off", {2, false, true, std::nullopt}, true, false, true, std::nullopt},
        {"no preference", {0, std::nullopt, true, std::nullopt}, false, std::nullopt, std::nullopt, std::nullopt},
        {"settings missing", {0, std::nullopt, false, std::nullopt}, false, std::nullopt, std::nullopt, std::nullopt},
        {"overlay scrolling off", {0, std::nullopt, false, false}, false, std::nullopt, std::nullopt, true},
        {"older portal, overlay scrolling on", {0, std::nullopt, false, true}, true, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built and destroyed within each round, so the name is free again when the next case
        // starts.
        FakePortal portal(address, c.setting, c.older);
        // Reading before the name is owned would look like a bus without a portal, and the case
        // would fail for the wrong reason.
        ASSERT_TRUE(korvel::testing::eventually([&] { return portal.ready(); }));
        std::string why;
        const DesktopPreferences said = readDesktopPreferences(address, std::chrono::milliseconds(2000), &why);
        // The reason stays empty even where settings are missing: a NotFound answer counts as
        // nothing said, not as a failure to read.
        EXPECT_EQ(why, "");
        EXPECT_EQ(said.dark, c.dark);
        EXPECT_EQ(said.reduceMotion, c.reduceMotion);
        EXPECT_EQ(said.alwaysShowScrollBars, c.alwaysBars);
    }
    // No portal on the bus: nothing said, quickly.
    const DesktopPreferences none = readDesktopPreferences(address, std::chrono::milliseconds(2000));
    EXPECT_FALSE(none.dark);
    EXPECT_FALSE(none.reduceMotion);
    // No bus at all: the reason.
    std::string why;
    // Only a bus that cannot be reached fills in the reason.
    readDesktopPreferences("unix:path=/nonexistent/bus", std::chrono::milliseconds(200), &why);
    EXPECT_NE(why, "");
}

TEST(DesktopLook, TheEnvironmentOverridesTheDesktopAndTheKitFollows) {
    struct Case {
        const char* name;
        DesktopPreferences said;
        bool paletteDark;
        std::map<std::string, std::string> environment;
        ui::Appearance scheme;
        bool reduceMotion, keyboard, alwaysBars;
    };
    // The preferences are given as dark, reduceMotion, alwaysShowScrollBars. With reduceMotion
    // true from the desktop, "0" in KORVEL_REDUCE_MOTION yields false, while "maybe" leaves it
    // true. GTK_OVERLAY_SCROLLING is inverted: "0" shows the bars always, and "1" hides them again
    // although the desktop asked for them. The palette decides the scheme only when the desktop
    // names none.
    const Case cases[] = {
        {"nothing said, light palette", {}, false, {}, ui::Appearance::light, false, true, false},
        {"nothing said, dark palette", {}, true, {}, ui::Appearance::dark, false, true, false},
        {"the desktop's scheme over the palette", {true, std::nullopt, std::nullopt}, false, {}, ui::Appearance::dark, false, true, false},
        {"the desktop's light over a dark palette", {false, std::nullopt, std::nullopt}, true, {}, ui::Appearance::light, false, true, false},
        {"animations off", {std::nullopt, true, std::nullopt}, false, {}, ui::Appearance::light, true, true, false},
        {"motion forced on", {std::nullopt, true, std::nullopt}, false, {{"KORVEL_REDUCE_MOTION", "0"}}, ui::Appearance::light, false,
         true, false},
        {"motion forced off", {}, false, {{"KORVEL_REDUCE_MOTION", "on"}}, ui::Appearance::light, true, true, false},
        {"keyboard access off", {}, false, {{"KORVEL_FULL_KEYBOARD_ACCESS", "false"}}, ui::Appearance::light, false,
         false, false},
        {"an unknown word says nothing", {std::nullopt, true, std::nullopt}, false, {{"KORVEL_REDUCE_MOTION", "maybe"}},
         ui::Appearance::light, true, true, false},
        {"overlay scrolling off on the desktop", {std::nullopt, std::nullopt, true}, false, {}, ui::Appearance::light,
         false, true, true},
        {"GTK's overlay scrolling turned off", {}, false, {{"GTK_OVERLAY_SCROLLING", "0"}}, ui::Appearance::light,
         false, true, true},
        {"GTK's overlay scrolling over the desktop's", {std::nullopt, std::nullopt, true}, false,
         {{"GTK_OVERLAY_SCROLLING", "1"}}, ui::Appearance::light, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Looks names up in the case's own map, so variables set in the real environment cannot
        // change the outcome.
        auto environment = [&](const char* name) -> std::optional<std::string> {
            auto it = c.environment.find(name);
            return it == c.environment.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        // Deciding yields a value from its three inputs; apply() then writes it to the kit's
        // process-wide state, which the checks read back.
        const DesktopLook look = DesktopLook::decide(c.said, c.paletteDark, environment);
        look.apply();
        EXPECT_EQ(ui::Appearances::desktop(), c.scheme);
        EXPECT_EQ(ui::ControlEnvironment::reduceMotion(), c.reduceMotion);
        EXPECT_EQ(ui::ControlEnvironment::fullKeyboardAccess(), c.keyboard);
        EXPECT_EQ(ui::ControlEnvironment::alwaysShowScrollBars(), c.alwaysBars);
    }
    // That state outlives the test, so it is put back to no desktop scheme, motion on, keyboard
    // access on and bars not forced, or later tests in this process would inherit the last case.
    ui::Appearances::setDesktop(std::nullopt);
    ui::ControlEnvironment::setReduceMotion(false);
    ui::ControlEnvironment::setFullKeyboardAccess(true);
    ui::ControlEnvironment::setAlwaysShowScrollBars(false);
}

}  // namespace desktop_look_test
}  // namespace
}  // namespace korvel::app
