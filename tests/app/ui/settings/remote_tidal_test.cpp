// This computer's own TIDAL sign-in in the Remote tab's Music Party box, over the store on
// the real korveld (its remote on) and a loopback stand-in for the service: "Sign In to
// TIDAL…" opens the service's page (PKCE, state, the korvel link to return to) and waits,
// "Signing In…"; only a link with the page's own state is taken; the service's refusal
// in the link is the row's problem; a good link's code is exchanged with the page's
// verifier (checked with OpenSSL's SHA-256), the tokens land in the secret store where
// the catalogue reads them and the row shows the account; Sign Out forgets them. A
// sign-in no link finishes ends by itself after ten minutes, without a problem.
#include <openssl/sha.h>

#include <atomic>
#include <mutex>

#include <QLabel>
#include <QUrlQuery>

#include "app/player/tidal_account.h"
#include "app/player/web_catalogue.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/settings/remote_sections.h"
#include "base/json.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/ui/settings/settings_on_korveld.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/windows_domain.h"

namespace korvel::app {
namespace {
namespace remote_tidal_test {

std::string sha256Challenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::string formItem(const std::string& form, const char* name) {
    return QUrlQuery(QString::fromStdString(form)).queryItemValue(name, QUrl::FullyDecoded).toStdString();
}

struct TidalRow : SettingsOnKorveld {
    std::vector<std::string> daemonArguments() const override { return {"--remote", "127.0.0.1:0"}; }
    testing::AccountService tidal{false};
    std::shared_ptr<testing::MemorySecretStore> secrets = std::make_shared<testing::MemorySecretStore>();
    std::shared_ptr<TidalAccount> own;
    std::vector<QUrl> opened;
    // The last page's challenge, read on the service's thread; the exchanges it counted.
    std::mutex guard;
    std::string challenge;
    std::atomic<int> exchanges = 0;
    // Who the service says signed in (guarded too).
    nlohmann::json who = {{"username", "Ann"}, {"email", "ann@example.com"}, {"country", "no"}};

    void SetUp() override {
        SettingsOnKorveld::SetUp();
        if (HasFatalFailure()) return;
        const QUrl base(QString::fromStdString(tidal.base()));
        WebCatalogue::Endpoints endpoints{base.resolved(QUrl("v2")), base.resolved(QUrl("authorize")),
                                          base.resolved(QUrl("oauth/token")), "client-1"};
        auto catalogue = std::make_shared<WebCatalogue>(endpoints, qtTransport, secrets, main);
        own = std::make_shared<TidalAccount>(catalogue, secrets, main);
        own->open = [this](const QUrl& page) {
            opened.push_back(page);
            std::lock_guard<std::mutex> hold(guard);
            challenge = QUrlQuery(page).queryItemValue("code_challenge").toStdString();
            return true;
        };
        auto player = std::make_shared<StreamingPlayer>();
        player->tidal = own->shown();
        store->outside.streamingPlayer = player;
        // The code is good only with the verifier of the page's challenge.
        tidal.route("POST oauth/token", [this](const testing::ServedRequest& r) {
            ++exchanges;
            std::lock_guard<std::mutex> hold(guard);
            if (formItem(r.body, "grant_type") != "authorization_code" || formItem(r.body, "code") != "c0de" ||
                formItem(r.body, "client_id") != "client-1" || sha256Challenge(formItem(r.body, "code_verifier")) != challenge)
                return testing::ServedReply::error(400, "invalid_grant");
            return testing::ServedReply::json({{"access_token", "own-a"}, {"refresh_token", "own-r"}});
        });
        tidal.route("GET v2/users/me", [this](const testing::ServedRequest& r) {
            std::lock_guard<std::mutex> hold(guard);
            const nlohmann::json user = {{"id", "u1"}, {"type", "users"}, {"attributes", who}};
            return r.authorization == "Bearer own-a" ? testing::ServedReply::json({{"data", user}})
                                                     : testing::ServedReply::error(401, "token");
        });
        // The remote on: the tab shows its Music Party box.
        store->windows.settingsShown(true);
        open(SettingsTab::remote);
        ASSERT_TRUE(until([&] { return find("remote.enabled") != nullptr; }));
        press("remote.enabled");
        ASSERT_TRUE(until([&] { return store->remotes.remote().peek() && store->remotes.remote().peek()->running; }));
        ASSERT_TRUE(until([&] { return find("remote.tidal.signIn") != nullptr; })) << shownNames();
    }
    std::string shownNames() {
        std::string names;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->isVisible() && !w->objectName().isEmpty()) names += w->objectName().toStdString() + " ";
        const auto& r = store->remotes.remote().peek();
        return names + (r ? (r->running ? "running" : "not running") : "no remote");
    }
    bool shows(const QString& text) {
        settle();
        return showsText(window.get(), text);
    }
    // The account lines the row shows, top to bottom.
    std::vector<QString> accountLines() {
        settle();
        std::vector<QString> lines;
        for (QWidget* w : window->findChildren<QWidget*>("remote.tidal.account"))
            if (auto* label = dynamic_cast<QLabel*>(w); label && label->isVisible()) lines.push_back(label->text());
        return lines;
    }
    // The row's description under the account.
    QString about() {
        settle();
        for (QLabel* label : window->findChildren<QLabel*>("remote.tidal.about"))
            if (label->isVisible()) return label->text();
        return {};
    }
    std::string state() const { return QUrlQuery(opened.back()).queryItemValue("state").toStdString(); }
    void back(const std::string& query) {
        EXPECT_TRUE(own->finish(QUrl(QString::fromStdString("korvel://tidal?" + query))));
        settle();
    }
};

TEST_F(TidalRow, SignsInInTheBrowserWithItsOwnStateOnlyAndSignsOut) {
    press("remote.tidal.signIn");
    ASSERT_EQ(opened.size(), 1u);
    const QUrlQuery page(opened[0]);
    EXPECT_EQ(opened[0].toString(QUrl::RemoveQuery).toStdString(), tidal.base() + "authorize");
    EXPECT_EQ(page.queryItemValue("redirect_uri", QUrl::FullyDecoded), "korvel://tidal");
    EXPECT_EQ(page.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(page.queryItemValue("client_id"), "client-1");
    EXPECT_EQ(state().size(), 32u);
    // Waiting: the button is busy and takes no second click.
    auto* busy = find<ui::ActionButton>("remote.tidal.signIn");
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy->isEnabled());
    press("remote.tidal.signIn");
    EXPECT_EQ(opened.size(), 1u);

    // Links that aren't this sign-in's are ignored: nothing is exchanged, it still waits.
    for (const std::string& query : {std::string("code=c0de&state=0123"), std::string("code=c0de"),
                                     "code=c0de&state=" + state() + "x"})
        back(query);
    EXPECT_EQ(exchanges, 0);
    EXPECT_TRUE(own->signingIn());
    EXPECT_FALSE(own->finish(QUrl("korvel://signed-in?token=abc")));  // another kind of link

    // The service's refusal is the row's problem; the button is back.
    const QString refused = "TIDAL refused the sign-in (invalid_scope).";
    back("error=invalid_scope&error_description=No.&state=" + state());
    EXPECT_TRUE(until([&] { return shows(refused); }));
    EXPECT_TRUE(find<ui::ActionButton>("remote.tidal.signIn") && find<ui::ActionButton>("remote.tidal.signIn")->isEnabled());
    EXPECT_EQ(exchanges, 0);

    // A new page, a new state; the old state is no good any more.
    const std::string old = state();
    press("remote.tidal.signIn");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(state(), old);
    back("code=c0de&state=" + old);
    EXPECT_EQ(exchanges, 0);
    EXPECT_FALSE(shows(refused));  // a new sign-in clears the problem

    // The page's own link: the code is exchanged with the page's verifier.
    back("code=c0de&state=" + state());
    ASSERT_TRUE(until([&] { return find("remote.tidal.signOut") != nullptr; }));
    EXPECT_EQ(exchanges, 1);
    EXPECT_EQ(accountLines(), (std::vector<QString>{"Ann", "ann@example.com, NO"}));
    ASSERT_TRUE(secrets->read("tokens"));
    EXPECT_EQ(TidalTokens::decode(*secrets->read("tokens")).access, "own-a");
    // The same link again finds no sign-in waiting.
    back("code=c0de&state=" + state());
    EXPECT_EQ(exchanges, 1);

    // Sign Out forgets the tokens and the account.
    press("remote.tidal.signOut");
    EXPECT_TRUE(until([&] { return find("remote.tidal.signIn") != nullptr; }));
    EXPECT_FALSE(secrets->read("tokens"));
    EXPECT_FALSE(secrets->read("account"));
    EXPECT_FALSE(shows("Ann"));
}

// Before signing in the row says that korvel may add a playlist to the account; signed
// in, that songs start through one; signed out again, the first again.
TEST_F(TidalRow, SaysInEachStateThatSongsStartThroughAShortLivedPlaylistInTheAccount) {
    const QString signedOut = "TIDAL plays in its web player in your browser on this computer. To start songs, korvel "
                              "may add a short-lived \"korvel phone\" playlist to your account.";
    const QString signedIn = "korvel starts songs through a short-lived \"korvel phone\" playlist in your account.";
    EXPECT_EQ(about(), signedOut);
    press("remote.tidal.signIn");
    EXPECT_EQ(about(), signedOut);  // waiting for the service's page
    back("code=c0de&state=" + state());
    ASSERT_TRUE(until([&] { return find("remote.tidal.signOut") != nullptr; }));
    EXPECT_EQ(about(), signedIn);
    press("remote.tidal.signOut");
    ASSERT_TRUE(until([&] { return find("remote.tidal.signIn") != nullptr; }));
    EXPECT_EQ(about(), signedOut);
}

TEST_F(TidalRow, AUserWhoSaysNoOnTheServicesPageEndsTheSignInQuietly) {
    press("remote.tidal.signIn");
    back("error=access_denied&state=" + state());
    EXPECT_TRUE(until([&] { return !own->signingIn(); }));
    EXPECT_EQ(own->problem(), std::nullopt);
    EXPECT_EQ(exchanges, 0);
    EXPECT_TRUE(find<ui::ActionButton>("remote.tidal.signIn") && find<ui::ActionButton>("remote.tidal.signIn")->isEnabled());
}

TEST_F(TidalRow, ASignInNoLinkFinishesEndsAfterTenMinutesWithoutAProblem) {
    press("remote.tidal.signIn");
    ASSERT_EQ(opened.size(), 1u);
    main.advance(std::chrono::minutes(9));
    settle();
    EXPECT_TRUE(own->signingIn());
    main.advance(std::chrono::minutes(1));
    settle();
    EXPECT_FALSE(own->signingIn());
    EXPECT_EQ(own->problem(), std::nullopt);
    auto* again = find<ui::ActionButton>("remote.tidal.signIn");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEnabled());
    // Its link, come late, is not taken.
    back("code=c0de&state=" + state());
    EXPECT_EQ(exchanges, 0);
}

TEST_F(TidalRow, ACodeTheServiceRefusesIsTheRowsProblem) {
    press("remote.tidal.signIn");
    back("code=stale&state=" + state());
    EXPECT_TRUE(until([&] { return !own->signingIn(); }));
    EXPECT_EQ(exchanges, 1);
    EXPECT_TRUE(own->problem().has_value());
    EXPECT_TRUE(shows(QString::fromStdString(own->problem().value_or(""))));
    EXPECT_FALSE(secrets->read("tokens"));
    EXPECT_TRUE(find("remote.tidal.signIn") != nullptr);
}

TEST_F(TidalRow, AnAccountWithoutAUsernameIsShownByItsEmailAddressThenItsCountry) {
    {
        std::lock_guard<std::mutex> hold(guard);
        who = {{"username", ""}, {"email", "ann@example.com"}, {"country", "se"}};
    }
    press("remote.tidal.signIn");
    back("code=c0de&state=" + state());
    ASSERT_TRUE(until([&] { return find("remote.tidal.signOut") != nullptr; }));
    EXPECT_EQ(accountLines(), (std::vector<QString>{"ann@example.com", "SE"}));
}

TEST(TidalAccountLines, UsernameElseEmailElseSignedInThenTheDetailsLineAlways) {
    using Lines = std::vector<QString>;
    struct Row {
        OwnAccount account;  // username, country, e-mail
        Lines shown;
    };
    const std::vector<Row> rows = {
        {{"Ann", "no", "ann@example.com"}, {"Ann", "ann@example.com, NO"}},
        {{"Ann", std::nullopt, "ann@example.com"}, {"Ann", "ann@example.com"}},
        {{"Ann", "no", std::nullopt}, {"Ann", "NO"}},
        {{std::nullopt, "se", "ann@example.com"}, {"ann@example.com", "SE"}},
        {{"", std::nullopt, "ann@example.com"}, {"ann@example.com", ""}},
        {{std::nullopt, "se", std::nullopt}, {"Signed in", "SE"}},
        {{"", std::nullopt, ""}, {"Signed in", ""}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(settings::tidalAccountLines(rows[i].account), rows[i].shown) << "row " << i;
}

}  // namespace remote_tidal_test
}  // namespace
}  // namespace korvel::app
