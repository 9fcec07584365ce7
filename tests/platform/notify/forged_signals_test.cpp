// Signals are heard only from the peer that was asked. Another connection on the bus can
// send any signal, on any path, broadcast or straight to one connection (the bus daemon
// delivers a message with a destination whatever that connection's matches say): the
// notifications' actions and the signals of a well-known name's owner taken from another
// peer would let it click korvel's notices or fake the computer's sleep, the portals'
// answers and the shortcuts' presses.
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/notify/bus_loop.h"
#include "platform/notify/desktop_notifications.h"
#include "platform/notify/name_owner.h"
#include "tests/platform/media/private_player.h"
#include "tests/platform/notify/bus_peer.h"

namespace korvel::platform::notify {
namespace {
namespace forged_signals_test {

using namespace std::chrono_literals;

// A peer's bus answered on a thread of its own until it goes.
struct Served {
    Peer& peer;
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit Served(Peer& peer) : peer(peer), thread([this] {
        while (!stop) {
            if (sd_bus_process(this->peer.bus, nullptr) > 0) continue;
            sd_bus_wait(this->peer.bus, 20'000);
        }
    }) {}
    ~Served() {
        stop = true;
        thread.join();
    }
};

// `member` on `path`, broadcast, then sent straight to every other connection on the bus;
// returns once the bus daemon has read them all (a call of the sender's after them came
// back), so that they reach their destinations before anything sent after this.
void forge(Peer& from, const char* path, const char* interface, const char* member,
           const std::function<void(sd_bus_message*)>& append) {
    std::vector<std::string> names;
    sd_bus_message* listed = nullptr;
    if (sd_bus_call_method(from.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           nullptr, &listed, "") >= 0 &&
        sd_bus_message_enter_container(listed, 'a', "s") > 0) {
        const char* name = nullptr;
        while (sd_bus_message_read(listed, "s", &name) > 0)
            if (name[0] == ':' && from.unique() != name) names.emplace_back(name);
    }
    sd_bus_message_unref(listed);
    names.emplace_back();  // the broadcast
    for (const std::string& to : names) {
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(from.bus, &m, path, interface, member), 0);
        if (!to.empty()) sd_bus_message_set_destination(m, to.c_str());
        append(m);
        sd_bus_send(from.bus, m, nullptr);
        sd_bus_message_unref(m);
    }
    sd_bus_message* id = nullptr;
    EXPECT_GE(sd_bus_call_method(from.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                 nullptr, &id, ""),
              0);
    sd_bus_message_unref(id);
}

// The notification server's Notify: every notice is shown as 7.
int notified(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "u", 7u); }
const sd_bus_vtable kServer[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notified, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

TEST(ForgedSignals, OnlyTheServerThatShowedANoticeIsHeardForItsActionsAndClosing) {
    auto daemon = korvel::testing::PrivateBus::start();
    if (!daemon) GTEST_SKIP() << "dbus-daemon does not start here";
    const std::string address = daemon->address();
    Peer server(address, "org.freedesktop.Notifications");
    ASSERT_GE(sd_bus_add_object_vtable(server.bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                       kServer, nullptr),
              0);
    Peer rogue(address, nullptr);

    std::mutex lock;
    std::vector<std::string> heard;
    auto here = [](std::function<void()> job) { job(); };
    std::string why;
    auto notices = DesktopNotifications::connect(here, address, &why);
    ASSERT_TRUE(notices) << why;
    notices->actionInvoked = [&](std::uint32_t id, const std::string& action) {
        std::lock_guard guard(lock);
        heard.push_back(std::to_string(id) + " " + action);
    };
    notices->closed = [&](std::uint32_t id, std::uint32_t) {
        std::lock_guard guard(lock);
        heard.push_back(std::to_string(id) + " closed");
    };
    std::atomic<bool> shown{false};
    {
        Served serving(server);
        notices->notify(Notice{"korvel", "An update", "korvel 2 is offered", {{"install", "Install"}}, 0, "korvel"},
                        [&](DesktopNotifications::Shown s) { shown = std::holds_alternative<std::uint32_t>(s); });
        ASSERT_TRUE(eventually([&] { return shown.load(); }));
    }
    const auto says = [&](Peer& from, const char* action) {
        if (&from == &rogue)
            forge(rogue, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                  [action](sd_bus_message* m) { sd_bus_message_append(m, "us", 7u, action); });
        else
            sd_bus_emit_signal(from.bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                               "us", 7u, action);
        sd_bus_flush(from.bus);
    };
    // Said again until heard: the server's signal is heard once the match is in place.
    ASSERT_TRUE(eventually([&] {
        says(server, "default");
        std::lock_guard guard(lock);
        return !heard.empty();
    }));
    says(rogue, "install");
    forge(rogue, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "NotificationClosed",
          [](sd_bus_message* m) { sd_bus_message_append(m, "uu", 7u, 2u); });
    says(server, "last");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return heard.back() == "7 last";
    }));
    std::lock_guard guard(lock);
    for (const std::string& line : heard) EXPECT_TRUE(line == "7 default" || line == "7 last") << line;
}

// The check every follower of a well-known name's signals makes on arrival.
TEST(ForgedSignals, ASignalCountsAsTheNamesOnlyFromItsOwnerNow) {
    auto daemon = korvel::testing::PrivateBus::start();
    if (!daemon) GTEST_SKIP() << "dbus-daemon does not start here";
    const std::string address = daemon->address();
    Peer login(address, "org.freedesktop.login1");
    Peer rogue(address, nullptr);
    Peer here(address, nullptr);
    std::mutex lock;
    std::vector<std::pair<std::string, bool>> heard;  // (from, the owner's)
    struct Seen {
        std::mutex* lock;
        std::vector<std::pair<std::string, bool>>* heard;
    } seen{&lock, &heard};
    ASSERT_GE(sd_bus_add_filter(here.bus, nullptr,
                                [](sd_bus_message* m, void* data, sd_bus_error*) {
                                    if (!sd_bus_message_is_signal(m, "org.freedesktop.login1.Manager", "PrepareForSleep"))
                                        return 0;
                                    auto* into = static_cast<Seen*>(data);
                                    const bool owner = sentByOwnerOf(m, "org.freedesktop.login1");
                                    std::lock_guard guard(*into->lock);
                                    into->heard->emplace_back(sd_bus_message_get_sender(m), owner);
                                    return 0;
                                },
                                &seen),
              0);
    const auto sleep = [](Peer& from, const std::string& to) {
        sd_bus_message* m = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(from.bus, &m, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                            "PrepareForSleep"),
                  0);
        sd_bus_message_set_destination(m, to.c_str());
        sd_bus_message_append(m, "b", 0);
        sd_bus_send(from.bus, m, nullptr);
        sd_bus_message_unref(m);
        sd_bus_flush(from.bus);
    };
    sleep(rogue, here.unique());
    sleep(login, here.unique());
    ASSERT_TRUE(eventually([&] {
        while (sd_bus_process(here.bus, nullptr) > 0) {
        }
        std::lock_guard guard(lock);
        return heard.size() == 2;
    }));
    std::sort(heard.begin(), heard.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(heard[0], std::make_pair(rogue.unique(), false));
    EXPECT_EQ(heard[1], std::make_pair(login.unique(), true));
}

// The owner of a followed name is kept from the bus daemon's own word, asked once and
// then followed: none before anyone owns it, each new owner once it takes the name, and a
// NameOwnerChanged another peer sends straight to this connection changes nothing.
TEST(ForgedSignals, AFollowedNamesOwnerComesFromTheBusDaemonAlone) {
    auto daemon = korvel::testing::PrivateBus::start();
    if (!daemon) GTEST_SKIP() << "dbus-daemon does not start here";
    const std::string address = daemon->address();
    constexpr const char* kName = "org.freedesktop.portal.Desktop";
    Peer here(address, nullptr);
    NameOwner owner;
    ASSERT_GE(owner.follow(here.bus, kName), 0);
    const auto becomes = [&](const std::string& unique) {
        return eventually([&] {
            while (sd_bus_process(here.bus, nullptr) > 0) {
            }
            return owner.owner() == std::optional<std::string>(unique);
        });
    };
    EXPECT_TRUE(becomes("")) << "nobody owns it yet";
    auto first = std::make_unique<Peer>(address, kName);
    const std::string firstName = first->unique();
    EXPECT_TRUE(becomes(firstName));
    first.reset();
    EXPECT_TRUE(becomes(""));
    Peer second(address, kName);
    EXPECT_TRUE(becomes(second.unique()));

    Peer rogue(address, nullptr);
    sd_bus_message* m = nullptr;
    ASSERT_GE(sd_bus_message_new_signal(rogue.bus, &m, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged"), 0);
    sd_bus_message_set_destination(m, here.unique().c_str());
    sd_bus_message_append(m, "sss", kName, second.unique().c_str(), rogue.unique().c_str());
    sd_bus_send(rogue.bus, m, nullptr);
    sd_bus_message_unref(m);
    // Once the bus daemon has answered the rogue's call after the forgery, it has passed
    // the forgery on; a call of ours after that comes back behind it.
    for (Peer* caller : {&rogue, &here}) {
        sd_bus_message* id = nullptr;
        ASSERT_GE(sd_bus_call_method(caller->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetId", nullptr, &id, ""),
                  0);
        sd_bus_message_unref(id);
    }
    while (sd_bus_process(here.bus, nullptr) > 0) {
    }
    EXPECT_EQ(owner.owner(), std::optional<std::string>(second.unique()));
}

}  // namespace forged_signals_test
}  // namespace
}  // namespace korvel::platform::notify
