// Updates inside a Flatpak: the Flatpak portal stood in for on a private bus (its published
// interface), the real korveld as the supervisor's child. A version the portal tells of is
// offered and installed by the portal while korveld plays on, and runs from the next
// start; a refused update is logged with the portal's sentence and may be tried again;
// without the portal there is no updater. Only the portal's own signals count.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "app/support/log.h"
#include "app/updates/flatpak_updates.h"
#include "platform/notify/bus_loop.h"
#include "tests/app/updates/flatpak_portal_stand_in.h"
#include "tests/app/updates/korveld_update_rig.h"

namespace korvel::app {
namespace {
namespace flatpak_updates_test {

using namespace std::chrono_literals;
namespace packages = platform::packages;
using Choice = UpdateFramework::Choice;

constexpr const char* kNewer = "5eed5eed00000000000000000000000000000000000000000000000000000002";

struct FlatpakUpdatesTest : testing::KorveldUpdateRig {
    testing::FlatpakPortalStandIn portal;
    FlatpakUpdates* framework = nullptr;
    std::shared_ptr<AppUpdates> updates;
    std::mutex logLock;
    std::vector<std::string> logged;  // guarded by logLock
    LogSink before;

    FlatpakUpdatesTest() : KorveldUpdateRig("flatpak-updates") {}
    void SetUp() override {
        ASSERT_TRUE(bus) << "dbus-daemon is missing";
        before = setLogSink([this](std::string_view line) {
            std::lock_guard held(logLock);
            logged.emplace_back(line);
        });
        portal.look = [port = port] { return zov::testing::port_listens(port); };
        ASSERT_TRUE(portal.open(bus->address()));
        makeDaemon();
        updates = make();
        updates->delegate().relaunch = [this] { ++relaunched; };
    }
    std::shared_ptr<AppUpdates> make() {
        auto flow = std::make_shared<UpdateFlow>();
        flow->install = install;
        auto connect = [address = bus->address()](packages::FlatpakPortal::Deliver deliver, std::string* why) {
            return packages::FlatpakPortal::monitor(std::move(deliver), address, why);
        };
        auto made = std::make_unique<FlatpakUpdates>(main, connect, std::make_unique<testing::ScriptedQuestions>(&asked));
        framework = made.get();
        return std::make_shared<AppUpdates>(main, flow, std::move(made));
    }
    void TearDown() override {
        updates.reset();
        setLogSink(before);
        stopDaemon();
    }
    bool saw(const std::string& line) {
        std::lock_guard held(logLock);
        return std::find(logged.begin(), logged.end(), line) != logged.end();
    }
};

TEST_F(FlatpakUpdatesTest, AVersionThePortalTellsOfIsInstalledWhileKorveldPlaysOnAndRunsFromTheNextStart) {
    install->daemon->run();
    ASSERT_TRUE(drive([&] { return install->daemon->process && answering(); }));
    const auto first = install->daemon->process;

    EXPECT_FALSE(updates->available());
    updates->start();
    ASSERT_TRUE(drive([&] { return !framework->looking(); }));
    ASSERT_TRUE(updates->available());
    ASSERT_EQ(portal.monitors().size(), 1u);
    // The monitor's path names this connection and the token korvel chose.
    const std::string handle = portal.monitors().front();
    EXPECT_EQ(handle.rfind("/org/freedesktop/portal/Flatpak/update_monitor/1_", 0), 0u) << handle;
    ASSERT_EQ(portal.methods().size(), 1u);
    EXPECT_EQ(portal.methods()[0], "CreateUpdateMonitor " + handle.substr(handle.rfind('/') + 1));

    // Nothing is offered before the portal tells of a version, nor without automatic
    // checks before the user checks.
    updates->checkNow();
    EXPECT_TRUE(asked.empty());
    portal.announce(kNewer);
    ASSERT_TRUE(drive([&] { return framework->offered().has_value(); }));
    EXPECT_EQ(framework->offered()->remote, kNewer);
    EXPECT_EQ(FlatpakUpdates::version(*framework->offered()), "5eed5eed0000");
    EXPECT_TRUE(asked.empty());

    updates->checkNow();
    ASSERT_TRUE(drive([&] { return !told.empty(); })) << ::testing::PrintToString(portal.methods());
    EXPECT_EQ(told, std::vector<std::string>{"korvel 5eed5eed0000 is installed"});
    EXPECT_EQ(asked, std::vector<std::string>{"found"});
    ASSERT_TRUE(framework->progress());
    EXPECT_EQ(framework->progress()->status, packages::FlatpakProgress::Status::done);
    EXPECT_EQ(framework->progress()->percent, 100u);
    EXPECT_FALSE(framework->offered()) << "what is installed is offered no more";
    // Installed while korveld played on: the running sandbox keeps its version, so
    // nothing was stopped, and the new one runs from the next start.
    EXPECT_EQ(portal.looks(), std::vector<bool>{true});
    EXPECT_EQ(install->daemon->process, first);
    EXPECT_TRUE(answering());
    EXPECT_EQ(install->state, UpdateInstall::State::idle);
    EXPECT_EQ(relaunched, 0);
    EXPECT_TRUE(saw("korvel: the update to 5eed5eed0000 is installed; it runs once korvel opens again"));
    EXPECT_TRUE(updates->canCheck());

    // Gone, it closes its monitor.
    updates.reset();
    ASSERT_TRUE(drive([&] { return portal.methods().size() == 3; })) << ::testing::PrintToString(portal.methods());
    EXPECT_EQ(portal.methods()[1], "Update ''");
    EXPECT_EQ(portal.methods()[2], "Close");
}

TEST_F(FlatpakUpdatesTest, ARefusedOrSilentUpdateIsGivenUpWithItsReasonAndMayBeTriedAgain) {
    portal.ending = testing::FlatpakPortalStandIn::Ending::failed;
    updates->start();
    ASSERT_TRUE(drive([&] { return !framework->looking(); }));
    updates->setAutomaticChecks(true);
    // Automatic checks offer what the portal tells of at once.
    portal.announce(kNewer);
    ASSERT_TRUE(drive([&] { return asked.size() == 1 && !framework->busy(); }));
    EXPECT_EQ(asked, std::vector<std::string>{"found"});
    EXPECT_TRUE(saw("korvel: updating through Flatpak: The new version requests more permissions "
                    "(org.freedesktop.portal.Error.NotAllowed)"));
    ASSERT_TRUE(framework->progress());
    EXPECT_EQ(framework->progress()->status, packages::FlatpakProgress::Status::failed);
    EXPECT_TRUE(told.empty());

    // A portal that falls silent halfway is given up after a bound, and the update may be
    // tried again.
    portal.ending = testing::FlatpakPortalStandIn::Ending::never;
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return framework->progress() && framework->progress()->percent == 50; }));
    EXPECT_TRUE(framework->busy());
    main.advance(framework->quietLimit);
    main.runUntilIdle();
    EXPECT_FALSE(framework->busy());
    EXPECT_TRUE(saw("korvel: updating through Flatpak: the portal said nothing more for a long time; it may be tried "
                    "again"));

    // Tried again, it goes through.
    portal.ending = testing::FlatpakPortalStandIn::Ending::done;
    ASSERT_TRUE(updates->canCheck());
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return !told.empty(); }));
    EXPECT_EQ(asked, (std::vector<std::string>{"found", "found", "found"}));
    EXPECT_EQ(told, std::vector<std::string>{"korvel 5eed5eed0000 is installed"});
}

TEST_F(FlatpakUpdatesTest, OnlyThePortalsOwnSignalsCountASkippedVersionIsNotOfferedAgainAndAPortalThatEndsEndsTheUpdater) {
    updates->start();
    ASSERT_TRUE(drive([&] { return !framework->looking(); }));
    const std::string handle = portal.monitors().front();
    // Another program on the bus tells korvel's monitor of a version: not the portal.
    std::string caller = handle.substr(std::string("/org/freedesktop/portal/Flatpak/update_monitor/").size());
    caller = ":" + caller.substr(0, caller.find('/'));
    std::replace(caller.begin(), caller.end(), '_', '.');
    sd_bus* impostor = nullptr;
    ASSERT_GE(platform::notify::openBus(&impostor, bus->address(), false), 0);
    sd_bus_message* m = nullptr;
    ASSERT_GE(sd_bus_message_new_signal(impostor, &m, handle.c_str(), "org.freedesktop.portal.Flatpak.UpdateMonitor",
                                        "UpdateAvailable"), 0);
    ASSERT_GE(sd_bus_message_set_destination(m, caller.c_str()), 0);
    ASSERT_GE(sd_bus_message_append(m, "a{sv}", 1, "remote-commit", "s", "bad"), 0);
    ASSERT_GE(sd_bus_send(impostor, m, nullptr), 0);
    sd_bus_message_unref(m);
    sd_bus_flush_close_unref(impostor);
    // The portal's own comes after it on the bus.
    portal.announce(kNewer);
    ASSERT_TRUE(drive([&] { return framework->offered().has_value(); }));
    EXPECT_EQ(framework->offered()->remote, kNewer);

    dynamic_cast<testing::ScriptedQuestions&>(framework->standard()).found = Choice::skip;
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return asked.size() == 1 && updates->canCheck(); }));
    updates->checkNow();
    main.runUntilIdle();
    EXPECT_EQ(asked, std::vector<std::string>{"found"}) << "a skipped version is not offered again";
    EXPECT_EQ(portal.methods().size(), 1u) << "nothing was updated";

    // The portal ends: its monitor is gone with it, and so is the updater.
    ASSERT_TRUE(updates->available());
    portal.leave();
    ASSERT_TRUE(drive([&] { return !updates->available(); }));
    EXPECT_TRUE(saw("korvel: updates are off: the Flatpak portal left the session bus"));
}

// A program runs inside a Flatpak when the sandbox's info file is there. A bus without the
// portal leaves korvel without an updater (the About tab then says that this build
// doesn't update itself).
TEST_F(FlatpakUpdatesTest, WithoutThePortalThereIsNoUpdaterAndASandboxIsKnownByItsFile) {
    const auto info = scratch.path / ".flatpak-info";
    EXPECT_FALSE(packages::insideFlatpak(info));
    std::ofstream(info) << "[Application]\nname=org.korvel.Korvel\n";
    EXPECT_TRUE(packages::insideFlatpak(info));
    EXPECT_FALSE(packages::insideFlatpak(scratch.path)) << "a folder is no sandbox's file";

    auto alone = korvel::testing::PrivateBus::start();
    ASSERT_TRUE(alone);
    auto flow = std::make_shared<UpdateFlow>();
    flow->install = install;
    auto connect = [address = alone->address()](packages::FlatpakPortal::Deliver deliver, std::string* why) {
        return packages::FlatpakPortal::monitor(std::move(deliver), address, why);
    };
    auto made = std::make_unique<FlatpakUpdates>(main, connect, std::make_unique<testing::ScriptedQuestions>(&asked));
    FlatpakUpdates* missing = made.get();
    AppUpdates without(main, flow, std::move(made));
    without.start();
    ASSERT_TRUE(drive([&] { return !missing->looking(); }));
    EXPECT_FALSE(without.available());
    EXPECT_FALSE(without.canCheck());
    without.checkNow();
    EXPECT_TRUE(asked.empty());
    std::lock_guard held(logLock);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.starts_with("korvel: updates are off: the Flatpak portal didn't make an update monitor: ") &&
               line.ends_with("(org.freedesktop.DBus.Error.ServiceUnknown)");
    })) << ::testing::PrintToString(logged);
}

}  // namespace flatpak_updates_test
}  // namespace
}  // namespace korvel::app
