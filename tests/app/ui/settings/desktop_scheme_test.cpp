// The desktop's colour scheme followed while korvel runs, against the real korveld on an X
// server of the tests' own: a settings portal of the test's own on a private session bus
// answers the launch's reading (light) and announces changes; the open panel and the open
// Settings window are drawn again in the other look, as the screen shows them (read with
// ffmpeg's x11grab). The same announcement sent by another peer on the bus, broadcast and
// straight to every connection, changes nothing.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/desktop/app_delegate.h"
#include "app/runtime/qt_executor.h"
#include "app/store/domains/windows_domain.h"
#include "app/support/log.h"
#include "app/ui/kit/theme/appearance.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/delegate_over_korveld.h"
#include "tests/app/screen_pixels.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/notify/bus_peer.h"
#include "tests/zov/korveld/daemon_process.h"

namespace korvel::app {
namespace {
namespace desktop_scheme_test {

namespace kt = korvel::testing;

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// A connection of the test's own on the bus (with `name`, the settings portal), served on
// a thread of its own; what is sent from the test's thread takes the same lock.
class Peer {
public:
    Peer(const std::string& address, const char* name) : peer_(address, name), bus_(peer_.bus) {
        ok_ = bus_ && (!name || sd_bus_add_object_vtable(bus_, nullptr, kPath, kSettings, vtable(), this) >= 0);
        thread_ = std::thread([this] {
            while (!stop_) {
                {
                    std::lock_guard hold(lock_);
                    if (sd_bus_process(bus_, nullptr) > 0) continue;
                }
                sd_bus_wait(bus_, 20'000);
            }
        });
    }
    ~Peer() {
        stop_ = true;
        thread_.join();
    }
    bool ok() const { return ok_; }
    // The color-scheme value ReadOne answers.
    std::atomic<std::uint32_t> scheme{2};

    // SettingChanged of color-scheme, broadcast, and with `straight` also sent to every
    // other connection on the bus; returns once the bus daemon has read it all.
    void announce(std::uint32_t value, bool straight) {
        std::lock_guard hold(lock_);
        std::vector<std::string> to{""};
        if (straight) {
            sd_bus_message* listed = nullptr;
            const std::string self = peer_.unique();
            if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "ListNames", nullptr, &listed, "") >= 0 &&
                sd_bus_message_enter_container(listed, 'a', "s") > 0) {
                const char* name = nullptr;
                while (sd_bus_message_read(listed, "s", &name) > 0)
                    if (name[0] == ':' && self != name) to.emplace_back(name);
            }
            sd_bus_message_unref(listed);
        }
        for (const std::string& destination : to) {
            sd_bus_message* m = nullptr;
            if (sd_bus_message_new_signal(bus_, &m, kPath, kSettings, "SettingChanged") < 0) continue;
            if (!destination.empty()) sd_bus_message_set_destination(m, destination.c_str());
            sd_bus_message_append(m, "ssv", "org.freedesktop.appearance", "color-scheme", "u", value);
            sd_bus_send(bus_, m, nullptr);
            sd_bus_message_unref(m);
        }
        sd_bus_message* id = nullptr;
        sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                           nullptr, &id, "");
        sd_bus_message_unref(id);
    }

private:
    static int readOne(sd_bus_message* m, void* self, sd_bus_error* error) {
        const char *space = nullptr, *key = nullptr;
        if (int r = sd_bus_message_read(m, "ss", &space, &key); r < 0) return r;
        if (std::string(space) != "org.freedesktop.appearance" || std::string(key) != "color-scheme")
            return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return sd_bus_reply_method_return(m, "v", "u", static_cast<Peer*>(self)->scheme.load());
    }
    static const sd_bus_vtable* vtable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("ReadOne", "ss", "v", readOne, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
    platform::notify::Peer peer_;
    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::mutex lock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The median lightness of the middle half of `window` as the screen shows it; -1 when the
// screen can't be read.
double shownLightness(QWidget* window) {
    const QPoint at = testing::serverPlace(window->winId());
    const QRect whole(at, window->size());
    const QRect middle = whole.adjusted(whole.width() / 4, whole.height() / 4, -whole.width() / 4, -whole.height() / 4);
    const QImage shown = testing::grabbedPixels(middle);
    if (shown.isNull()) return -1;
    std::vector<double> values;
    for (int y = 0; y < shown.height(); y += 2)
        for (int x = 0; x < shown.width(); x += 2) values.push_back(QColor(shown.pixel(x, y)).lightnessF());
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

TEST(DesktopScheme, AChangeTheSettingsPortalAnnouncesRedrawsThePanelAndSettingsAndAnotherPeersIsIgnored) {
    auto bus = kt::PrivateBus::start();
    ASSERT_TRUE(bus) << "dbus-daemon did not start";
    Peer portal(bus->address(), "org.freedesktop.portal.Desktop");
    ASSERT_TRUE(portal.ok());
    Peer other(bus->address(), nullptr);
    ASSERT_TRUE(other.ok());
    std::mutex lock;
    std::vector<std::string> told;
    auto previous = setLogSink([&](std::string_view line) {
        std::lock_guard hold(lock);
        if (line.starts_with("korvel: the desktop's colour scheme")) told.emplace_back(line);
    });
    auto toldNow = [&] {
        std::lock_guard hold(lock);
        return told;
    };

    kt::TempFolder dir;
    auto daemon = kt::DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string(), "--no-audio"});
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    MainThread main;
    testing::Scratch folders{"desktop-scheme"};
    AppDelegate::Setup setup = testing::setupOver(daemon->port(), folders.path);
    setup.lookBus = bus->address();
    auto delegate = std::make_unique<AppDelegate>(main, setup);
    ASSERT_TRUE(testing::launch(*delegate));
    // The launch read the portal's light.
    ASSERT_TRUE(QTest::qWaitFor([] { return ui::Appearances::desktop() == ui::Appearance::light; }, 10000));
    delegate->store().windows.openSettings();
    QWidget* settings = delegate->windows.settings.get();
    ASSERT_TRUE(settings);
    delegate->panel->open();
    QWidget* panel = &delegate->panel->panel();
    const std::vector<std::pair<const char*, QWidget*>> windows{{"panel", panel}, {"Settings", settings}};
    auto everyWindow = [&](bool dark) {
        return QTest::qWaitFor(
            [&] {
                return std::all_of(windows.begin(), windows.end(), [&](const auto& w) {
                    const double l = w.second->isVisible() ? shownLightness(w.second) : -1;
                    return l >= 0 && (dark ? l < 0.35 : l > 0.65);
                });
            },
            10000);
    };
    ASSERT_TRUE(everyWindow(false)) << "panel " << shownLightness(panel) << ", Settings " << shownLightness(settings);

    portal.announce(1, false);
    EXPECT_TRUE(everyWindow(true)) << "panel " << shownLightness(panel) << ", Settings " << shownLightness(settings);
    EXPECT_EQ(ui::Appearances::desktop(), ui::Appearance::dark);

    // Another peer says light, broadcast and straight to korvel; then the portal says dark
    // once more: once that is heard, the other's has been passed over.
    other.announce(2, true);
    portal.announce(1, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return toldNow().size() >= 2; }, 10000));
    EXPECT_EQ(toldNow(), (std::vector<std::string>(2, "korvel: the desktop's colour scheme is now dark")));
    EXPECT_TRUE(everyWindow(true));

    // And back to light from the portal.
    portal.announce(2, false);
    EXPECT_TRUE(everyWindow(false)) << "panel " << shownLightness(panel) << ", Settings " << shownLightness(settings);

    setLogSink(previous);
    delegate->panel->close();
    delegate->windows.settings.reset();
    testing::endOver(daemon, delegate);
    ui::Appearances::setDesktop(std::nullopt);
}

}  // namespace desktop_scheme_test
}  // namespace
}  // namespace korvel::app
