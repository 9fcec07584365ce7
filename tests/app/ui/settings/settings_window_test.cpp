// The settings window over the store on the real korveld, with the account client against
// a loopback stand-in for the account service: a setting changed on a tab lands where it
// belongs (the user's defaults through the store, or the account service), and the account
// tab's sign-out, sign-in and deletion go through their sheets.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/account/account_client.h"
#include "app/client/network.h"
#include "app/store/eq_store.h"
#include "app/store/domains/account_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/sources/settings_source.h"
#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/settings/settings_window.h"
#include "tests/app/screen_pixels.h"
#include "tests/app/ui/kit/shown_whole.h"
#include "tests/app/account/account_service.h"
#include "tests/app/ui/settings/settings_on_korveld.h"
#include "tests/app/ui/windowing/server_answers.h"

namespace korvel::app {
namespace {
namespace settings_window_test {

using namespace std::chrono_literals;
using testing::AccountService;
using testing::ServedReply;
using testing::ServedRequest;
using settings::SettingsWindow;

const User kAnn{"u-1", "ann@example.com", "Ann"};

TEST_F(SettingsOnKorveld, EachTabsSettingLandsWhereItBelongs) {
    // General: the appearance is kept in the user's defaults.
    open(SettingsTab::general);
    EXPECT_EQ(window->windowTitle(), "General");
    pick("general.appearance", 2, 3);
    EXPECT_EQ(store->windows.appearance().peek(), SettingsSource::Appearance::dark);
    EXPECT_EQ(defaults->text("appearance"), "dark");
    // Sound: clipping in the menu bar is the store's, kept in the defaults.
    press("settings.tab.sound");
    EXPECT_EQ(window->windowTitle(), "Sound");
    EXPECT_TRUE(store->windows.showClipping().peek());
    press("eq-option.clipping");
    EXPECT_FALSE(store->windows.showClipping().peek());
    EXPECT_EQ(defaults->boolean("showClipping"), false);
    // Outputs: a daemon without sound (--no-audio) has no output to set up yet.
    press("settings.tab.outputs");
    EXPECT_TRUE(until([&] {
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == "Waiting for korvel's sound engine…") return true;
        return false;
    }));
    // The selected tab lives in the store.
    EXPECT_EQ(store->windows.settingsTab().peek(), SettingsTab::outputs);
}

TEST_F(SettingsOnKorveld, TheSyncControlSetsTheFolderTheChooserGaveAndTurnsSyncOff) {
    sessions->setSession(Saved{"tok-1", kAnn});
    testing::run(main, account->restore());
    // The desktop's chooser, as the user answers it: a folder, then a cancel.
    std::vector<std::optional<std::string>> answers{std::string("/home/ann/Sync"), std::nullopt};
    int asked = 0;
    store->syncs.chooseFolder = [&](std::function<void(std::optional<std::string>)> answer) {
        const auto given = answers.at(static_cast<std::size_t>(asked++));
        main.post([answer, given] { answer(given); });
    };
    int follows = 0;
    store->syncs.followCloud = [&] { ++follows; };
    open(SettingsTab::account);
    auto statusText = [&] {
        QStringList texts;
        if (auto* status = find<QWidget>("account.sync.status"))
            for (QLabel* label : status->findChildren<QLabel*>()) texts << label->text();
        return texts.join(" | ");
    };
    ASSERT_TRUE(find("account.sync.choose"));
    EXPECT_FALSE(find("account.sync.off"));  // nothing to turn off yet
    EXPECT_TRUE(statusText().contains("No sync folder")) << statusText().toStdString();

    press("account.sync.choose");
    ASSERT_TRUE(until([&] { return store->syncs.syncFolder().peek().has_value(); }));
    EXPECT_EQ(store->syncs.syncFolder().peek(), "/home/ann/Sync");
    EXPECT_EQ(defaults->text("syncFolder"), "/home/ann/Sync");
    EXPECT_EQ(follows, 1);
    ASSERT_TRUE(until([&] { return find("account.sync.off") != nullptr; }));
    // The status the store computes (no engine runs here: off).
    EXPECT_TRUE(statusText().contains("/home/ann/Sync")) << statusText().toStdString();
    EXPECT_TRUE(statusText().contains("Sync is off.")) << statusText().toStdString();
    auto coordinator = std::make_shared<SyncCoordinator>();  // a key sync without an account
    store->attach(coordinator);
    ASSERT_TRUE(until([&] { return statusText().contains("The sync folder isn't there."); })) << statusText().toStdString();
    // What the folder's engine finds in the way is said under the status, whole, and goes
    // with it.
    EXPECT_FALSE(find("account.sync.obstacle"));
    const std::string inTheWay = "The sync folder holds 100,000 files that aren't korvel's in /home/ann/Sync/korvel-ann. "
                                 "Sync goes on past them, but every look through the folder takes longer: move them out of it.";
    coordinator->obstacle = inTheWay;
    coordinator->statusChanged();
    ASSERT_TRUE(until([&] { return find<ui::SeverityLabel>("account.sync.obstacle") != nullptr; }));
    auto* obstacle = find<ui::SeverityLabel>("account.sync.obstacle");
    EXPECT_EQ(obstacle->text().toStdString(), inTheWay);
    EXPECT_TRUE(until([&] { return bool(ui::testing::shownWhole(*obstacle)); })) << ui::testing::shownWhole(*obstacle).message();
    coordinator->obstacle.reset();
    coordinator->statusChanged();
    EXPECT_TRUE(until([&] { return find("account.sync.obstacle") == nullptr; }));

    // A cancelled chooser changes nothing.
    press("account.sync.choose");
    settle();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(store->syncs.syncFolder().peek(), "/home/ann/Sync");

    press("account.sync.off");
    ASSERT_TRUE(until([&] { return !store->syncs.syncFolder().peek(); }));
    EXPECT_EQ(defaults->text("syncFolder"), "");
    EXPECT_EQ(follows, 2);
    ASSERT_TRUE(until([&] { return find("account.sync.off") == nullptr; }));
}

TEST_F(SettingsOnKorveld, SignOutAsksFirstAndTellsTheService) {
    sessions->setSession(Saved{"tok-1", kAnn});
    testing::run(main, account->restore());
    int signOuts = 0;
    service.route("POST account/sign-out", [&](const ServedRequest& r) {
        ++signOuts;
        EXPECT_EQ(r.authorization, "Bearer tok-1");
        return ServedReply{200, "{}", {}};
    });
    open(SettingsTab::account);
    ASSERT_TRUE(find("account.signOut"));
    press("account.signOut");
    QDialog* asking = sheet();
    ASSERT_TRUE(asking);
    // Return cancels.
    QTest::keyClick(asking, Qt::Key_Return);
    settle();
    EXPECT_FALSE(sheet());
    EXPECT_EQ(account->session(), "tok-1");
    press("account.signOut");
    ASSERT_TRUE(sheet());
    press("account.signOut.confirm", sheet());
    EXPECT_TRUE(until([&] { return signOuts == 1 && store->messages.notice().peek().has_value(); }));
    EXPECT_EQ(account->session(), std::nullopt);
    EXPECT_EQ(store->messages.notice().peek()->text, "Signed out.");
    // The tab now offers the form.
    EXPECT_TRUE(find("account.email"));
    EXPECT_FALSE(find("account.delete"));
}

TEST_F(SettingsOnKorveld, TheFormSignsInWithTheEmailedCode) {
    service.route("POST app/sign-in", [](const ServedRequest&) { return ServedReply{200, "{}", {}}; });
    service.route("POST app/sign-in/state", [](const ServedRequest&) { return ServedReply::json({{"state", "waiting"}}); });
    service.route("POST app/session/code", [](const ServedRequest& r) {
        if (r.json()["code"] == "111111") return ServedReply::error(401, "wrong code");
        return ServedReply::json({{"token", "tok-2"}, {"expires_at", "never"},
                                  {"user", {{"id", "u-1"}, {"email", "ann@example.com"}, {"name", "Ann"}}}});
    });
    open(SettingsTab::account);
    pick("account.mode", 1, 2);
    type("account.email", "not an address");
    press("account.send");
    EXPECT_TRUE(service.requests().empty());
    find<QLineEdit>("account.email")->clear();
    type("account.email", "ann@example.com");
    press("account.send");
    ASSERT_TRUE(until([&] { return find("account.code") != nullptr; }));
    EXPECT_EQ(service.routes().at(0), "POST app/sign-in");
    type("account.code", "111 111");
    ASSERT_TRUE(until([&] { return find<QLineEdit>("account.code") && find<QLineEdit>("account.code")->isEnabled(); }));
    find<QLineEdit>("account.code")->clear();
    type("account.code", "222222");
    ASSERT_TRUE(until([&] { return account->session().has_value(); }));
    EXPECT_EQ(account->session(), "tok-2");
    EXPECT_TRUE(until([&] { return find("account.signOut") != nullptr; }));
}

TEST_F(SettingsOnKorveld, DeletionNeedsTheWordAndSaysWhyItFailed) {
    sessions->setSession(Saved{"tok-1", kAnn});
    testing::run(main, account->restore());
    bool refuse = true;
    service.route("POST account/delete", [&](const ServedRequest& r) {
        EXPECT_EQ(r.json()["confirm"], " Delete");
        if (refuse) return ServedReply::error(400, "The typed word is not \"delete\". Nothing was deleted.");
        return ServedReply::json({{"deleted", true}});
    });
    open(SettingsTab::account);
    press("account.delete");
    QDialog* asking = sheet();
    ASSERT_TRUE(asking);
    auto* confirm = find<ui::Control>("account.delete.confirm", asking);
    ASSERT_TRUE(confirm);
    type("account.delete.word", " Delet", asking);
    EXPECT_FALSE(confirm->isEnabled());
    type("account.delete.word", "e", asking);
    EXPECT_TRUE(confirm->isEnabled());
    press("account.delete.confirm", asking);
    EXPECT_TRUE(until([&] {
        QDialog* open = sheet();
        if (!open) return false;
        // The kit's widgets carry no meta-object of their own: they are told apart by type.
        for (QWidget* widget : open->findChildren<QWidget*>())
            if (auto* label = dynamic_cast<ui::SeverityLabel*>(widget);
                label && label->isVisible() && label->text() == "That doesn't match. Type \"delete\" to confirm.")
                return true;
        return false;
    }));
    ASSERT_EQ(sheet(), asking);
    refuse = false;
    press("account.delete.confirm", asking);
    EXPECT_TRUE(until([&] { return !sheet(); }));
    EXPECT_EQ(account->session(), std::nullopt);
    EXPECT_TRUE(store->accounts.accountDeleted().peek());
    EXPECT_TRUE(until([&] {
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->text() == "Your korvel account is deleted.") return true;
        return false;
    }));
}

TEST_F(SettingsOnKorveld, ASignInAskedForElsewhereWaitsForTheFormAndPutsTheKeyboardInIt) {
    sessions->setSession(Saved{"tok-1", kAnn});
    testing::run(main, account->restore());
    store->accounts.askForSignIn(SignInFrom::menu);
    EXPECT_EQ(store->windows.settingsTab().peek(), SettingsTab::account);
    open(SettingsTab::account);
    // Someone is signed in: no form, and the request stays.
    ASSERT_TRUE(find("account.signOut"));
    EXPECT_TRUE(store->accounts.askingForSignIn().peek());
    service.route("POST account/sign-out", [](const ServedRequest&) { return ServedReply{200, "{}", {}}; });
    press("account.signOut");
    ASSERT_TRUE(sheet());
    press("account.signOut.confirm", sheet());
    ASSERT_TRUE(until([&] { return find<QLineEdit>("account.email") != nullptr; }));
    EXPECT_TRUE(until([&] { return !store->accounts.askingForSignIn().peek(); }));
    // The form opens on sign-up, whose first field is the first name (it takes the
    // keyboard once shown, which may be a few turns of the loop later).
    EXPECT_TRUE(until([&] { return window->focusWidget() == find<QLineEdit>("account.firstName"); }))
        << (window->focusWidget() ? window->focusWidget()->objectName().toStdString() + " " + window->focusWidget()->metaObject()->className() : "none");
    // To sign in, the address is the form's field: a second request, with the keyboard
    // elsewhere, puts it there.
    pick("account.mode", 1, 2);
    ASSERT_TRUE(until([&] { return find<QLineEdit>("account.firstName") == nullptr; }));
    if (QWidget* focused = window->focusWidget()) focused->clearFocus();
    ASSERT_NE(window->focusWidget(), find<QLineEdit>("account.email"));
    store->accounts.askForSignIn(SignInFrom::menu);
    EXPECT_TRUE(until([&] { return window->focusWidget() == find<QLineEdit>("account.email"); }));
    EXPECT_FALSE(store->accounts.askingForSignIn().peek());
}

// The window on a clock the test moves by hand.
struct SettingsGlides : SettingsOnKorveld {
    ui::ManualFrameSource clock;  // outlives the window, which the fixture drops first
    void TearDown() override {
        ui::ControlEnvironment::setReduceMotion(false);
        SettingsOnKorveld::TearDown();
    }
    void openOnClock(SettingsTab tab) {
        window = std::make_unique<SettingsWindow>(store->settingsSource(), tab, defaults, main);
        ui::FrameSource::install(window.get(), &clock);
        window->show();
        settle();
    }
    // The tab buttons' row, the hairline and the content, as tall as the screen allows.
    int capped(int height) const {
        const int screen = QGuiApplication::primaryScreen()->availableGeometry().height() - 2 * SettingsWindow::margin;
        return std::min(height, screen);
    }
};

TEST_F(SettingsGlides, TheWindowGlidesToEachTabsHeightWithItsTopEdgeStill) {
    openOnClock(SettingsTab::about);
    // Opening takes the tab's height at once.
    EXPECT_FALSE(clock.busy());
    const int small = window->height();
    const int top = window->geometry().top();
    press("settings.tab.general");
    // The taller tab: the height moves on the window's frames, not at once.
    ASSERT_TRUE(clock.busy());
    EXPECT_EQ(window->height(), small);
    // Other controls may go on moving (the tab strip's marker): the glide ends at the
    // height's last change.
    const double start = clock.now();
    double last = start;
    for (int frame = 0; clock.busy() && frame < 600; ++frame) {
        const int before = window->height();
        clock.advance(1.0 / 60);
        if (window->height() != before) last = clock.now();
    }
    ASSERT_FALSE(clock.busy());
    const int tall = window->height();
    EXPECT_GT(tall, small);
    EXPECT_LE(tall, capped(tall));
    // 0.2 s from the first frame to the last.
    EXPECT_NEAR(last - start, 0.2, 1.0 / 60 + 1e-9);
    EXPECT_EQ(window->geometry().top(), top);
    // Half way in time is half way in height: the curve is symmetric about its middle.
    press("settings.tab.about");
    ASSERT_TRUE(clock.busy());
    clock.advance(0.1);
    EXPECT_NEAR(window->height(), (small + tall) / 2.0, 1.5);
    // Another tab chosen mid-way heads there from where the window is, without a jump.
    const int between = window->height();
    press("settings.tab.general");
    clock.advance(1.0 / 60);
    EXPECT_NEAR(window->height(), between, 2);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(window->height(), tall);
    EXPECT_EQ(window->geometry().top(), top);
}

TEST_F(SettingsGlides, ReducedMotionOrAHiddenWindowTakesTheHeightAtOnce) {
    openOnClock(SettingsTab::about);
    const int small = window->height();
    ui::ControlEnvironment::setReduceMotion(true);
    press("settings.tab.general");
    // Taken before any frame, and no frame moves it.
    const int tall = window->height();
    EXPECT_GT(tall, small);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(window->height(), tall);
    ui::ControlEnvironment::setReduceMotion(false);
    window->hide();
    store->settingsSource().choices->showSettingsTab(SettingsTab::about);
    settle();
    EXPECT_EQ(window->height(), small);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(window->height(), small);
}

// The X server confirms a height asked for while the window showed, and that answer can
// come after the window was hidden and given another height (on a busy machine, after any
// number of passes of the event loop): the hidden window keeps the height it was given,
// and shows with it.
TEST_F(SettingsGlides, AHiddenWindowKeepsItsHeightWhenTheServerConfirmsAnOlderOne) {
    openOnClock(SettingsTab::about);
    const int small = window->height();
    testing::ServerAnswers answers;
    window->windowHandle()->installEventFilter(&answers);
    ui::ControlEnvironment::setReduceMotion(true);
    auto* general = find<ui::Control>("settings.tab.general");
    ASSERT_TRUE(general);
    QTest::mouseClick(general, Qt::LeftButton, {}, general->rect().center());
    main.runUntilIdle();  // the tab is chosen; the window takes its height on the next pass
    // In that same pass, before the server's answer can be read, the window is hidden and
    // the smaller tab chosen.
    int tall = 0;
    QTimer::singleShot(0, window.get(), [&] {
        tall = window->height();
        window->hide();
        store->settingsSource().choices->showSettingsTab(SettingsTab::about);
        main.runUntilIdle();
    });
    QApplication::processEvents();
    ASSERT_FALSE(window->isVisible());
    ASSERT_GT(tall, small);
    EXPECT_EQ(window->height(), small);
    // The answer for the taller height arrives while the window is hidden.
    ASSERT_TRUE(until([&] { return answers.heights.contains(tall); }));
    settle();
    EXPECT_EQ(window->height(), small);
    // Shown, the X server holds it at the height it was given (read from the server: its
    // confirmation of a height Qt already has comes as no resize event).
    window->show();
    ASSERT_TRUE(until([&] {
        return window->windowHandle()->isExposed() && testing::serverSize(window->winId()).height() == small;
    })) << testing::serverSize(window->winId()).height() << " on the server";
    settle();
    EXPECT_EQ(window->height(), small);
}

TEST_F(SettingsGlides, NearTheScreensFootTheWindowGrowsUpward) {
    openOnClock(SettingsTab::about);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The bottom 10 points above the screen's foot, within the 20 kept free.
    window->move(window->pos().x(), window->pos().y() + (screen.bottom() + 1 - 10) - window->geometry().bottom() - 1);
    settle();
    press("settings.tab.general");
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(window->geometry().bottom() + 1, screen.bottom() + 1 - SettingsWindow::margin);
    EXPECT_GE(window->geometry().top(), screen.top());
}

}  // namespace settings_window_test
}  // namespace
}  // namespace korvel::app
