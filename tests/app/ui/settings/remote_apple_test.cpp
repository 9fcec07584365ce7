// Apple Music's row in the Remote tab's Music Party box, over the store on the real
// korveld (its remote on) and the player bridge with Apple Music set up against a
// loopback stand-in of Apple's web API: while Apple doesn't confirm this computer's
// storefront the row warns as phones are told; once it does, the row names the catalogue
// phones browse and says its songs play through TIDAL. Without Apple Music in the music
// services file the row says how to set it up.
#include <QLabel>

#include "app/player/apple/apple_music.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/player/player_bridge.h"
#include "app/secrets/keychain.h"
#include "app/secrets/phone_sign_ins.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/player/apple_fixture.h"
#include "tests/app/player/bridge_let_go.h"
#include "tests/app/ui/settings/settings_on_korveld.h"

namespace korvel::app {
namespace {
namespace remote_apple_test {

namespace apple = testing::apple;

struct AppleRow : SettingsOnKorveld {
    std::vector<std::string> daemonArguments() const override { return {"--remote", "127.0.0.1:0"}; }
    testing::AccountService web{false};
    std::shared_ptr<PlayerBridge> bridge;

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
        store->streamingPlayer = bridge;
        store->windows.settingsShown(true);
        open(SettingsTab::remote);
        ASSERT_TRUE(until([&] { return find("remote.enabled") != nullptr; }));
        press("remote.enabled");
        ASSERT_TRUE(until([&] { return store->remote.peek() && store->remote.peek()->running; }));
    }
    void TearDown() override {
        window.reset();
        if (store) store->streamingPlayer.reset();  // the bridge is the test's alone to let go
        testing::letGo(bridge, main);
        SettingsOnKorveld::TearDown();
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
    EXPECT_TRUE(until([&] { return status() == "warning: This computer can't reach Apple Music right now"; })) << status().toStdString();

    web.route("GET apple/v1/storefronts/us", [](const ServedRequest&) {
        return ServedReply::json({{"data", {{{"id", "us"}, {"type", "storefronts"}}}}});
    });
    EXPECT_TRUE(until([&] { return status().startsWith("Phones browse its US catalogue."); })) << status().toStdString();
    EXPECT_TRUE(status().endsWith("phones find them on TIDAL."));
}

TEST_F(AppleRow, WithoutAppleMusicInTheServicesFileSaysHowToSetItUp) {
    follow(false);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(until([&] { return status().startsWith("To let phones browse it, add its developer token"); }))
        << status().toStdString();
}

}  // namespace remote_apple_test
}  // namespace
}  // namespace korvel::app
