// Updates inside a Flatpak: the Flatpak portal stood in for on a private bus (its published
// interface), the real korveld as the supervisor's child. A version the portal tells of is
// offered and installed by the portal while korveld plays on, and runs from the next
// start or, when the user chooses to reopen, korveld is stopped and the portal opens the
// newest version while this one quits; a refused update is logged with the portal's
// sentence and may be tried again; without the portal there is no updater. Only the
// portal's own signals count.
#include <gtest/gtest.h>

#include <algorithm>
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
    int quits = 0;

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
        updates->delegate().relaunch = [this] {
            ++relaunched;
            return true;
        };
        updates->delegate().quit = [this] { ++quits; };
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
    ASSERT_TRUE(runDaemon());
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

    // Nothing is offered before the portal tells of a version (the user who checks is
    // told so), nor without automatic checks before the user checks.
    updates->checkNow();
    EXPECT_EQ(asked, std::vector<std::string>{"none"});
    portal.announce(kNewer);
    ASSERT_TRUE(drive([&] { return framework->offered().has_value(); }));
    EXPECT_EQ(framework->offered()->remote, kNewer);
    EXPECT_EQ(FlatpakUpdates::version(*framework->offered()), "5eed5eed0000");
    EXPECT_EQ(asked, std::vector<std::string>{"none"});

    updates->checkNow();
    ASSERT_TRUE(drive([&] { return !told.empty(); })) << ::testing::PrintToString(portal.methods());
    EXPECT_EQ(told, std::vector<std::string>{"korvel 5eed5eed0000 is installed"});
    EXPECT_EQ(asked, (std::vector<std::string>{"none", "found"}));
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

// Installed, the update asks whether to reopen korvel on it. Reopening stops korveld
// through the installer, has the portal start the newest version once (Spawn, its
// latest-version flag, korvel's own options with the mark that makes the new copy wait
// for this one, nothing tied to this copy) and quits this one. Later leaves korveld
// playing; an installer that gives up says the new version runs from the next start; a
// Spawn the portal refuses starts korveld again and tells the user to reopen korvel
// themselves, and the update stays installed for the next start.
TEST_F(FlatpakUpdatesTest, TheUserReopensKorvelOnTheInstalledVersionThroughThePortal) {
    const std::vector<std::string> own = {"/app/bin/korvel", "--port", std::to_string(port)};
    framework->arguments = own;
    // Opened by an update itself (marked once), and with a link, which is not followed
    // again.
    framework->arguments.insert(framework->arguments.end(), {"--after-update", "korvel://import?code=once"});
    framework->folder = scratch.path.string();
    int replaced = 0;
    install->replaced = [&] { ++replaced; };
    auto& user = dynamic_cast<testing::ScriptedQuestions&>(framework->standard());
    ASSERT_TRUE(runDaemon());
    updates->start();
    ASSERT_TRUE(drive([&] { return !framework->looking(); }));

    // Later: nothing stops, nothing opens; the question said when the new version runs.
    user.ready = Choice::dismiss;
    portal.announce(kNewer);
    ASSERT_TRUE(drive([&] { return framework->offered().has_value(); }));
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return asked.size() == 2 && !framework->busy(); })) << ::testing::PrintToString(asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"found", "ready"}));
    EXPECT_TRUE(portal.spawns().empty());
    EXPECT_TRUE(answering());
    EXPECT_EQ(install->state, UpdateInstall::State::idle);
    EXPECT_FALSE(install->givenUp);
    EXPECT_TRUE(told.empty());

    // Reopen, with a write to korveld that never ends: the installer gives up within its
    // budget and says that the new version runs from the next start (it is installed).
    user.ready = Choice::install;
    install->budget = 2s;
    install->hold->beginWrite();
    portal.announce("5eed5eed00000000000000000000000000000000000000000000000000000005");
    ASSERT_TRUE(drive([&] { return framework->offered() && framework->offered()->remote.ends_with("5"); }));
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return !told.empty() && !framework->busy(); }));
    EXPECT_EQ(told, std::vector<std::string>{"korvel 5eed5eed0000 is installed"});
    EXPECT_TRUE(portal.spawns().empty());
    EXPECT_FALSE(install->givenUp);
    install->hold->endWrite();
    install->budget = 60s;
    ASSERT_TRUE(drive([&] { return answering(); }));
    told.clear();

    // Reopen, with the portal refusing: korveld plays again, the user is told, and nothing
    // quits.
    portal.refuseSpawn = true;
    portal.announce("5eed5eed00000000000000000000000000000000000000000000000000000003");
    ASSERT_TRUE(drive([&] { return framework->offered() && framework->offered()->remote.ends_with("3"); }));
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return !told.empty() && !framework->busy(); }));
    EXPECT_EQ(told, std::vector<std::string>{"Couldn't restart korvel: quit it and open it again."});
    EXPECT_TRUE(saw("korvel: starting the relaunch helper: the Flatpak portal didn't start korvel: Failed to start "
                    "command: no such app (org.freedesktop.DBus.Error.Failed)"));
    ASSERT_TRUE(drive([&] { return answering(); })) << "korveld was not started again";
    EXPECT_EQ(install->state, UpdateInstall::State::idle);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(replaced, 1) << "the update is installed: the next start reports it";
    ASSERT_EQ(portal.spawns().size(), 1u);

    // Reopen, the portal starting it.
    told.clear();
    portal.refuseSpawn = false;
    portal.announce("5eed5eed00000000000000000000000000000000000000000000000000000004");
    ASSERT_TRUE(drive([&] { return framework->offered() && framework->offered()->remote.ends_with("4"); }));
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return quits > 0; }));
    main.runUntilIdle();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(install->state, UpdateInstall::State::replacing) << "the quit goes at once";
    EXPECT_FALSE(answering()) << "korveld of the old version stopped";
    EXPECT_EQ(replaced, 2);
    ASSERT_EQ(portal.spawns().size(), 2u);
    const auto spawned = portal.spawns().back();
    EXPECT_EQ(spawned.cwd, scratch.path.string());
    std::vector<std::string> expected = own;
    expected.push_back("--after-update");
    EXPECT_EQ(spawned.argv, expected);
    EXPECT_EQ(spawned.flags, 2u) << "the latest version, and nothing that ends it with this copy";
    EXPECT_EQ(spawned.fds, 0u);
    EXPECT_EQ(spawned.envs, 0u);
    EXPECT_EQ(spawned.options, 0u);
    EXPECT_TRUE(saw("korvel: korvel 5eed5eed0000 opens (process 4242); this one ends"));
    const auto methods = portal.methods();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "Spawn"), 2);
    EXPECT_EQ(relaunched, 0) << "the relaunch helper can't open another version";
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

TEST_F(FlatpakUpdatesTest, OnlyThePortalsOwnSignalsCountASkippedVersionWaitsForTheUserAndAPortalThatEndsEndsTheUpdater) {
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
    updates->setAutomaticChecks(true);
    main.runUntilIdle();
    EXPECT_EQ(asked, std::vector<std::string>{"found"}) << "a skipped version is not offered again on korvel's own";
    updates->setAutomaticChecks(false);
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return asked.size() == 2 && updates->canCheck(); }));
    EXPECT_EQ(asked.back(), "found") << "the user who checks is offered it again";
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
