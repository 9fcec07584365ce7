// "Check for Updates…" in the status menu when the check cannot be made: PackageKit gone
// from the bus, a transaction that fails, and a PackageKit that owns its name but never
// answers. Each time the user's click ends in a message box that says why, in words, and
// the main thread runs other work while the check waits on the bus.
#include "tests/app/desktop/app_delegate_fixture.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/desktop/update_questions.h"
#include "app/updates/package_updates.h"
#include "tests/app/updates/package_kit_stand_in.h"
#include "tests/platform/media/private_player.h"

namespace korvel::app {
namespace {
namespace app_delegate_test {

using namespace std::chrono_literals;

struct UpdateCheck : Delegate {
    std::unique_ptr<korvel::testing::PrivateBus> bus = korvel::testing::PrivateBus::start();
    std::unique_ptr<testing::PackageKitStandIn> packageKit = std::make_unique<testing::PackageKitStandIn>();
    PackageUpdates* framework = nullptr;
    std::vector<std::string> shown;  // each message box the user saw: its title, then its text
    QTimer reader;                   // the user reading each message box and pressing its button

    void SetUp() override {
        ASSERT_TRUE(bus) << "dbus-daemon is missing";
        packageKit->heldFile = "/usr/bin/korvel";
        packageKit->installed = "korvel;1.0-1;amd64;installed:stable";
        packageKit->update = "korvel;1.0-1;amd64;stable";
        ASSERT_TRUE(packageKit->open(bus->address()));
        launch();
        delegate->makePanel();
        ASSERT_TRUE(delegate->panel);

        auto flow = std::make_shared<UpdateFlow>();
        flow->install = std::make_shared<UpdateInstall>();
        auto connect = [address = bus->address()](std::string* why) {
            auto kit = platform::packages::PackageKit::connect(address, why);
            if (kit) kit->askBound = 2s;
            return kit;
        };
        auto questions = std::make_unique<UpdateQuestions>([] { return std::string(); }, "1.0-1");
        auto made = std::make_unique<PackageUpdates>(main, connect, "/usr/bin/korvel", std::move(questions));
        framework = made.get();
        auto updates = std::make_shared<AppUpdates>(main, flow, std::move(made));
        delegate->store().outside.updates = updates;
        updates->start();
        ASSERT_TRUE(drive([&] { return !framework->looking(); }));
        ASSERT_TRUE(framework->installed()) << "korvel's package was not found";

        reader.setInterval(10);
        QObject::connect(&reader, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            shown.push_back(box->text().toStdString() + "\n" + box->informativeText().toStdString());
            auto* ok = qobject_cast<QPushButton*>(box->defaultButton());
            ASSERT_TRUE(ok);
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        reader.start();
    }
    // Runs the main queue and Qt's events until `done`, within 30 s of wall time.
    bool drive(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < until) {
            main.runUntil(done, 20ms);
            QCoreApplication::processEvents();
        }
        return done();
    }
    QAction* checkItem(const std::unique_ptr<QMenu>& menu) {
        for (QAction* action : menu->findChildren<QAction*>())
            if (action->text() == "Check for Updates…") return action;
        return nullptr;
    }
};

// Without a system bus the updates the program sets up are off, told in one line that
// says why, not once by the connection and again by the look-up.
TEST_F(UpdateCheck, NoSystemBusTurnsTheProgramsUpdatesOffInOneLineThatSaysWhy) {
    const char* was = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::optional<std::string> before = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvel-tests-system-bus", 1);
    std::unique_ptr<UpdateFramework> made = systemUpdates(main, "/nonexistent/.flatpak-info")();
    ASSERT_TRUE(made);
    auto* packages = dynamic_cast<PackageUpdates*>(made.get());
    ASSERT_TRUE(packages);
    AppUpdates off(main, std::make_shared<UpdateFlow>(), std::move(made));
    lines.clear();
    off.start();
    const bool looked = drive([&] { return !packages->looking(); });
    if (before)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", before->c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(looked);
    const std::vector<std::string> told = testing::updatesOff(lines);
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(told[0], "korvel: updates are off: PackageKit can't be reached") << "the connection's reason was lost";
}

TEST_F(UpdateCheck, ACheckThatCannotBeMadeSaysWhyInWordsAndNeverHoldsTheMainThread) {
    enum class Fault { gone, failing, silent };
    struct Case {
        Fault fault;
        const char* why;  // the reason the box gives, after its title
    };
    // In this order: the last takes PackageKit off the bus.
    const Case cases[] = {
        {Fault::failing,
         "PackageKit couldn't look for updates: Cannot download repomd.xml: Could not resolve host. Try again later."},
        {Fault::silent, "PackageKit didn't answer in time. Try again later."},
        {Fault::gone, "PackageKit isn't running on this system and can't be started. Try again later."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        if (c.fault == Fault::gone) packageKit.reset();
        if (packageKit) packageKit->updatesFail = c.fault == Fault::failing;
        if (packageKit) packageKit->silent = c.fault == Fault::silent;
        shown.clear();

        std::unique_ptr<QMenu> menu = delegate->panel->menu();
        QAction* check = checkItem(menu);
        ASSERT_TRUE(check);
        ASSERT_TRUE(check->isEnabled());
        check->trigger();

        if (c.fault == Fault::silent) {
            // While PackageKit holds the call, the main thread runs other work, and the menu
            // opens with the check under way.
            ASSERT_TRUE(drive([&] { return packageKit->heldCalls() > 0; }));
            bool ran = false;
            main.post([&] { ran = true; });
            ASSERT_TRUE(drive([&] { return ran; }));
            EXPECT_TRUE(shown.empty()) << "the answer came before PackageKit's bound";
            std::unique_ptr<QMenu> during = delegate->panel->menu();
            ASSERT_TRUE(checkItem(during));
            EXPECT_FALSE(checkItem(during)->isEnabled()) << "a second check while one waits";
        }

        ASSERT_TRUE(drive([&] { return !shown.empty(); })) << "the check said nothing";
        EXPECT_EQ(shown, std::vector<std::string>{std::string("korvel couldn't check for updates\n") + c.why});
        EXPECT_EQ(std::count_if(shown.front().begin(), shown.front().end(), [](char ch) { return std::isdigit(ch); }), 0)
            << "a raw number shown to the user";
        // And the user may try again.
        EXPECT_TRUE(drive([&] { return checkItem(delegate->panel->menu())->isEnabled(); }));
    }
}

}  // namespace app_delegate_test
}  // namespace
}  // namespace korvel::app
