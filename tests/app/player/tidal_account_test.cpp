// This computer's own sign-in to the streaming service against a loopback stand-in that
// is as strict as RFC 6749 allows: the code is exchanged only with the verifier of the
// page's challenge and the very redirect_uri the page was opened with. A finished
// sign-in records its usage event once; a refused one records none.
#include <gtest/gtest.h>

#include <mutex>

#include <QCryptographicHash>
#include <QUrlQuery>

#include "app/client/network.h"
#include "app/player/tidal_account.h"
#include "app/player/tidal_tokens.h"
#include "app/runtime/virtual_executor.h"
#include "app/support/defaults.h"
#include "app/support/log.h"
#include "tests/app/account/account_service.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::AccountService;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;

namespace tidal_account_test {

std::string accountFormField(const std::string& body, const char* key) {
    return QUrlQuery(QString::fromStdString(body)).queryItemValue(key, QUrl::FullyDecoded).toStdString();
}

struct TidalAccountRig : ::testing::Test {
    AccountService service{false};
    VirtualExecutor main;
    std::shared_ptr<korvel::app::testing::MemorySecretStore> secrets =
        std::make_shared<korvel::app::testing::MemorySecretStore>();
    std::shared_ptr<WebCatalogue> catalogue;
    std::shared_ptr<TidalAccount> own;
    std::vector<QUrl> opened;
    bool opens = true;  // whether something opens the sign-in page
    std::vector<AnalyticsEvent> events;
    std::mutex guard;  // the page's challenge and redirect, read on the service's thread
    std::string challenge;
    std::string redirect;

    void SetUp() override {
        const QUrl base(QString::fromStdString(service.base()));
        WebCatalogue::Endpoints endpoints{base.resolved(QUrl("v2")), base.resolved(QUrl("authorize")),
                                          base.resolved(QUrl("oauth/token")), "client-1"};
        catalogue = std::make_shared<WebCatalogue>(endpoints, qtTransport, secrets, main);
        own = std::make_shared<TidalAccount>(catalogue, secrets, main);
        own->open = [this](const QUrl& page) {
            opened.push_back(page);
            std::lock_guard<std::mutex> hold(guard);
            challenge = QUrlQuery(page).queryItemValue("code_challenge", QUrl::FullyDecoded).toStdString();
            redirect = QUrlQuery(page).queryItemValue("redirect_uri", QUrl::FullyDecoded).toStdString();
            return opens;
        };
        own->capture = [this](const AnalyticsEvent& event) { events.push_back(event); };
        service.route("POST oauth/token", [this](const ServedRequest& r) {
            std::lock_guard<std::mutex> hold(guard);
            const std::string proof = QCryptographicHash::hash(QByteArray::fromStdString(accountFormField(r.body, "code_verifier")),
                                                               QCryptographicHash::Sha256)
                                          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                                          .toStdString();
            if (accountFormField(r.body, "code") != "c0de" || proof != challenge ||
                accountFormField(r.body, "redirect_uri") != redirect)
                return ServedReply::json({{"error", "invalid_grant"}, {"error_description", "redirect_uri mismatch"}}, 400);
            return ServedReply::json({{"access_token", "own-a"}, {"refresh_token", "own-r"}});
        });
        service.route("GET v2/users/me", [](const ServedRequest&) {
            return ServedReply::json(
                {{"data", {{"id", "u1"}, {"type", "users"}, {"attributes", {{"username", "Ann"}, {"country", "NO"}}}}}});
        });
    }
    void back(const std::string& code) {
        const std::string state = QUrlQuery(opened.back()).queryItemValue("state").toStdString();
        ASSERT_TRUE(own->finish(QUrl(QString::fromStdString("korvel://tidal?code=" + code + "&state=" + state))));
        ASSERT_TRUE(main.runUntil([&] { return !own->signingIn(); }));
    }
};

}  // namespace tidal_account_test

using tidal_account_test::TidalAccountRig;
using tidal_account_test::accountFormField;

TEST_F(TidalAccountRig, TheCodeIsExchangedWithThePagesRedirectAndTheSignInIsCountedOnce) {
    own->signIn();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(redirect, TidalAccount::kRedirect);
    // It asks to read, never to write: one "scope" item, its blanks encoded.
    EXPECT_EQ(QUrlQuery(opened.back()).queryItemValue("scope", QUrl::FullyDecoded).toStdString(),
              "user.read search.read playlists.read playlists.write collection.read recommendations.read");
    EXPECT_NE(opened.back().toString(QUrl::FullyEncoded).toStdString().find("&scope=user.read%20search.read"), std::string::npos)
        << opened.back().toString().toStdString();
    back("c0de");
    ASSERT_TRUE(own->account()) << own->problem().value_or("");
    EXPECT_EQ(own->account()->name, "Ann");
    const TidalTokens kept = TidalTokens::decode(secrets->kept["tokens"]);
    EXPECT_EQ(kept.access, "own-a");
    EXPECT_EQ(kept.refresh, "own-r");
    EXPECT_EQ(kept.country, "NO");
    EXPECT_EQ(own->account()->country, "NO");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], events::remoteStreamingSignedIn("tidal"));
    EXPECT_EQ(events[0].name, "remote_streaming_signed_in");
    EXPECT_EQ(events[0].properties, nlohmann::json({{"service", "tidal"}}));
    const auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(accountFormField(requests.front().body, "grant_type"), "authorization_code");

    // A code the service refuses signs nobody in and counts nothing.
    own->signOut();
    own->signIn();
    back("stale");
    EXPECT_FALSE(own->account());
    EXPECT_TRUE(own->problem());
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(TidalAccountRig, KorvelsLeftoverPlaylistsGoAfterASignInAndBeforeTheTokensAtSignOut) {
    // Tokens that last, so that the clean-up's requests go out with them as they are.
    service.route("POST oauth/token", [](const ServedRequest&) {
        return ServedReply::json({{"access_token", "own-a"}, {"refresh_token", "own-r"}, {"expires_in", 3600}});
    });
    auto defaults = std::make_shared<MemoryDefaults>();
    defaults->set(TidalMade::kKey, nlohmann::json::array({"kept-1"}));
    catalogue->keepPlaylistsIn(defaults);
    // The account holds korvel's by name and description, and one of the user's own.
    service.route("GET v2/playlists", [](const ServedRequest&) {
        return ServedReply::json({{"data",
                                   {{{"id", "named-2"}, {"type", "playlists"},
                                     {"attributes", {{"name", TidalLibrary::kName}, {"description", TidalLibrary::kDescription}}}},
                                    {{"id", "users-3"}, {"type", "playlists"}, {"attributes", {{"name", "Mine"}}}}}}});
    });
    // Each deletion is seen with the tokens it was made with.
    auto deleted = std::make_shared<std::vector<std::string>>();
    for (const char* id : {"kept-1", "named-2", "later-4"})
        service.route(std::string("DELETE v2/playlists/") + id, [deleted, id](const ServedRequest& r) {
            deleted->push_back(std::string(id) + " " + r.authorization);
            return ServedReply{204, "", {}};
        });
    const auto deletions = [&] {
        std::vector<std::string> out;
        for (const auto& r : service.requests())
            if (r.method == "DELETE") out.push_back(r.path);
        return out;
    };

    own->signIn();
    back("c0de");
    ASSERT_TRUE(own->account()) << own->problem().value_or("");
    EXPECT_EQ(*deleted, (std::vector<std::string>{"named-2 Bearer own-a", "kept-1 Bearer own-a"}));
    EXPECT_TRUE(TidalMade(defaults).ids().empty());
    // The run's clean-up is done: the player's start sweeps no more.
    catalogue->started();
    main.runUntilIdle();
    EXPECT_EQ(deletions().size(), 2u);

    // Signing out deletes what was made since, before the tokens go; one TIDAL refuses to
    // delete is said in words and kept for another time.
    TidalMade(defaults).add("later-4");
    TidalMade(defaults).add("refused-5");
    service.route("DELETE v2/playlists/refused-5", [](const ServedRequest&) { return ServedReply::error(500, "down"); });
    service.route("GET v2/playlists", [](const ServedRequest&) { return ServedReply::json({{"data", nlohmann::json::array()}}); });
    std::vector<std::string> lines;
    auto before = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    own->signOut();
    ASSERT_TRUE(main.runUntil([&] { return !own->tokens(); }));
    setLogSink(before);
    EXPECT_EQ(deleted->back(), "later-4 Bearer own-a");
    EXPECT_FALSE(own->account());
    EXPECT_EQ(TidalMade(defaults).ids(), std::vector<std::string>{"refused-5"});
    EXPECT_NE(std::find(lines.begin(), lines.end(), "korvel: couldn't delete one of korvel's TIDAL playlists: TIDAL refused it"),
              lines.end())
        << ::testing::PrintToString(lines);
    // Signed out, there is nothing to delete with: nothing is asked.
    const std::size_t asked = service.requests().size();
    own->signOut();
    main.runUntilIdle();
    EXPECT_EQ(service.requests().size(), asked);
    EXPECT_EQ(TidalMade(defaults).ids(), std::vector<std::string>{"refused-5"});
}

TEST_F(TidalAccountRig, AnAnswerWithoutACodeSaysWhyAndExchangesNothing) {
    struct Row {
        std::string query;  // besides the state
        const char* problem;
    };
    const std::vector<Row> rows = {
        {"error=server_error", "TIDAL refused the sign-in (server_error)."},
        {"error=invalid_scope&error_description=Not%20that%20scope.&code=c0de", "TIDAL refused the sign-in (invalid_scope)."},
        {"error=access_denied", nullptr},  // the user said no: nothing to tell them
        {"code=", "TIDAL's answer had no code. Sign in again."},
        {"", "TIDAL's answer had no code. Sign in again."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        own->signIn();
        const std::string state = QUrlQuery(opened.back()).queryItemValue("state").toStdString();
        const std::string link = "korvel://tidal?" + row.query + (row.query.empty() ? "" : "&") + "state=" + state;
        ASSERT_TRUE(own->finish(QUrl(QString::fromStdString(link))));
        EXPECT_FALSE(own->signingIn());
        EXPECT_EQ(own->problem(), row.problem ? std::optional<std::string>(row.problem) : std::nullopt);
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(own->account());
}

TEST_F(TidalAccountRig, ASignInPageNothingOpensSaysSoAtOnceAndALaterLinkFinishesNothing) {
    opens = false;
    own->signIn();
    EXPECT_FALSE(own->signingIn());
    EXPECT_EQ(own->problem(), std::optional<std::string>("korvel couldn't open TIDAL's sign-in."));
    const std::string state = QUrlQuery(opened.back()).queryItemValue("state").toStdString();
    ASSERT_TRUE(own->finish(QUrl(QString::fromStdString("korvel://tidal?code=c0de&state=" + state))));
    main.runUntilIdle();
    EXPECT_TRUE(service.requests().empty());
    // Once a page opens, the sign-in goes on as ever.
    opens = true;
    own->signIn();
    EXPECT_TRUE(own->signingIn());
    EXPECT_EQ(own->problem(), std::nullopt);
}

TEST_F(TidalAccountRig, TheDaemonIsToldWhoIsSignedInAndWhySongsCantPlayHere) {
    const TidalStatus signedOut{false, std::string("TIDAL isn't signed in on this computer."), std::nullopt, std::nullopt};
    EXPECT_EQ(own->status(), signedOut);
    own->signIn();
    back("c0de");
    EXPECT_EQ(own->status(), (TidalStatus{true, std::nullopt, std::string("Ann"), std::string("NO")}));
    EXPECT_FALSE(own->signedOutByTidal());
    ASSERT_TRUE(own->tokens());
    EXPECT_EQ(own->tokens()->access, "own-a");

    // The tokens came without a lifetime: the next request renews them first, and TIDAL
    // refuses. That is a sign-out the user didn't ask for, and both the row and the
    // daemon say so.
    PlayerBrowse search;
    search.service = "tidal";
    search.kind = "search";
    search.q = "x";
    EXPECT_THROW(korvel::app::testing::run(main, catalogue->page(search)), MusicSignedOut);
    EXPECT_TRUE(own->signedOutByTidal());
    EXPECT_FALSE(own->tokens());
    const std::string again = "TIDAL signed out on this computer. Sign in again in korvel's settings.";
    EXPECT_EQ(own->status(), (TidalStatus{false, again, std::nullopt, std::nullopt}));
    EXPECT_EQ(own->problem(), again);

    // Signing out here is the user's own: the plain sentence again.
    own->signOut();
    EXPECT_FALSE(own->signedOutByTidal());
    EXPECT_EQ(own->status(), signedOut);
    EXPECT_EQ(own->problem(), std::nullopt);
}
