// The volume keys through the desktop portal's global shortcuts, against a portal the test
// serves on a private session bus: korvel asks the portal to bind the three keys (the
// portal's approval answers), remembers that it asked, and a key the portal reports
// pressed moves korvel's own volume one step; a refused approval leaves the keys to
// korvel's own windows, and says so.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/store_services.h"
#include "app/ui/panel/volume_row.h"
#include "app/support/defaults.h"
#include "app/support/log.h"
#include "app/ui/volume_hud/volume_hud.h"
#include "platform/notify/bus_loop.h"
#include "platform/notify/global_shortcuts.h"
#include "tests/platform/media/private_player.h"
#include "tests/support/core_wait.h"
#include "tests/support/stand_in_service.h"

namespace korvel::app {
namespace {
namespace portal_keys_test {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

// The portal: owns its name, offers version 1 of the interface, answers each request on
// the request object the caller's token names, and approves the shortcuts or not.
class FakePortal {
public:
    explicit FakePortal(const std::string& address, bool approves) : approves_(approves) {
        int r = sd_bus_new(&bus_);
        if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
        if (r >= 0) r = sd_bus_start(bus_);
        if (r >= 0) r = sd_bus_add_object_vtable(bus_, nullptr, kPath, kInterface, kTable, this);
        if (r >= 0) r = sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0);
        ok_ = r >= 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~FakePortal() {
        stop_ = true;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }
    // The methods called, in order.
    std::vector<std::string> calls() {
        std::lock_guard hold(lock_);
        return calls_;
    }
    // The user pressed a bound shortcut.
    void press(const std::string& id) {
        std::lock_guard hold(lock_);
        pressed_.push_back(id);
    }
    // The user took korvel's shortcuts away in the desktop's settings.
    void revoke() {
        std::lock_guard hold(lock_);
        bound_.clear();
    }
    // The user changed korvel's shortcuts in the desktop's settings: the portal holds `ids`
    // now, and says so in its ShortcutsChanged signal.
    void change(std::vector<std::string> ids) {
        std::lock_guard hold(lock_);
        bound_ = ids;
        changes_.push_back(std::move(ids));
    }
    // The session's object path, once made.
    std::string session() {
        std::lock_guard hold(lock_);
        return session_;
    }
    // When each press left the portal, in order.
    std::vector<std::chrono::steady_clock::time_point> sentAt() {
        std::lock_guard hold(lock_);
        return sentAt_;
    }
    // The bus name that made the last session.
    std::string owner() {
        std::lock_guard hold(lock_);
        return owner_;
    }

private:
    void serve() {
        while (!stop_) {
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            std::deque<std::string> now;
            std::deque<std::vector<std::string>> changed;
            std::string session;
            {
                std::lock_guard hold(lock_);
                now.swap(pressed_);
                changed.swap(changes_);
                session = session_;
            }
            for (const auto& ids : changed) shortcutsChanged(bus_, session, ids);
            for (const auto& id : now) {
                sd_bus_emit_signal(bus_, kPath, kInterface, "Activated", "osta{sv}", session.c_str(), id.c_str(),
                                   std::uint64_t{1}, 0);
                sd_bus_flush(bus_);
                std::lock_guard hold(lock_);
                sentAt_.push_back(std::chrono::steady_clock::now());
            }
            sd_bus_wait(bus_, 20'000);
        }
    }
public:
    // The ShortcutsChanged signal of `session`, holding `ids`, sent on `bus`.
    static void shortcutsChanged(sd_bus* bus, const std::string& session, const std::vector<std::string>& ids) {
        sd_bus_message* signal = nullptr;
        sd_bus_message_new_signal(bus, &signal, kPath, kInterface, "ShortcutsChanged");
        sd_bus_message_append(signal, "o", session.c_str());
        appendShortcuts(signal, ids);
        sd_bus_send(bus, signal, nullptr);
        sd_bus_message_unref(signal);
    }

private:
    // The shortcuts `ids` as the portal lists them: each with its trigger.
    static void appendShortcuts(sd_bus_message* m, const std::vector<std::string>& ids) {
        sd_bus_message_open_container(m, 'a', "(sa{sv})");
        for (const auto& id : ids) sd_bus_message_append(m, "(sa{sv})", id.c_str(), 1, "trigger_description", "s", "a key");
        sd_bus_message_close_container(m);
    }
    // The portal a method was called on, the call recorded.
    static FakePortal& called(void* data, const char* method) {
        FakePortal& p = *static_cast<FakePortal*>(data);
        p.record(method);
        return p;
    }
    // Passes over the session a method names first.
    static void passSession(sd_bus_message* m) {
        const char* session = nullptr;
        sd_bus_message_read(m, "o", &session);
    }
    std::vector<std::string> bound() {
        std::lock_guard hold(lock_);
        return bound_;
    }
    // The options' handle_token.
    static std::string token(sd_bus_message* m, const char* key = "handle_token") {
        std::string found;
        if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return found;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* name = nullptr;
            sd_bus_message_read(m, "s", &name);
            const char* value = nullptr;
            if (name && std::string(name) == key && sd_bus_message_read(m, "v", "s", &value) >= 0 && value)
                found = value;
            else
                sd_bus_message_skip(m, "v");
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        return found;
    }
    // The caller's unique name as an object path element: ":1.23" is "1_23".
    static std::string sender(sd_bus_message* m) {
        std::string name = sd_bus_message_get_sender(m) + 1;
        for (char& ch : name)
            if (ch == '.') ch = '_';
        return name;
    }
    static std::string requestPath(sd_bus_message* m, const std::string& token) {
        return std::string(kPath) + "/request/" + sender(m) + "/" + token;
    }
    void record(const char* method) {
        std::lock_guard hold(lock_);
        calls_.emplace_back(method);
    }
    static int createSession(sd_bus_message* m, void* data, sd_bus_error*) {
        FakePortal& p = called(data, "CreateSession");
        // Both tokens sit in one dictionary; it is read twice.
        sd_bus_message_rewind(m, true);
        const std::string handle = token(m);
        sd_bus_message_rewind(m, true);
        const std::string named = token(m, "session_handle_token");
        const std::string path = requestPath(m, handle);
        const std::string session = std::string(kPath) + "/session/" + sender(m) + "/" + named;
        {
            std::lock_guard hold(p.lock_);
            p.owner_ = sd_bus_message_get_sender(m);
            p.session_ = session;
        }
        sd_bus_reply_method_return(m, "o", path.c_str());
        sd_bus_emit_signal(p.bus_, path.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", 0u, 1,
                           "session_handle", "s", session.c_str());
        return 1;
    }
    static int bindShortcuts(sd_bus_message* m, void* data, sd_bus_error*) {
        FakePortal& p = called(data, "BindShortcuts");
        passSession(m);
        std::vector<std::string> ids;
        sd_bus_message_enter_container(m, 'a', "(sa{sv})");
        while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
            const char* id = nullptr;
            sd_bus_message_read(m, "s", &id);
            sd_bus_message_skip(m, "a{sv}");
            sd_bus_message_exit_container(m);
            ids.emplace_back(id);
        }
        sd_bus_message_exit_container(m);
        const char* parent = nullptr;
        sd_bus_message_read(m, "s", &parent);
        std::vector<std::string> held;
        {
            std::lock_guard hold(p.lock_);
            if (p.approves_) p.bound_ = ids;
            held = p.bound_;
        }
        p.answer(m, token(m), p.approves_ ? 0u : 1u, held);
        return 1;
    }
    static int listShortcuts(sd_bus_message* m, void* data, sd_bus_error*) {
        FakePortal& p = called(data, "ListShortcuts");
        passSession(m);
        p.answer(m, token(m), 0u, p.bound());
        return 1;
    }
    // Replies with the request object, then answers on it with the shortcuts held.
    void answer(sd_bus_message* m, const std::string& handle, std::uint32_t code, const std::vector<std::string>& ids) {
        const std::string path = requestPath(m, handle);
        sd_bus_reply_method_return(m, "o", path.c_str());
        sd_bus_message* response = nullptr;
        sd_bus_message_new_signal(bus_, &response, path.c_str(), "org.freedesktop.portal.Request", "Response");
        sd_bus_message_append(response, "u", code);
        sd_bus_message_open_container(response, 'a', "{sv}");
        if (code == 0) {
            sd_bus_message_open_container(response, 'e', "sv");
            sd_bus_message_append(response, "s", "shortcuts");
            sd_bus_message_open_container(response, 'v', "a(sa{sv})");
            appendShortcuts(response, ids);
            sd_bus_message_close_container(response);
            sd_bus_message_close_container(response);
        }
        sd_bus_message_close_container(response);
        sd_bus_send(bus_, response, nullptr);
        sd_bus_message_unref(response);
    }
    static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "u", 1u);
    }
    static constexpr sd_bus_vtable kTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("version", "u", version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("CreateSession", "a{sv}", "o", createSession, 0),
        SD_BUS_METHOD("BindShortcuts", "oa(sa{sv})sa{sv}", "o", bindShortcuts, 0),
        SD_BUS_METHOD("ListShortcuts", "oa{sv}", "o", listShortcuts, 0),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    bool approves_;
    std::atomic<bool> stop_{false};
    std::string owner_;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> calls_;
    std::deque<std::string> pressed_;
    std::vector<std::chrono::steady_clock::time_point> sentAt_;
    std::deque<std::vector<std::string>> changes_;
    std::string session_;  // guarded by lock_
    std::vector<std::string> bound_;  // the ids the user approved, guarded by lock_
};

// A client connection to the bus at `address`; null when it doesn't open. `monitor`: one
// that only listens (it answers nothing it is sent).
sd_bus* clientOf(const std::string& address, bool monitor = false) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0 && monitor) r = sd_bus_set_monitor(bus, 1);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0) bus = sd_bus_flush_close_unref(bus);
    return bus;
}

// Whether `name` is still on the bus at `address`.
bool onBus(const std::string& address, const std::string& name) {
    sd_bus* bus = clientOf(address);
    sd_bus_message* reply = nullptr;
    int has = 0;
    int r = bus ? sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", nullptr, &reply, "s", name.c_str())
                : -1;
    if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return r >= 0 && has;
}

// The method calls one connection (`sender`, its unique name) makes on the bus, as a
// monitor of the bus counts them: the daemon copies to a monitor every message its rule
// matches, whoever it is for.
class CallsFrom {
public:
    CallsFrom(const std::string& address, const std::string& sender) : bus_(clientOf(address, true)) {
        const std::string rule = "type='method_call',sender='" + sender + "'";
        int r = bus_ ? sd_bus_add_filter(bus_, nullptr, counted, this) : -1;
        if (r >= 0)
            r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                                   "BecomeMonitor", nullptr, nullptr, "asu", 1, rule.c_str(), 0u);
        ok_ = r >= 0;
        if (ok_)
            thread_ = std::thread([this] {
                while (!stop_) {
                    while (sd_bus_process(bus_, nullptr) > 0) {
                    }
                    sd_bus_wait(bus_, 20'000);
                }
            });
    }
    ~CallsFrom() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }
    long count() const { return count_; }

private:
    static int counted(sd_bus_message* m, void* self, sd_bus_error*) {
        std::uint8_t type = 0;
        if (sd_bus_message_get_type(m, &type) >= 0 && type == SD_BUS_MESSAGE_METHOD_CALL)
            ++static_cast<CallsFrom*>(self)->count_;
        return 1;
    }
    sd_bus* bus_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<long> count_{0};
    std::thread thread_;
};

struct PortalKeys : ::testing::Test {
    std::unique_ptr<korvel::testing::PrivateBus> bus = korvel::testing::PrivateBus::start();
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::vector<std::string> lines;
    LogSink previous;
    void SetUp() override {
        ASSERT_TRUE(bus) << "dbus-daemon did not start";
        previous = setLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    void TearDown() override { setLogSink(previous); }
    std::unique_ptr<VolumeKeys> keys() {
        const std::string address = bus->address();
        auto made = desktopVolumeKeys([address](std::string* why, std::chrono::milliseconds answerWait) {
            return platform::notify::GlobalShortcuts::connect(
                [](std::function<void()> job) { QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection); },
                address, why, std::chrono::milliseconds(2000), answerWait);
        });
        made->setDefaults(defaults);
        return made;
    }
    // Keys turned on that note each press in `presses`.
    std::vector<VolumeKey> presses;
    std::unique_ptr<VolumeKeys> keysOn() {
        auto made = keys();
        made->onPress = [this](VolumeKey key, bool) { presses.push_back(key); };
        made->update(true);
        return made;
    }
    // No window of korvel's has the keyboard (the application is not active), as when the
    // user turns from a korvel window to another program: the X server gives the keyboard
    // to no window. (A window an earlier case closed while it had the keyboard leaves the
    // application active with no window to lose it.)
    static bool korvelBehind() {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11) return false;
        QWidget window;
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window, 30000)) return false;
        xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
        xcb_flush(x11->connection());
        return QTest::qWaitFor([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 10000);
    }
    bool logged(const std::string& start) {
        for (const auto& line : lines)
            if (line.rfind(start, 0) == 0) return true;
        return false;
    }
};

TEST_F(PortalKeys, AfterTheAskTheThreeKeysAreBoundAndAPressMovesTheVolume) {
    FakePortal portal(bus->address(), true);
    ASSERT_TRUE(portal.ok());
    auto volumeKeys = keysOn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return volumeKeys->takeable(); }, 10000)) << "the portal offers global shortcuts";
    EXPECT_FALSE(volumeKeys->trusted()) << "nothing is bound before the ask";
    EXPECT_TRUE(portal.calls().empty()) << "korvel asks only when the user asks it to";
    volumeKeys->follow();  // the ask
    ASSERT_TRUE(QTest::qWaitFor([&] { return volumeKeys->trusted(); }, 10000)) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(portal.calls(), (std::vector<std::string>{"CreateSession", "BindShortcuts"}));
    EXPECT_EQ(defaults->boolean("volumeKeys.asked"), true);
    portal.press("volume-down");
    portal.press("volume-mute");
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses.size() == 2; }, 10000));
    EXPECT_EQ(presses, (std::vector<VolumeKey>{VolumeKey::down, VolumeKey::mute}));
    // Not korvel's volume any more: a press is let be. The keys' session leaves the bus
    // with korvel's connection to the portal; a press the portal sent before that was
    // read on the connection's thread and handed to the main thread already.
    const std::string owner = portal.owner();
    volumeKeys->update(false);
    portal.press("volume-up");
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.sentAt().size() == 3 && !onBus(bus->address(), owner); }, 10000))
        << "korvel's connection stayed on the bus";
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(presses.size(), 2u);

    // Started again after the ask: the approved keys are found bound, and nothing is asked.
    auto again = keys();
    again->update(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return again->trusted(); }, 10000));
    EXPECT_EQ(portal.calls(), (std::vector<std::string>{"CreateSession", "BindShortcuts", "CreateSession", "ListShortcuts"}));
}

TEST_F(PortalKeys, ARefusedAskLeavesTheKeysToKorvelsWindowsAndSaysSo) {
    FakePortal portal(bus->address(), false);
    ASSERT_TRUE(portal.ok());
    auto volumeKeys = keys();
    volumeKeys->update(true);
    volumeKeys->follow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged("korvel: the desktop portal didn't bind the volume keys"); }, 10000));
    EXPECT_FALSE(volumeKeys->trusted());
    EXPECT_TRUE(volumeKeys->takeable()) << "the ask may be made again";
    EXPECT_NE(lines.back().find("they move korvel's volume only while a korvel window has the focus"), std::string::npos)
        << lines.back();
}

TEST_F(PortalKeys, WithoutThePortalTheKeysGoTheWayTheyWentBefore) {
    // Nobody owns the portal's name on this bus.
    auto volumeKeys = keys();
    volumeKeys->update(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return logged("korvel: the volume keys go without the desktop portal: "); }, 10000))
        << (lines.empty() ? "" : lines.back());
}

// A portal that owns its name and never answers holds up nothing: the keys' start returns
// while the portal is still being asked (the ask runs off the main thread), and once the
// ask gives up the keys go the way they went without it.
TEST_F(PortalKeys, APortalThatNeverAnswersHoldsUpNothingAndTheKeysGoWithoutIt) {
    korvel::testing::StandInService portal(bus->address(), "org.freedesktop.portal.Desktop",
                                           korvel::testing::StandInService::Kind::silent);
    ASSERT_TRUE(portal.ok());
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> answered{false};
    const std::string address = bus->address();
    auto volumeKeys = desktopVolumeKeys([&, address](std::string* why, std::chrono::milliseconds) {
        {
            // Held until the test has seen the start return; never long past a hang.
            std::unique_lock hold(gate);
            opened.wait_for(hold, std::chrono::seconds(30), [&] { return open; });
        }
        auto made = platform::notify::GlobalShortcuts::connect(
            [](std::function<void()> job) { QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection); },
            address, why, std::chrono::milliseconds(300));
        answered = true;
        return made;
    });
    volumeKeys->setDefaults(defaults);
    volumeKeys->update(true);
    EXPECT_FALSE(answered) << "the start waited for the portal";
    volumeKeys->follow();  // an ask before the portal answered waits for it
    {
        std::lock_guard hold(gate);
        open = true;
    }
    opened.notify_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged("korvel: the volume keys go without the desktop portal: "); }, 10000))
        << (lines.empty() ? "" : lines.back());
    EXPECT_TRUE(answered);
    EXPECT_FALSE(volumeKeys->approvable());
}

// The keys gone (korvel quitting) while the ask still waits: its late answer reaches
// nothing, and the thread ends by itself.
TEST_F(PortalKeys, KeysGoneBeforeThePortalAnswersTakeNoLateAnswer) {
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> asking = held;  // expires once every copy of the ask, the thread's too, is gone
    auto volumeKeys = desktopVolumeKeys([&gate, &opened, &open, held](std::string* why, std::chrono::milliseconds) {
        std::unique_lock hold(gate);
        opened.wait_for(hold, std::chrono::seconds(30), [&] { return open; });
        *why = "the portal answered too late";
        return std::unique_ptr<platform::notify::GlobalShortcuts>();
    });
    held.reset();
    volumeKeys->setDefaults(defaults);
    volumeKeys->update(true);
    volumeKeys.reset();
    {
        std::lock_guard hold(gate);
        open = true;
    }
    opened.notify_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asking.expired(); }, 10000)) << "the ask's thread never ended";
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(logged("korvel: the volume keys go without the desktop portal: ")) << "the answer reached keys that were gone";
}

// Shift and Alt with a volume key is its own shortcut at the portal, a fine step; korvel
// looks at the approval again when it comes to the front, and lets the portal's session
// (and with it the keys) go when its own volume is no longer in use.
TEST_F(PortalKeys, FineStepsTheApprovalLookedAtAtTheFrontAndTheKeysLetGo) {
    FakePortal portal(bus->address(), true);
    ASSERT_TRUE(portal.ok());
    auto volumeKeys = keys();
    std::vector<std::pair<VolumeKey, bool>> presses;
    volumeKeys->onPress = [&](VolumeKey key, bool fine) { presses.emplace_back(key, fine); };
    volumeKeys->update(true);
    volumeKeys->follow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return volumeKeys->trusted(); }, 10000));
    for (const char* id : {"volume-up-fine", "volume-down-fine", "volume-up"}) portal.press(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses.size() == 3; }, 10000));
    EXPECT_EQ(presses, (std::vector<std::pair<VolumeKey, bool>>{{VolumeKey::up, true}, {VolumeKey::down, true}, {VolumeKey::up, false}}));

    // Taken away in the desktop's settings: seen as korvel comes to the front. korvel is
    // behind first, whatever window an earlier case left in front.
    ASSERT_TRUE(korvelBehind());
    portal.revoke();
    QWidget front;
    front.show();
    front.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&front, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !volumeKeys->trusted(); }, 10000))
        << "the lost approval went unseen";
    EXPECT_EQ(portal.calls().back(), "ListShortcuts");

    // korvel's own volume out of use: the session's connection leaves the bus.
    const std::string owner = portal.owner();
    ASSERT_FALSE(owner.empty());
    EXPECT_TRUE(onBus(bus->address(), owner));
    volumeKeys->update(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !onBus(bus->address(), owner); }, 10000)) << "the portal keeps korvel's keys";
}

// The user changes korvel's shortcuts in the desktop's settings: the portal's
// ShortcutsChanged is followed at once, with nothing asked of the portal; the same signal
// sent by another program on the bus is not taken.
TEST_F(PortalKeys, ShortcutsChangedInTheDesktopsSettingsAreFollowedFromThePortalOnly) {
    FakePortal portal(bus->address(), true);
    ASSERT_TRUE(portal.ok());
    auto volumeKeys = keysOn();
    volumeKeys->follow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return volumeKeys->trusted(); }, 10000));
    const auto asked = portal.calls().size();

    // Another program says korvel's shortcuts are gone. Its signal has passed the bus once
    // its own call to the bus is answered; a press the portal sends after it comes later.
    sd_bus* other = clientOf(bus->address());
    ASSERT_TRUE(other) << "no connection to the bus";
    FakePortal::shortcutsChanged(other, portal.session(), {});
    ASSERT_GE(sd_bus_call_method(other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                 nullptr, nullptr, ""),
              0);
    sd_bus_flush_close_unref(other);
    portal.press("volume-up");
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses.size() == 1; }, 10000));
    EXPECT_TRUE(volumeKeys->trusted()) << "another program's signal was taken for the portal's";

    // The user takes the mute key away: the keys are no longer korvel's; and gives it back.
    portal.change({"volume-up", "volume-down", "volume-up-fine", "volume-down-fine"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !volumeKeys->trusted(); }, 10000)) << "the change went unseen";
    portal.change({"volume-up", "volume-down", "volume-mute"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return volumeKeys->trusted(); }, 10000)) << "the change went unseen";
    EXPECT_EQ(portal.calls().size(), asked) << "korvel asked the portal rather than follow its signal";
}

// Another program floods korvel's connection with the portal's Activated, 10,000 a second
// for 5 s, each naming korvel's session: none is taken for a press, and a real press of
// the portal's in the flood reaches korvel's volume as fast as without it.
//
// A press's delay leaves out the time that the threads it passes through sat runnable
// without a core (the bus daemon's, korvel's bus thread's and the main thread's): a
// machine busy beside the case holds them up, not korvel. A call to the bus per forged
// signal still shows: its thread sleeps for the answer (it is not waiting for a core),
// and the forged signals queued ahead of the press each wait for theirs.
TEST_F(PortalKeys, AFloodOfForgedPressesNeitherCountsNorHoldsUpARealOne) {
    using Clock = std::chrono::steady_clock;
    FakePortal portal(bus->address(), true);
    ASSERT_TRUE(portal.ok());
    const pid_t daemon = bus->pid();
    // How long the threads a press passes through have waited for a core, together.
    auto machine = [daemon] {
        return korvel::testing::waited_for_a_core_of(daemon) +
               korvel::testing::waited_for_a_core_by(platform::notify::BusThread::kThreadName) +
               korvel::testing::waited_for_a_core_here();
    };
    // When each press was heard, and how long those threads had by then waited.
    std::vector<Clock::time_point> heardAt;
    std::vector<std::chrono::nanoseconds> waitedBeforePress, waitedWhenHeard;
    auto volumeKeys = keys();
    volumeKeys->onPress = [&](VolumeKey key, bool) {
        presses.push_back(key);
        heardAt.push_back(Clock::now());
        waitedWhenHeard.push_back(machine());
    };
    volumeKeys->update(true);
    volumeKeys->follow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return volumeKeys->trusted(); }, 10000));
    const std::string korvel = portal.owner();
    const std::string session = portal.session();

    constexpr long kForged = 50'000;  // 10,000 a second for 5 s
    std::atomic<bool> flooding{true}, routed{false};
    std::atomic<long> forged{0};
    // Each call korvel's connection makes during the flood: one per forged signal would
    // be a round trip for each, whatever the machine's load made of the time.
    CallsFrom calls(bus->address(), korvel);
    ASSERT_TRUE(calls.ok()) << "the bus daemon took no monitor";
    std::thread rogue([&] {
        sd_bus* other = clientOf(bus->address());
        int r = other ? 0 : -1;
        const auto start = Clock::now();
        while (r >= 0 && flooding && forged < kForged) {
            const long due = std::min<long>(
                kForged, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() / 100);
            for (; forged < due; ++forged) {
                sd_bus_message* m = nullptr;
                if (sd_bus_message_new_signal(other, &m, kPath, kInterface, "Activated") < 0) break;
                sd_bus_message_set_destination(m, korvel.c_str());
                sd_bus_message_append(m, "osta{sv}", session.c_str(), "volume-mute", std::uint64_t{1}, 0);
                sd_bus_send(other, m, nullptr);
                sd_bus_message_unref(m);
            }
            sd_bus_flush(other);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The daemon takes one connection's messages in order: once it answers this call,
        // every forged signal is on its way to korvel, ahead of anything sent after.
        if (r >= 0)
            routed = sd_bus_call_method(other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "GetId", nullptr, nullptr, "") >= 0;
        sd_bus_flush_close_unref(other);
    });
    struct Ends {
        std::atomic<bool>& flooding;
        std::thread& rogue;
        ~Ends() {
            flooding = false;
            if (rogue.joinable()) rogue.join();
        }
    } ends{flooding, rogue};

    // A press every quarter of a second through the flood, each once the last was heard.
    // The flood is 5 s of signals at its rate; a machine too busy to route them that fast
    // stretches it (the sender blocks while the daemon's queue is full), never thins it.
    const auto floodStarted = Clock::now();
    const auto floodEnds = floodStarted + std::chrono::seconds(30);
    std::size_t pressed = 0;
    while (forged < kForged && Clock::now() < floodEnds) {
        const auto next = Clock::now() + std::chrono::milliseconds(250);
        waitedBeforePress.push_back(machine());
        portal.press("volume-up");
        ++pressed;
        ASSERT_TRUE(QTest::qWaitFor([&] { return presses.size() == pressed; }, 10000)) << "a press was lost in the flood";
        (void)QTest::qWaitFor([&] { return Clock::now() >= next; }, 1000);
    }
    flooding = false;
    rogue.join();
    const long sent = forged;
    EXPECT_EQ(sent, kForged) << "the flood was thinner than asked: "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - floodStarted).count()
                             << " ms";
    // A last press, sent after every forged signal reached the daemon, comes after them
    // all: once it is heard, korvel has read every one.
    ASSERT_TRUE(routed) << "the bus daemon didn't answer the flooding program";
    waitedBeforePress.push_back(machine());
    portal.press("volume-down");
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses.size() == pressed + 1 && portal.sentAt().size() == pressed + 1; },
                                20000))
        << "the last press was lost";
    std::vector<VolumeKey> real(pressed, VolumeKey::up);
    real.push_back(VolumeKey::down);
    EXPECT_EQ(presses, real) << "a forged press was taken";
    const auto sentAt = portal.sentAt();
    ASSERT_EQ(sentAt.size(), heardAt.size());
    ASSERT_EQ(waitedBeforePress.size(), heardAt.size());
    // The presses in the flood; the last one, after it, is there to close it.
    std::chrono::microseconds worst{0}, worstAsTimed{0};
    for (std::size_t i = 0; i < pressed; ++i) {
        const auto held = waitedWhenHeard[i] - waitedBeforePress[i];
        const auto took = std::max<std::chrono::nanoseconds>(heardAt[i] - sentAt[i] - held, {});
        worst = std::max(worst, std::chrono::duration_cast<std::chrono::microseconds>(took));
        worstAsTimed = std::max(worstAsTimed, std::chrono::duration_cast<std::chrono::microseconds>(heardAt[i] - sentAt[i]));
    }
    EXPECT_LT(worst, std::chrono::milliseconds(50)) << pressed << " presses through " << sent << " forged ones";
    const long called = calls.count();
    EXPECT_LE(called, 10) << "korvel called the bus " << called << " times for " << sent << " forged signals";
    std::printf("worst press delay in the flood: %.1f ms over %zu presses, %ld forged (%.1f ms as timed, with the "
                "machine's waits); korvel called the bus %ld times\n",
                worst.count() / 1000.0, pressed, sent, worstAsTimed.count() / 1000.0, called);
}

// The panel's volume row offers the ask beside its status line while korvel's own volume
// is in use and the keys aren't korvel's yet: a click asks the portal, and the approval
// takes the button away; after a refusal the button asks again.
struct RowAsk : PortalKeys {
    // korvel's own volume, at -20 dB; the row's commands go nowhere.
    struct OwnVolume : VolumeView {
        std::optional<Volume> shownVolume() override { return Volume{-20, false, -60, 0, true, true, true, {}, {}, {}, false}; }
        bool volumeRowShown() override { return true; }
        void setVolume(double) override {}
        void changeVolume(std::optional<double>, std::optional<bool>) override {}
        void setVolumeLimit(std::optional<double>) override {}
        void pressVolumeKey(VolumeKey, bool) override {}
    };
    VirtualExecutor main;
    OwnVolume ownVolume;
    std::unique_ptr<VolumeKeys> volumeKeys;
    PanelSource source() {
        PanelSource s;
        s.enabled = [] { return true; };
        s.volume = HeldView<VolumeView>(ownVolume, nullptr);
        VolumeKeys* k = volumeKeys.get();
        s.keys.trusted = [k] {
            k->changes.get();
            return k->trusted();
        };
        s.keys.approvable = [k] {
            k->changes.get();
            return k->approvable();
        };
        s.keys.asked = [k] {
            k->changes.get();
            return k->asked();
        };
        s.keys.ask = [k] { k->follow(); };
        s.keys.recheck = [k] { k->recheck(); };
        return s;
    }
    // The row shown with its ask, and the ask clicked.
    bool asked(VolumeRow& row) {
        row.show();
        if (!settled([&] { return !row.askButton().isHidden(); })) return false;
        QTest::mouseClick(&row.askButton(), Qt::LeftButton);
        return true;
    }
    bool settled(const std::function<bool()>& done) {
        return QTest::qWaitFor([&] {
            main.runUntilIdle();
            return done();
        }, 10000);
    }
};

TEST_F(RowAsk, TheRowsButtonAsksThePortalAndGoesOnceTheKeysAreKorvels) {
    FakePortal portal(bus->address(), true);
    ASSERT_TRUE(portal.ok());
    volumeKeys = keys();
    volumeKeys->update(true);
    VolumeRow row(source(), main);
    row.resize(320, 120);
    row.show();
    ASSERT_TRUE(settled([&] { return !row.askButton().isHidden(); }));
    EXPECT_EQ(row.line().toStdString(),
              "korvel's volume. The volume keys can't move it yet. The desktop will ask for your approval first.");
    EXPECT_EQ(row.askButton().text().toStdString(), "Allow the Volume Keys…");
    EXPECT_EQ(row.askButton().accessibleName().toStdString(), "Allow the volume keys for korvel");
    EXPECT_TRUE(portal.calls().empty()) << "nothing is asked before the click";

    QTest::mouseClick(&row.askButton(), Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return row.askButton().isHidden(); })) << "the approved keys take the ask away";
    EXPECT_EQ(portal.calls(), (std::vector<std::string>{"CreateSession", "BindShortcuts"}));
    EXPECT_EQ(defaults->boolean("volumeKeys.asked"), true);
    EXPECT_EQ(row.line().toStdString(), "korvel's volume. This output has none the system can set.");
}

// The approval is looked at again each time the row shows (as the panel opens): taken
// away in the desktop's settings while the row was hidden, the ask is back.
TEST_F(RowAsk, TheRowLooksAtTheApprovalAgainEachTimeItShows) {
    FakePortal portal(bus->address(), true);
    ASSERT_TRUE(portal.ok());
    volumeKeys = keys();
    volumeKeys->update(true);
    VolumeRow row(source(), main);
    ASSERT_TRUE(asked(row));
    ASSERT_TRUE(settled([&] { return row.askButton().isHidden(); }));
    row.hide();
    portal.revoke();
    const auto lists = std::ranges::count(portal.calls(), std::string("ListShortcuts"));
    row.show();
    ASSERT_TRUE(settled([&] { return !row.askButton().isHidden(); })) << "the lost approval went unseen as the row showed";
    EXPECT_GT(std::ranges::count(portal.calls(), std::string("ListShortcuts")), lists);
    EXPECT_EQ(row.line().toStdString(),
              "korvel's volume. The volume keys can't move it until you allow them for korvel.");
}

TEST_F(RowAsk, AfterARefusalTheButtonAsksAgain) {
    FakePortal portal(bus->address(), false);
    ASSERT_TRUE(portal.ok());
    volumeKeys = keys();
    volumeKeys->update(true);
    VolumeRow row(source(), main);
    ASSERT_TRUE(asked(row));
    ASSERT_TRUE(settled([&] { return logged("korvel: the desktop portal didn't bind the volume keys"); }));
    ASSERT_TRUE(settled([&] { return row.askButton().text() == QString("Ask for the Volume Keys Again…"); }));
    EXPECT_FALSE(row.askButton().isHidden());
    EXPECT_EQ(row.line().toStdString(),
              "korvel's volume. The volume keys can't move it until you allow them for korvel.");
    EXPECT_EQ(row.askButton().accessibleName().toStdString(), "Ask again for the volume keys for korvel");
    // The second click asks the portal again.
    QTest::mouseClick(&row.askButton(), Qt::LeftButton);
    ASSERT_TRUE(settled([&] { return std::ranges::count(portal.calls(), std::string("BindShortcuts")) == 2; }));
}

}  // namespace portal_keys_test
}  // namespace
}  // namespace korvel::app
