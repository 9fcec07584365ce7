// Updates through the system's package manager: PackageKit stood in for on a private bus
// (its published interface), the real korveld as the supervisor's child. An update of
// korvel's own package is offered, downloaded when the user chooses to install, and
// installed only once korveld has stopped; korveld is started again after it.
#include <mutex>

#include <gtest/gtest.h>

#include "app/support/log.h"
#include "app/updates/package_updates.h"
#include "tests/app/updates/korveld_update_rig.h"
#include "tests/app/updates/package_kit_stand_in.h"

namespace korvel::app {
namespace {
namespace package_updates_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Choice = UpdateFramework::Choice;

struct PackageUpdatesTest : testing::KorveldUpdateRig {
    testing::PackageKitStandIn packageKit;
    PackageUpdates* framework = nullptr;
    testing::ScriptedQuestions* questions = nullptr;
    std::shared_ptr<AppUpdates> updates;
    bool relaunchStarts = true;

    PackageUpdatesTest() : KorveldUpdateRig("package-updates") {}
    void SetUp() override {
        ASSERT_TRUE(bus) << "dbus-daemon is missing";
        packageKit.heldFile = "/usr/bin/korvel";
        packageKit.installed = "korvel;1.0-1;amd64;installed:stable";
        packageKit.update = "korvel;1.1-1;amd64;stable";
        packageKit.look = [port = port] { return zov::testing::port_listens(port); };
        ASSERT_TRUE(packageKit.open(bus->address()));

        makeDaemon();

        auto flow = std::make_shared<UpdateFlow>();
        flow->install = install;
        auto windows = std::make_unique<testing::ScriptedQuestions>(&asked);
        questions = windows.get();
        auto connect = [address = bus->address()](std::string* why) {
            return platform::packages::PackageKit::connect(address, why);
        };
        auto made = std::make_unique<PackageUpdates>(main, connect, "/usr/bin/korvel", std::move(windows));
        framework = made.get();
        updates = std::make_shared<AppUpdates>(main, flow, std::move(made));
        // The new korvel starts its korveld: the supervision here starts again.
        updates->delegate().relaunch = [this] {
            ++relaunched;
            if (!relaunchStarts) return false;
            install->daemon->run();
            return true;
        };
    }
    void TearDown() override { stopDaemon(); }
};

TEST_F(PackageUpdatesTest, AnUpdateOfKorvelsPackageIsOfferedAndInstalledWhileKorveldIsStopped) {
    ASSERT_TRUE(runDaemon());
    const auto first = install->daemon->process;

    // The running program's package is looked up; korvel updates from it.
    EXPECT_FALSE(updates->available());
    updates->start();
    ASSERT_TRUE(drive([&] { return !framework->looking(); }));
    ASSERT_TRUE(framework->installed());
    EXPECT_EQ(framework->installed()->id, "korvel;1.0-1;amd64;installed:stable");
    EXPECT_TRUE(updates->available());
    ASSERT_TRUE(updates->canCheck());

    updates->checkNow();
    ASSERT_TRUE(drive([&] { return relaunched == 1; })) << ::testing::PrintToString(packageKit.methods());
    EXPECT_EQ(asked, (std::vector<std::string>{"found", "ready"}));
    ASSERT_TRUE(framework->offered());
    EXPECT_EQ(framework->offered()->version(), "1.1-1") << "another package's update is not korvel's";

    // Downloaded while korveld still played; installed only after it had stopped, and
    // from trusted packages only.
    const auto asks = packageKit.updates();
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[0].flags, (1u << 1) | (1u << 3));  // only trusted, only download
    EXPECT_EQ(asks[0].ids, std::vector<std::string>{"korvel;1.1-1;amd64;stable"});
    EXPECT_TRUE(asks[0].looked);
    EXPECT_EQ(asks[1].flags, 1u << 1);  // only trusted
    EXPECT_EQ(asks[1].ids, std::vector<std::string>{"korvel;1.1-1;amd64;stable"});
    EXPECT_FALSE(asks[1].looked) << "korveld still took connections while the update installed";
    EXPECT_FALSE(first->running());
    EXPECT_EQ(install->state, UpdateInstall::State::replacing);
    EXPECT_EQ(told, std::vector<std::string>{});

    // And korveld is started again after it.
    EXPECT_TRUE(drive([&] { return install->daemon->process != first && answering(); }));
    EXPECT_EQ(packageKit.methods(),
              (std::vector<std::string>{"SearchFiles 4 /usr/bin/korvel", "GetUpdates 2", "UpdatePackages", "UpdatePackages"}));
}

TEST_F(PackageUpdatesTest, AFailedInstallStartsKorveldAgainAndSaysNothingWasInstalled) {
    packageKit.installFails = true;
    ASSERT_TRUE(runDaemon());
    const auto first = install->daemon->process;
    updates->start();
    ASSERT_TRUE(drive([&] { return !framework->looking(); }));
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return !told.empty(); }));
    EXPECT_EQ(told, std::vector<std::string>{"korvel wasn't updated"});
    EXPECT_EQ(relaunched, 0);
    EXPECT_EQ(install->state, UpdateInstall::State::idle);
    EXPECT_TRUE(drive([&] { return install->daemon->process != first && answering(); }));
    EXPECT_TRUE(drive([&] { return updates->canCheck(); })) << "a later check may try again";
}

TEST_F(PackageUpdatesTest, ARelaunchHelperThatCannotStartLeavesThisVersionPlayingAndSaysSo) {
    relaunchStarts = false;
    ASSERT_TRUE(runDaemon());
    const auto first = install->daemon->process;
    updates->start();
    ASSERT_TRUE(drive([&] { return !framework->looking(); }));
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return relaunched == 1 && !told.empty(); }));
    EXPECT_EQ(told, std::vector<std::string>{"Couldn't restart korvel: quit it and open it again."});
    EXPECT_EQ(install->state, UpdateInstall::State::idle);
    EXPECT_TRUE(drive([&] { return install->daemon->process != first && answering(); }))
        << "korveld, stopped for the install, plays again";
}

// A skipped version is not offered by the checks korvel makes on its own; a check the user
// starts offers it again (an install given up asks the user to check again), and tells
// the user when there is nothing newer.
TEST_F(PackageUpdatesTest, ASkippedVersionIsOfferedAgainOnlyWhenAskedAndAskingAlwaysAnswers) {
    updates->start();
    ASSERT_TRUE(drive([&] { return !framework->looking(); }));
    questions->found = Choice::skip;
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return asked.size() == 1 && updates->canCheck(); }));
    updates->setAutomaticChecks(true);
    ASSERT_TRUE(drive([&] { return packageKit.methods().size() == 3 && updates->canCheck(); }));
    EXPECT_EQ(asked, std::vector<std::string>{"found"});
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return asked.size() == 2 && updates->canCheck(); }));
    EXPECT_EQ(asked.back(), "found");
    EXPECT_EQ(packageKit.updates().size(), 0u) << "nothing downloaded";
    packageKit.update = "korvel;0.9-1;amd64;stable";
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return asked.size() == 3 && updates->canCheck(); }));
    EXPECT_EQ(asked.back(), "none");

    // A korvel that no package holds (a build tree, a copy) stays without updates.
    packageKit.heldFile = "/usr/bin/other";
    auto flow = std::make_shared<UpdateFlow>();
    flow->install = install;
    auto connect = [address = bus->address()](std::string* why) { return platform::packages::PackageKit::connect(address, why); };
    auto made = std::make_unique<PackageUpdates>(main, connect, "/home/someone/korvel/build/app/korvel",
                                                 std::make_unique<testing::ScriptedQuestions>(&asked));
    PackageUpdates* unpackaged = made.get();
    AppUpdates copy(main, flow, std::move(made));
    copy.start();
    ASSERT_TRUE(drive([&] { return !unpackaged->looking(); }));
    EXPECT_FALSE(copy.available());
    EXPECT_FALSE(copy.canCheck());
}

// No PackageKit to be reached: updates are off, told in one line with the connection's
// own reason, not once by the connection and again by the look-up.
TEST_F(PackageUpdatesTest, APackageKitThatCantBeReachedTurnsUpdatesOffInOneLineThatSaysWhy) {
    std::mutex lock;
    std::vector<std::string> lines;
    auto previous = setLogSink([&](std::string_view line) {
        std::lock_guard hold(lock);
        lines.emplace_back(line);
    });
    auto connect = [](std::string* why) {
        return platform::packages::PackageKit::connect("unix:path=/nonexistent/korvel-tests-bus", why);
    };
    auto made = std::make_unique<PackageUpdates>(main, connect, "/usr/bin/korvel",
                                                 std::make_unique<testing::ScriptedQuestions>(&asked));
    PackageUpdates* unreached = made.get();
    AppUpdates off(main, std::make_shared<UpdateFlow>(), std::move(made));
    off.start();
    const bool looked = drive([&] { return !unreached->looking(); });
    setLogSink(previous);
    ASSERT_TRUE(looked);
    const std::vector<std::string> told = testing::updatesOff(lines);
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(told[0], "korvel: updates are off: PackageKit can't be reached") << "the connection's reason was lost";
    EXPECT_FALSE(off.canCheck());
}

TEST_F(PackageUpdatesTest, SignalsFromAnotherPeerOnTheTransactionsPathAreNotHeard) {
    std::atomic<bool> impersonated{false};
    packageKit.beforeUpdates = [&, address = bus->address()](const std::string& path) {
        impersonated = testing::impersonatePackageKit(address, path, {"korvel;66.6.6;amd64;rogue"});
    };
    questions->found = Choice::dismiss;
    updates->start();
    ASSERT_TRUE(drive([&] { return !framework->looking(); }));
    updates->checkNow();
    ASSERT_TRUE(drive([&] { return asked.size() == 1 && updates->canCheck(); }));
    EXPECT_TRUE(impersonated);
    ASSERT_TRUE(framework->offered());
    EXPECT_EQ(framework->offered()->id, "korvel;1.1-1;amd64;stable") << "the other peer's package was taken";
}

TEST_F(PackageUpdatesTest, OnlyANewerVersionInDebiansOrderIsOffered) {
    packageKit.installed = "korvel;1.0.0;amd64;installed:stable";
    questions->found = Choice::dismiss;
    updates->start();
    ASSERT_TRUE(drive([&] { return !framework->looking(); }));
    struct Case {
        const char* update;
        bool offered;
    };
    // Versions in Debian's order: an epoch outranks the rest, "~" sorts before nothing.
    const Case cases[] = {
        {"korvel;0.0.1;amd64;stable", false},       // a downgrade
        {"korvel;1.0.0;amd64;stable", false},       // the installed version again
        {"korvel;1.0.0~rc1;amd64;stable", false},   // its release candidate
        {"korvel;1.0.0-1;amd64;stable", true},      // a Debian revision of it
        {"korvel;1.0.0+b1;amd64;stable", true},
        {"korvel;1:0.9;amd64;stable", true},        // a new epoch
        {"korvel;1.0.10;amd64;stable", true},       // 10 after 9, not after 1
        {"korvel;2.0;i386;stable", false},          // another architecture's package
        {"korvelx;2.0;amd64;stable", false},        // another package
    };
    for (const Case& c : cases) {
        packageKit.update = c.update;
        const auto checks = packageKit.methods().size();
        const auto questionsAsked = asked.size();
        updates->checkNow();
        ASSERT_TRUE(drive([&] { return packageKit.methods().size() == checks + 1 && updates->canCheck(); })) << c.update;
        ASSERT_EQ(asked.size(), questionsAsked + 1) << c.update;
        EXPECT_EQ(asked.back(), c.offered ? "found" : "none") << c.update;
        EXPECT_EQ(framework->offered().has_value(), c.offered) << c.update;
    }
}

}  // namespace package_updates_test
}  // namespace
}  // namespace korvel::app
