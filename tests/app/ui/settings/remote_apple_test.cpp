// Apple Music's row in the Remote tab's Music Party box, over the store on the real
// korveld (its remote on) and the player bridge with Apple Music set up against a
// loopback stand-in of Apple's web API: while Apple doesn't confirm this computer's
// storefront the row warns as phones are told; once it does, the row names the catalogue
// phones browse and says its songs play through TIDAL. Without Apple Music in the music
// services file the row says how to set it up; while no player holds korveld's player
// stream, that phones can't pick music here, as korveld tells them. Set up, the row's
// switch offers the catalogue, and its status line shows only while it is on; while it is
// on, this computer's own library signs in in the browser from a row of its own.
#include <future>

#include <QLabel>
#include <QUrlQuery>

#include "app/player/apple/apple_account.h"
#include "app/player/apple/apple_music.h"
#include "app/player/apple/apple_sealing.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/player/player_bridge.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/secrets/keychain.h"
#include "app/secrets/phone_sign_ins.h"
#include "base/json.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/player/apple_fixture.h"
#include "tests/app/player/bridge_let_go.h"
#include "tests/app/ui/settings/settings_on_korveld.h"
#include "tests/zov/korveld/http_client.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/windows_domain.h"

namespace korvel::app {
namespace {
namespace remote_apple_test {

namespace apple = testing::apple;

struct AppleRow : SettingsOnKorveld {
    std::vector<std::string> daemonArguments() const override { return {"--remote", "127.0.0.1:0"}; }
    testing::AccountService web{false};
    std::shared_ptr<PlayerBridge> bridge;
    // What the application adds to the bridge before the tab shows it.
    std::function<void(PlayerBridge&, std::shared_ptr<AppleMusic>)> withBridge;

    void SetUp() override {
        SettingsOnKorveld::SetUp();
        apple::serveCatalogue(web);
    }
    // The bridge the store follows the remote with; Apple Music only when `withApple`.
    void follow(bool withApple) {
        std::map<std::string, std::shared_ptr<MusicService>> services;
        if (withApple) {
            AppleMusic::Setup setup;
            setup.api = QUrl(QString::fromStdString(web.base() + "apple"));
            setup.signIn = QUrl("https://sign-in.example/phones");
            setup.developerToken = apple::kDeveloper;
            services["apple"] = std::make_shared<AppleMusic>(setup, qtTransport, main);
        }
        PlayerBridge::Limits limits;
        limits.recheck = std::chrono::seconds(2);
        bridge = std::make_shared<PlayerBridge>(client, main, std::make_shared<PhoneSignIns>(std::make_shared<MemoryVault>()),
                                                services, limits);
        bridge->log = [](const std::string&) {};
        if (withApple && withBridge) withBridge(*bridge, std::dynamic_pointer_cast<AppleMusic>(services["apple"]));
        store->outside.streamingPlayer = bridge;
        store->windows.settingsShown(true);
        open(SettingsTab::remote);
        ASSERT_TRUE(until([&] { return find("remote.enabled") != nullptr; }));
        press("remote.enabled");
        ASSERT_TRUE(until([&] { return store->remotes.remote().peek() && store->remotes.remote().peek()->running; }));
    }
    void TearDown() override {
        window.reset();
        if (store) store->outside.streamingPlayer.reset();  // the bridge is the test's alone to let go
        testing::letGo(bridge, main);
        SettingsOnKorveld::TearDown();
    }
    // What korveld tells phones of Apple Music on this computer (GET /streaming).
    korvel::json::Value toldPhones() {
        korvel::testing::HttpConnection local(daemon->port());
        auto got = local.exchange("GET", "/streaming");
        EXPECT_TRUE(got && got->status == 200);
        const korvel::json::Value info = got ? korvel::json::parse(got->body) : korvel::json::Value();
        return info.is_object() && info.contains("apple") ? info["apple"] : korvel::json::Value();
    }
    // The user turns the row's switch on, once it shows: Apple Music is offered to phones.
    void offerApple() {
        ASSERT_TRUE(until([&] { return find("remote.apple.streaming") != nullptr; }));
        EXPECT_TRUE(status().isEmpty());  // off: no status line
        press("remote.apple.streaming");
        ASSERT_TRUE(until([&] { return !status().isEmpty(); }));
    }
    // The row's status line as shown; empty while there is none.
    QString status() {
        auto* line = find("remote.apple.status");
        if (line == nullptr) return {};
        if (auto* label = qobject_cast<QLabel*>(line)) return label->text();
        if (auto* warning = dynamic_cast<ui::SeverityLabel*>(line)) return "warning: " + warning->text();
        return {};
    }
};

TEST_F(AppleRow, WarnsWhileAppleDoesntConfirmTheStorefrontThenNamesTheCatalogue) {
    // Apple refuses the storefront check at first, as it would a withdrawn token.
    web.route("GET apple/v1/storefronts/us", [](const ServedRequest&) {
        return ServedReply::json({{"errors", {{{"status", "401"}}}}}, 401);
    });
    follow(true);
    ASSERT_FALSE(HasFatalFailure());
    offerApple();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(until([&] { return status().startsWith("warning: Apple didn't confirm this computer's storefront"); }))
        << status().toStdString();
    // The warning is whole, what to check included, not cut to one line.
    auto* warning = dynamic_cast<ui::SeverityLabel*>(find("remote.apple.status"));
    ASSERT_NE(warning, nullptr);
    EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()));
    EXPECT_GT(warning->height(), warning->fontMetrics().height() * 3 / 2);
    EXPECT_TRUE(warning->text().contains("Check the developer token in music.json"));
    // The tab, now taller than the window, scrolls rather than squeeze any wrapped line.
    EXPECT_EQ(cutLines(window.get()), std::vector<std::string>{});

    web.route("GET apple/v1/storefronts/us", [](const ServedRequest&) {
        return ServedReply::json({{"data", {{{"id", "us"}, {"type", "storefronts"}}}}});
    });
    EXPECT_TRUE(until([&] { return status().startsWith("Phones browse its US catalogue."); })) << status().toStdString();
    EXPECT_TRUE(status().endsWith("phones find them on TIDAL."));
}

// While the bridge has yet to hold korveld's player stream (Apple still checking the
// storefront), korveld tells phones nothing plays here and the row says so as a warning;
// once the stream is held, the catalogue.
TEST_F(AppleRow, SaysPhonesCantPickMusicWhileNoPlayerHoldsKorveldsStream) {
    const QString unheld =
        "warning: This computer's player for phones isn't connected to korvel's sound engine yet, so phones can't "
        "pick music here.";
    auto answer = std::make_shared<std::promise<void>>();
    std::shared_future<void> answered = answer->get_future().share();
    web.route("GET apple/v1/storefronts/us", [answered](const ServedRequest&) {
        answered.wait_for(std::chrono::seconds(20));
        return ServedReply::json({{"data", {{{"id", "us"}, {"type", "storefronts"}}}}});
    });
    follow(true);
    const bool waited = until([&] { return status() == unheld; });
    const korvel::json::Value told = toldPhones();
    answer->set_value();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waited) << status().toStdString();
    EXPECT_EQ(told.value("available", true), false);
    EXPECT_EQ(told.value("why", std::string()), "korvel isn't running on the computer");

    offerApple();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(until([&] { return status().startsWith("Phones browse its US catalogue."); })) << status().toStdString();
    EXPECT_TRUE(until([&] { return toldPhones().value("storefront", std::string()) == "us"; }));
}

TEST_F(AppleRow, WithoutAppleMusicInTheServicesFileSaysHowToSetItUp) {
    follow(false);
    ASSERT_FALSE(HasFatalFailure());
    // Plain words, not a warning: leaving it out of the file is the user's choice.
    EXPECT_TRUE(until([&] { return status().startsWith("To let phones browse it, add its developer token"); }))
        << status().toStdString();
    EXPECT_TRUE(until([&] { return toldPhones().value("why", std::string()) == "Apple Music isn't set up on this computer."; }));
}

TEST_F(AppleRow, ThisComputersLibrarySignsInInTheBrowserWhileTheCatalogueIsOffered) {
    auto kept = std::make_shared<testing::MemorySecretStore>();
    std::shared_ptr<AppleAccount> account;
    std::vector<QUrl> opened;
    withBridge = [&](PlayerBridge& bridge, std::shared_ptr<AppleMusic> music) {
        music->keepOwnIn(kept);
        account = std::make_shared<AppleAccount>(music, kept, main);
        account->open = [&](const QUrl& page) {
            opened.push_back(page);
            return true;
        };
        bridge.appleLibrary = account->shown();
    };
    follow(true);
    ASSERT_FALSE(HasFatalFailure());
    // Not offered to phones: no library row.
    ASSERT_TRUE(until([&] { return find("remote.apple.streaming") != nullptr; }));
    EXPECT_EQ(find("remote.appleLibrary.signIn"), nullptr);
    offerApple();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(until([&] { return find("remote.appleLibrary.signIn") != nullptr; }));

    // The page opens in the browser at the sign-in's own key, to return to korvel.
    press("remote.appleLibrary.signIn");
    ASSERT_EQ(opened.size(), 1u);
    const std::string page = opened[0].toString(QUrl::FullyEncoded).toStdString();
    ASSERT_EQ(page.rfind("https://sign-in.example/phones/login/apple#id=", 0), 0u) << page;
    const QUrlQuery fragment(opened[0].fragment(QUrl::FullyEncoded));
    EXPECT_EQ(fragment.queryItemValue("r").toStdString(), AppleSealing::base64url(AppleAccount::kReturn));
    ASSERT_TRUE(until([&] { return find<ui::ActionButton>("remote.appleLibrary.signIn") &&
                                   !find<ui::ActionButton>("remote.appleLibrary.signIn")->isEnabled(); }));
    press("remote.appleLibrary.signIn");
    EXPECT_EQ(opened.size(), 1u);  // waiting: no second page

    if (!apple::canSeal()) GTEST_SKIP() << "python3's cryptography isn't installed";
    const std::string id = fragment.queryItemValue("id").toStdString();
    const auto sealed = apple::seal(fragment.queryItemValue("k").toStdString(), id, apple::kUser);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(account->finish(QUrl(QString::fromStdString("korvel://apple#id=" + id + "&e=" + sealed->e + "&c=" + sealed->c))));
    // Signed in: the account's storefront, and Sign Out in place of the sign-in.
    ASSERT_TRUE(until([&] { return find("remote.appleLibrary.signOut") != nullptr; })) << account->problem().value_or("");
    auto* line = qobject_cast<QLabel*>(find("remote.appleLibrary.account"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), "Signed in (GB)");
    EXPECT_TRUE(kept->read("tokens"));
    press("remote.appleLibrary.signOut");
    ASSERT_TRUE(until([&] { return find("remote.appleLibrary.signIn") != nullptr; }));
    EXPECT_FALSE(kept->read("tokens"));
}

}  // namespace remote_apple_test
}  // namespace
}  // namespace korvel::app
