// The running korvel signs in through the service's web page: its delegate (on the real
// korveld, the account service being a loopback stand-in that KORVEL_ACCOUNT_URL names)
// shows the Settings window's Account tab, whose "Sign In in the Browser…" opens the
// service's page through the desktop's opener (a stand-in `xdg-open` first on PATH writes
// down the address), and the korvel://signed-in link the page hands back is delivered to
// the program the way a second start of korvel delivers it. The exchange proves the page's
// challenge with the verifier (checked with OpenSSL's SHA-256); a link nobody asked for
// sends nothing; a refused or limited exchange, or a gateway answering for the service,
// says why in the window and leaves the sign-in waiting for a good link; a used link is
// not taken twice; an exchange still on its way when korvel quits leaves the gone store
// alone.
#include <openssl/sha.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <fstream>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "app/account/account_client.h"
#include "app/desktop/app_delegate.h"
#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/windowing/app_windows.h"
#include "tests/app/account/account_service.h"
#include "tests/app/korveld_fixture.h"
#include "tests/app/ui/settings/settings_on_korveld.h"
#include "tests/app/wall_clock_wait.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/account_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/sources/settings_source.h"

namespace korvel::app {
namespace {
namespace account_link_test {

using namespace std::chrono_literals;
using testing::AccountService;
using testing::ServedReply;
using testing::ServedRequest;
namespace fs = std::filesystem;

struct PlacelessItem final : StatusItem {
    void setIcon(const QImage&) override {}
    std::optional<QRect> iconFrame() const override { return std::nullopt; }
    bool inTray() const override { return true; }
};

// The S256 challenge of a verifier (RFC 7636), computed here apart from the client's.
std::string challengeOf(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

const fs::path& openerFolder() {
    static korvel::testing::TempFolder folder;
    return folder.path();
}

struct RunningKorvel : testing::KorveldTest {
    // What holds the "slow" exchange on the service's thread (declared before the service,
    // so that it outlives the service's thread).
    std::mutex guard;
    std::condition_variable released;
    bool release = false;
    void letGo() {
        {
            std::lock_guard<std::mutex> hold(guard);
            release = true;
        }
        released.notify_all();
    }
    std::unique_ptr<AccountService> service = std::make_unique<AccountService>(false);
    std::string serviceBase = service->base();
    std::unique_ptr<AppDelegate> delegate;
    // The desktop's opener: a script that writes the address it was given. Qt looks for
    // the opener once a process, so every test of this program finds it in one folder.
    fs::path opener = openerFolder();
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // What the service's page challenged with, and the links the service takes.
    std::string challenge;
    std::atomic<int> exchanges = 0;  // counted on the service's thread

    void SetUp() override {
        KorveldTest::SetUp();
        fs::create_directories(opener);
        fs::remove(opener / "page");
        {
            std::ofstream script(opener / "xdg-open");
            script << "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$(dirname \"$0\")/page.part\"\n"
                      "mv \"$(dirname \"$0\")/page.part\" \"$(dirname \"$0\")/page\"\n";
        }
        fs::permissions(opener / "xdg-open", fs::perms::owner_all);
        ::setenv("PATH", (opener.string() + ":" + oldPath).c_str(), 1);

        service->route("POST app/sign-in", [](const ServedRequest&) { return ServedReply{200, "{}", {}}; });
        service->route("POST app/sign-in/state", [](const ServedRequest&) { return ServedReply::json({{"state", "waiting"}}); });
        service->route("GET account", [](const ServedRequest&) {
            return ServedReply::json({{"user", {{"id", "u-1"}, {"email", "ann@example.com"}, {"name", "Ann"}}}});
        });
        // The page's token "good" becomes a session for the verifier of the page's challenge.
        service->route("POST app/session", [this](const ServedRequest& r) {
            ++exchanges;
            const auto body = r.json();
            const std::string token = body.value("token", "");
            if (token == "busy") return ServedReply{429, "", {{"Retry-After", "120"}}};
            // A gateway in front of the service answers for it: the service is out of reach.
            if (token == "gateway") return ServedReply{502, "<html><body>Bad Gateway</body></html>", {}};
            // Held until the test lets it go (at most 10 s).
            if (token == "slow") {
                std::unique_lock<std::mutex> hold(guard);
                released.wait_for(hold, std::chrono::seconds(10), [this] { return release; });
                return ServedReply{401, "{\"error\": \"too late\"}", {}};
            }
            if (token != "good" || challengeOf(body.value("verifier", "")) != challenge)
                return ServedReply::error(401, "unknown token");
            return ServedReply::json({{"token", "tok-web"}, {"expires_at", "2030-01-01T00:00:00Z"},
                                      {"user", {{"id", "u-1"}, {"email", "ann@example.com"}, {"name", "Ann"}}}});
        });

        AppDelegate::Setup setup;
        setup.base = client.base;
        setup.defaults = std::make_shared<MemoryDefaults>();
        setup.live = LiveEffects(LiveEffects::inertCalls(), false);
        setup.folders = std::nullopt;
        setup.environment = [this](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "KORVEL_ACCOUNT_URL") return serviceBase;
            return std::nullopt;
        };
        delegate = std::make_unique<AppDelegate>(main, setup);
        delegate->makeItem = [] { return std::make_unique<PlacelessItem>(); };
        delegate->iconLater = [](std::function<void()>) {};
        delegate->openPanel = [](MenuBarPanel&) {};
        delegate->didFinishLaunching();
        ASSERT_TRUE(until([&] { return delegate->store().connectionLoop.connection().peek().state == EQStore::Connection::State::connected; }));
    }
    void TearDown() override {
        letGo();
        AppWindows::shared().closeAll();
        QApplication::processEvents();
        delegate.reset();
        main.runUntilIdle();
        ::setenv("PATH", oldPath.c_str(), 1);
    }
    std::shared_ptr<AccountClient> account() {
        return std::dynamic_pointer_cast<AccountClient>(delegate->store().accounts.account().peek());
    }
    void settle() {
        for (int i = 0; i < 8; ++i) {
            main.runUntilIdle();
            QApplication::processEvents();
        }
    }
    // Runs the program and the window system until `ready`, virtual time following the
    // wall clock, never ahead of it (40 s of it at most).
    bool until(const std::function<bool()>& ready) {
        return testing::untilOnTheWallClock(main, ready, 40s, [] { QApplication::processEvents(); });
    }
    template <class W = QWidget>
    W* find(const QString& name) {
        settle();
        if (!delegate->windows.settings) return nullptr;
        for (QWidget* widget : delegate->windows.settings->findChildren<QWidget*>(name))
            if (auto* typed = dynamic_cast<W*>(widget); typed && widget->isVisible()) return typed;
        return nullptr;
    }
    bool shows(const QString& text) {
        settle();
        return showsText(delegate->windows.settings.get(), text);
    }
    void press(const QString& name) {
        auto* control = find<ui::Control>(name);
        ASSERT_TRUE(control) << name.toStdString();
        QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
        settle();
    }
    // The Account tab asks for the e-mail and then opens the service's page; the page's
    // address as the desktop's opener got it.
    QUrl openThePage() {
        delegate->store().settingsSource().choices->showSettingsTab(SettingsTab::account);
        delegate->store().windows.openSettings();
        EXPECT_TRUE(until([&] { return find("account.mode") != nullptr; }));
        auto* modes = find<ui::Segments>("account.mode");
        if (!modes) return {};
        QTest::mouseClick(modes, Qt::LeftButton, {}, QPoint(modes->width() * 3 / 4, modes->height() / 2));
        settle();
        auto* email = find<QLineEdit>("account.email");
        if (!email) return {};
        QTest::keyClicks(email, "ann@example.com");
        press("account.send");
        EXPECT_TRUE(until([&] { return find("account.browser") != nullptr; }));
        press("account.browser");
        EXPECT_TRUE(until([&] { return fs::exists(opener / "page"); }));
        std::ifstream in(opener / "page");
        std::string line;
        std::getline(in, line);
        return QUrl(QString::fromStdString(line));
    }
    // A link handed to the running program, as the single-instance channel hands it.
    void deliver(const std::string& link) {
        delegate->open({link});
        settle();
    }
};

TEST_F(RunningKorvel, TheBrowsersLinkSignsInOnlyForItsOwnPageAndSaysWhyItCouldNot) {
    // Before any page was opened, a link is not taken: nothing goes to the service.
    deliver("korvel://signed-in?token=good");
    EXPECT_EQ(exchanges, 0);

    const QUrl page = openThePage();
    ASSERT_TRUE(page.isValid()) << "the desktop's opener got no page";
    EXPECT_EQ(page.toString(QUrl::RemoveQuery).toStdString(), serviceBase + "signin");
    challenge = QUrlQuery(page).queryItemValue("challenge").toStdString();
    ASSERT_EQ(challenge.size(), 43u);
    ASSERT_TRUE(account()->handoffPending());

    // Refusals say why in the window and leave the page's sign-in waiting.
    struct Case {
        const char* link;
        QString sentence;
    } refusals[] = {
        {"korvel://signed-in?token=busy", "Too many requests. Try again in a few minutes."},
        {"korvel://signed-in?token=forged", "You're signed out. Sign in again."},
        {"korvel://signed-in?token=gateway", "We couldn't reach our account server. Try again soon."},
        {"korvel://signed-in?token=", "That sign-in link is incomplete. Sign in again."},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.link);
        deliver(c.link);
        EXPECT_TRUE(until([&] { return shows(c.sentence); }));
        EXPECT_EQ(account()->session(), std::nullopt);
        EXPECT_TRUE(account()->handoffPending());
    }
    EXPECT_EQ(exchanges, 3);  // the incomplete link sent nothing

    // The page's own link signs in with the page's verifier; the tab shows who.
    deliver("korvel://signed-in?token=good");
    ASSERT_TRUE(until([&] { return account()->session().has_value(); }));
    EXPECT_EQ(account()->session(), "tok-web");
    EXPECT_EQ(exchanges, 4);
    EXPECT_FALSE(account()->handoffPending());
    EXPECT_TRUE(until([&] { return find("account.signOut") != nullptr; }));
    EXPECT_TRUE(shows("Ann"));

    // The same link again is not taken: the page's sign-in is used up.
    deliver("korvel://signed-in?token=good");
    EXPECT_EQ(exchanges, 4);
}

TEST_F(RunningKorvel, AnExchangeStillOnItsWayWhenKorvelQuitsLeavesTheGoneStoreAlone) {
    const QUrl page = openThePage();
    ASSERT_TRUE(page.isValid()) << "the desktop's opener got no page";
    challenge = QUrlQuery(page).queryItemValue("challenge").toStdString();
    auto kept = account();
    deliver("korvel://signed-in?token=slow");
    ASSERT_TRUE(until([&] { return exchanges == 1; }));
    // korvel quits while the service holds the answer: the exchange ends without a store.
    AppWindows::shared().closeAll();
    delegate.reset();
    main.runUntilIdle();
    QApplication::processEvents();
    letGo();
    main.runUntilIdle();
    EXPECT_EQ(kept->session(), std::nullopt);
}

}  // namespace account_link_test
}  // namespace
}  // namespace korvel::app
