// Notices reach the desktop's notification service over D-Bus, and the user's click comes
// back to the store: a notification server of the test's own on a private session bus.
#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include "app/system/desktop_centre.h"
#include "platform/notify/wakes.h"
#include "tests/app/fake_notification_server.h"
#include "tests/app/manual_clock.h"
#include "tests/app/private_keyring.h"
#include "tests/app/scripted_store.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/state_merge.h"

using namespace korvel::app;
using korvel::app::testing::FakeNotificationServer;
using korvel::app::testing::ManualClock;
using korvel::app::testing::PrivateBus;
using korvel::app::testing::ScriptedStore;

namespace {

struct DesktopNotices : ScriptedStore {
    ManualClock clock;
    std::unique_ptr<FakeNotificationServer> server;
    int panelOpened = 0;

    void SetUp() override {
        if (auto missing = PrivateBus::missing()) GTEST_SKIP() << *missing;
        ScriptedStore::SetUp();
        const std::string address = PrivateBus::shared().address();
        server = std::make_unique<FakeNotificationServer>(address);
        ASSERT_TRUE(korvel::testing::eventually([&] { return server->ready(); }));
        // As the application builds it: the desktop's centre with the categories, and
        // answers passed to the store.
        store->notices.makers = NotifierMakers::live();
        store->notices.makers.centre = [this, address]() -> std::shared_ptr<NotificationCentre> {
            auto centre = DesktopCentre::connect(main, address);
            centre->setCategories(notificationCategories());
            centre->answered = [this](const std::string& id, const std::string& action,
                                      const std::map<std::string, std::string>& info) {
                store->notices.notificationAnswered(id, action, info);
            };
            return centre;
        };
        store->notices.clock = &clock;
        store->notices.uptime = [this] { return clock.now(); };
        store->notices.awake = [this] { return clock.now(); };
        store->sound.outputCame(OutputProfile{.uid = "usb-1", .name = "USB DAC", .kind = OutputKind::headphones}, std::nullopt);
        store->stateMerge.setStatus(DeviceStatus{.running = true});
        store->notices.clippingNotifier().openPanel = [this] { ++panelOpened; };
    }
    void TearDown() override {
        if (store) ScriptedStore::TearDown();
        server.reset();
    }
    // Whether the store has had the desktop's answer to the notice: server->notices() has
    // it as soon as the server reads the call, the store only once the reply is back.
    bool delivered(const std::string& identifier) {
        bool found = false;
        store->notices.notifications().peek()->delivered([&](const std::vector<std::string>& identifiers) {
            found = std::ranges::find(identifiers, identifier) != identifiers.end();
        });
        return found;
    }
    void clip() {
        for (int i = 0; i < 3; ++i) {
            clock.advance(1);
            store->notices.clippingNotifier().saw(Clipping{.active = true});
        }
    }
};

// Stands for the login manager on the test's bus: it owns the manager's name and says
// when the computer goes to sleep and comes back.
struct LoginManager {
    sd_bus* bus = nullptr;
    explicit LoginManager(const std::string& address) {
        int r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
        if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.login1", 0);
        EXPECT_GE(r, 0);
    }
    ~LoginManager() { sd_bus_flush_close_unref(bus); }
    void sleeping(bool starting) {
        sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                           starting ? 1 : 0);
        sd_bus_flush(bus);
    }
};

}  // namespace

TEST_F(DesktopNotices, ANoticeReachesTheServerWithItsButtonsAndAClickComesBack) {
    clip();
    ASSERT_TRUE(main.runUntil([&] { return server->notices().size() == 1; }));
    const auto first = server->notices()[0];
    EXPECT_EQ(first.application, "korvel");
    EXPECT_EQ(first.title, "Sound is clipping on USB DAC");
    EXPECT_EQ(first.body, "Open korvel to turn it down a little.");
    EXPECT_EQ(first.actions,
              (std::vector<std::string>{"default", "Open korvel", "off", "Turn Off Clipping Alerts"}));
    EXPECT_EQ(first.replaces, 0u);

    // A click on the notice opens the panel; a second answer to it counts for nothing.
    server->click(first.id, "default");
    ASSERT_TRUE(main.runUntil([&] { return panelOpened == 1; }));
    server->click(first.id, "off");
    server->click(first.id + 100, "off");  // another application's notice

    // The next episode's notice replaces the first in place (the server sent the clicks
    // above before its answer, so they have been heard by then); its "off" switches
    // clipping alerts off.
    store->notices.clippingNotifier().acted();
    clip();
    ASSERT_TRUE(main.runUntil([&] { return server->notices().size() == 2; }));
    EXPECT_TRUE(store->notices.notifications().peek()->on(NotificationKind::problem));
    EXPECT_EQ(panelOpened, 1);
    EXPECT_EQ(server->notices()[1].replaces, first.id);
    server->click(server->notices()[1].id, "off");
    ASSERT_TRUE(main.runUntil([&] { return !store->notices.notifications().peek()->on(NotificationKind::problem); }));
    EXPECT_EQ(store->outside.defaults->boolean("notificationsOn"), false);
}

TEST_F(DesktopNotices, OpeningThePanelTakesTheNoticeOffTheDesktop) {
    clip();
    ASSERT_TRUE(main.runUntil([&] { return server->notices().size() == 1; }));
    store->notices.clippingNotifier().clear();
    ASSERT_TRUE(main.runUntil([&] { return server->closes().size() == 1; }));
    EXPECT_EQ(server->closes()[0], server->notices()[0].id);
}

TEST_F(DesktopNotices, AReminderAndADeviceQuestionComeWithTheirButtonsAndTheirAnswersComeBack) {
    // The wall clock moves with the continuous clock.
    store->outside.clock = [this] {
        return EQStore::Date(std::chrono::duration_cast<EQStore::Date::duration>(
            std::chrono::duration<double>(1766000000.0 + clock.now())));
    };
    int turnedOn = 0;
    store->notices.reminderNotifier().turnOn = [&] { ++turnedOn; };
    store->playback.adoptNowPlaying(NowPlayingFormat{.title = "Song", .playing = true});
    store->health.enabledCame(false);
    clock.advance(86400);
    ASSERT_TRUE(main.runUntil([&] { return server->notices().size() == 1; }));
    const auto reminder = server->notices()[0];
    EXPECT_EQ(reminder.title, "korvel is off");
    EXPECT_EQ(reminder.body, "Your music is playing without your EQ.");
    EXPECT_EQ(reminder.actions, (std::vector<std::string>{"default", "Open korvel", "turnOn", "Turn On", "keepOff",
                                                          "Keep Off", "off", "Don't Remind Me"}));
    server->click(reminder.id, "turnOn");
    ASSERT_TRUE(main.runUntil([&] { return turnedOn == 1; }));

    // A DAC plugged in: after three seconds it is asked about; "Set Up" opens the
    // Outputs settings for a device of no kind.
    int outputsOpened = 0;
    store->notices.deviceNotifier().openOutputs = [&] { ++outputsOpened; };
    store->sound.outputCame(OutputProfile{.uid = "usb-2", .name = "Desk DAC"}, std::nullopt);
    clock.advance(3);
    ASSERT_TRUE(main.runUntil([&] { return server->notices().size() == 2; }));
    const auto question = server->notices()[1];
    EXPECT_EQ(question.title, "Set up Desk DAC?");
    EXPECT_EQ(question.actions, (std::vector<std::string>{"default", "Open korvel", "setUp", "Set Up", "notNow",
                                                          "Not Now", "off", "Don't Ask About New Devices"}));
    server->click(question.id, "setUp");
    ASSERT_TRUE(main.runUntil([&] { return outputsOpened == 1; }));
}

// The computer sleeps for ten minutes with a clipping notice shown: the boot-time clock
// moves on, the notice's quiet timer has not run yet. When the login manager says the
// computer is back, the notice goes at once.
TEST_F(DesktopNotices, ASleepLongerThanTheQuietTimeTakesTheNoticeAwayOnWaking) {
    double slept = 0;
    store->notices.uptime = [&] { return clock.now() + slept; };
    const std::string address = PrivateBus::shared().address();
    LoginManager login(address);
    std::string why;
    auto wakes = korvel::platform::notify::Wakes::connect([this](std::function<void()> job) { main.post(std::move(job)); },
                                                          address, &why);
    ASSERT_TRUE(wakes) << why;
    // The match is in place only once the bus daemon has read it, which a loaded machine
    // may leave for later: a night said again until heard, before anything is shown.
    bool heard = false;
    wakes->woke = [&] { heard = true; };
    auto said = std::chrono::steady_clock::time_point{};
    ASSERT_TRUE(main.runUntil([&] {
        if (std::chrono::steady_clock::now() - said > std::chrono::milliseconds(20)) {
            login.sleeping(true);
            login.sleeping(false);
            said = std::chrono::steady_clock::now();
        }
        return heard;
    }));
    int woken = 0;
    wakes->woke = [&] {
        ++woken;
        store->notices.computerWoke();
    };
    clip();
    // Shown as far as the store knows before the computer sleeps: a wake that comes first
    // leaves the notice to its quiet timer, which this clock runs only when advanced.
    ASSERT_TRUE(main.runUntil([&] { return server->notices().size() == 1 && delivered("clipping.usb-1"); }));
    login.sleeping(true);
    slept = 600;
    login.sleeping(false);
    ASSERT_TRUE(main.runUntil([&] { return server->closes().size() == 1; }));
    EXPECT_EQ(server->closes()[0], server->notices()[0].id);
    EXPECT_EQ(woken, 1);  // going to sleep is not a wake
}
