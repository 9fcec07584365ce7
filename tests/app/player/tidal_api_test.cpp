// The service's web API client against a loopback stand-in that counts what it is asked:
// tokens refreshed a minute ahead of expiry, one refresh shared by the requests that
// need it, a refused refresh signing out, one wait on 429 and one refresh on 401, the
// requests' query and headers, the sign-in through "/users/me", and the kept tokens.
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "app/client/network.h"
#include "app/player/tidal_api.h"
#include "base/json.h"
#include "tests/app/account/account_service.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::AccountService;
using korvel::app::testing::MemorySecretStore;
using korvel::app::testing::ServedReply;
using korvel::app::testing::ServedRequest;
using korvel::app::testing::run;

namespace {

// The clock the client is given in these tests, so a token's age is exact and doesn't depend on
// when they run. The quarter second has an exact binary form, so sums such as kTidalNow + 3600s
// can be compared with == and no rounding allowance.
const TidalInstant kTidalNow{TidalClock::duration(787'000'000.25)};

// Reads a form body as if it were a URL query. An absent key gives an empty string, so a missing
// field and an empty one look the same to the handlers that call this.
std::string formField(const std::string& body, const char* key) {
    return QUrlQuery(QString::fromStdString(body)).queryItemValue(key, QUrl::FullyDecoded).toStdString();
}

// The query items of a served path, decoded, in their order.
std::vector<std::pair<std::string, std::string>> servedQuery(const std::string& path) {
    // A vector of pairs, not a map: a repeated name such as the two "filter[id]" items must stay
    // twice, and the order is part of what is checked.
    std::vector<std::pair<std::string, std::string>> out;
    const auto at = path.find('?');
    if (at == std::string::npos) return out;
    for (const auto& [k, v] : QUrlQuery(QString::fromStdString(path.substr(at + 1))).queryItems(QUrl::FullyDecoded))
        out.emplace_back(k.toStdString(), v.toStdString());
    return out;
}

// Takes the place of the client's real wait: it notes the span asked for and finishes at once, so
// a ten-second wait costs no time. The vector is held by pointer and has to outlive the task.
Task<void> noteTidalWait(std::vector<std::chrono::milliseconds>* waits, std::chrono::milliseconds span) {
    waits->push_back(span);
    co_return;
}

// Signed-in tokens with `left` to go, counted from kTidalNow; zero or a negative span means they
// have already run out. The refresh token "r1" is the one that the route set by refreshes()
// accepts, so the two have to change together.
TidalTokens tidalTokens(const std::string& access, TidalClock::duration left, std::optional<std::string> country = "NO") {
    TidalTokens t;
    t.access = access;
    t.refresh = "r1";
    t.expires = kTidalNow + left;
    t.userID = "42";
    t.country = std::move(country);
    return t;
}

// The smallest document these tests need: one resource, with its id, type and title, as an object
// under "data" and not in a list.
ServedReply trackDocument(const char* id) {
    return ServedReply::json({{"data", {{"id", id}, {"type", "tracks"}, {"attributes", {{"title", "Song"}}}}}});
}

// Wires a real client to the loopback service, with the wait and the clock replaced. The client's
// wait and sign-out callbacks point back into this fixture, so `api` is declared last: members are
// destroyed in reverse order, and it goes before the things its callbacks use.
struct TidalRig : ::testing::Test {
    AccountService service{false};
    VirtualExecutor main;
    // Held apart from the store so that a test can open a second TidalTokenStore on the same
    // secrets and see what was really written, not what the first store may have in memory.
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<TidalTokenStore> store = std::make_shared<TidalTokenStore>(secrets);
    std::vector<std::chrono::milliseconds> waits;
    int signedOut = 0;
    std::unique_ptr<TidalAPI> api;

    void SetUp() override {
        // The base ends in "/v1/", so resolving "v2" against it gives "/v1/v2". Without the
        // closing slash QUrl would replace the last segment instead of adding to it.
        const QUrl base(QString::fromStdString(service.base()));
        TidalAPI::Endpoints endpoints{base.resolved(QUrl("v2")), base.resolved(QUrl("oauth2/token")), "client-1"};
        api = std::make_unique<TidalAPI>(
            endpoints, store, qtTransport, [this](std::chrono::milliseconds span) { return noteTidalWait(&waits, span); },
            [] { return kTidalNow; });
        api->onSignedOut().set([this] { ++signedOut; });
    }
    // The token endpoint: a refresh with r1 gives a2 (and, unless told not to, r2).
    void refreshes(int status = 200, bool newRefresh = true) {
        // Setting the route again replaces its earlier answer, which lets a table of cases call
        // this once per row. With status 200 the form itself is checked too, and a wrong grant,
        // token or client id gets a 400, which the client treats as a refused refresh, so a badly
        // built request shows up as an unexpected sign-out.
        service.route("POST oauth2/token", [status, newRefresh](const ServedRequest& r) {
            if (status != 200) return ServedReply::error(status, "invalid_grant");
            if (formField(r.body, "grant_type") != "refresh_token" || formField(r.body, "refresh_token") != "r1" ||
                formField(r.body, "client_id") != "client-1")
                return ServedReply::error(400, "invalid_request");
            nlohmann::json reply = {{"access_token", "a2"}, {"expires_in", 3600}};
            if (newRefresh) reply["refresh_token"] = "r2";
            return ServedReply::json(reply);
        });
    }
    // Counts the served routes that begin with `route`. The prefix match lets a query string
    // follow the path, but it would also count "GET v2/tracks/55" for "GET v2/tracks/5", so the
    // ids used in one test mustn't be prefixes of each other.
    std::size_t asked(const std::string& route) {
        std::size_t n = 0;
        for (const auto& r : service.routes()) n += r.rfind(route, 0) == 0;
        return n;
    }
    // Runs the task and gives back its TidalError, or none when it succeeded; the value itself is
    // dropped. Any other exception passes through and fails the test, so it can't be mistaken for
    // an expected error.
    template <class T>
    std::optional<TidalError> failure(Task<T> task) {
        try {
            run(main, std::move(task));
        } catch (const TidalError& e) {
            return e;
        }
        return std::nullopt;
    }
};

}  // namespace

TEST_F(TidalRig, TokensAreRefreshedFirstWhenTheyExpireWithinAMinute) {
    struct Row {
        TidalClock::duration left;
        std::size_t refreshes;
        const char* sentWith;
    };
    // The limit itself counts as stale: with 61 seconds left the token goes out as it is, with
    // exactly 60 it is refreshed first, and so is one that ran out five seconds ago.
    const Row rows[] = {{61s, 0, "Bearer a1"}, {60s, 1, "Bearer a2"}, {-5s, 1, "Bearer a2"}};
    refreshes();
    service.route("GET v2/tracks/5", [](const ServedRequest&) { return trackDocument("5"); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.left.count());
        const std::size_t before = asked("POST oauth2/token");
        const std::size_t requests = service.requests().size();
        // Set anew for each row, because a refresh in the row before leaves a2 and r2 in the
        // store, and the token route takes only r1.
        store->setTokens(tidalTokens("a1", row.left));
        const TidalDocument doc = run(main, api->get("/tracks/5"));
        ASSERT_EQ(doc.data.size(), 1u);
        EXPECT_EQ(asked("POST oauth2/token") - before, row.refreshes);
        EXPECT_EQ(service.requests().back().authorization, row.sentWith);
        // The total is compared as well as the refreshes: one request for the track plus the
        // refresh, if there was one. A first try with the old token would make it one more.
        EXPECT_EQ(service.requests().size() - requests, 1 + row.refreshes);
    }
    // The refreshed tokens are kept, the old country and user beside them.
    const auto kept = TidalTokenStore(secrets).tokens();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->access, "a2");
    EXPECT_EQ(kept->refresh, "r2");
    // "expires_in" is counted from the client's clock: 787,000,000.25 plus 3600 is 787,003,600.25.
    // The reply carries neither country nor user id, so the two values checked after this can only
    // come from the tokens before the refresh.
    EXPECT_EQ(kept->expires, kTidalNow + 3600s);
    EXPECT_EQ(kept->country, "NO");
    EXPECT_EQ(kept->userID, "42");
}

TEST_F(TidalRig, RequestsThatFindStaleTokensTogetherShareOneRefresh) {
    refreshes();
    // The old token is refused here, so a request that went out before the refresh was done would
    // get a 401 and have to be sent again, which the count of two track requests below would show.
    service.route("GET v2/tracks/5", [](const ServedRequest& r) {
        return r.authorization == "Bearer a2" ? trackDocument("5") : ServedReply::error(401, "token");
    });
    store->setTokens(tidalTokens("a1", 10s));
    korvel::app::testing::Outcome<TidalDocument> first, second;
    // Both tasks are spawned before either is driven to its end. Using run() for each in turn
    // would let the first finish its refresh, and the second would then find fresh tokens and
    // prove nothing about sharing.
    spawn(main, korvel::app::testing::keep(api->get("/tracks/5"), first));
    spawn(main, korvel::app::testing::keep(api->get("/tracks/5"), second));
    // Drives the executor until both outcomes are in. The checks from here to the errors are
    // ASSERTs, since the values are dereferenced further down and exist only if both tasks
    // succeeded.
    ASSERT_TRUE(main.runUntil([&] { return first.done && second.done; }));
    ASSERT_FALSE(first.error);
    ASSERT_FALSE(second.error);
    // The route would accept r1 a second time, so two separate refreshes would both succeed; this
    // count is what tells a shared refresh from two.
    EXPECT_EQ(asked("POST oauth2/token"), 1u);
    EXPECT_EQ(asked("GET v2/tracks/5"), 2u);
    EXPECT_EQ(first.value->data.front().id, "5");
    EXPECT_EQ(second.value->data.front().id, "5");
}

TEST_F(TidalRig, ARefusedRefreshSignsOutAndAFailedOneKeepsTheTokens) {
    struct Row {
        int status;
        bool newRefresh;
        std::optional<TidalError> error;
        std::optional<std::string> keptRefresh;  // none: the tokens are gone
        int hooked;
    };
    // A 400 or 403 says the refresh token is no longer good, so the tokens go and the sign-out
    // hook is called once. A 500 says nothing about the token, so r1 stays for a later try and the
    // hook isn't called.
    const Row rows[] = {
        {400, true, TidalError::signedOut(), std::nullopt, 1},
        {403, true, TidalError::signedOut(), std::nullopt, 1},
        {500, true, TidalError::failed(500), "r1", 0},
        {200, false, std::nullopt, "r1", 0},  // a reply without a new refresh token keeps the old one
    };
    service.route("GET v2/tracks/5", [](const ServedRequest&) { return trackDocument("5"); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        refreshes(row.status, row.newRefresh);
        signedOut = 0;
        // No time left, so the client has to refresh before it can ask for the track, and each
        // row's answer decides what happens. Setting the tokens also undoes the sign-out of the
        // row before.
        store->setTokens(tidalTokens("a1", 0s));
        EXPECT_EQ(failure(api->get("/tracks/5")), row.error);
        EXPECT_EQ(signedOut, row.hooked);
        // Read through a new store on the same secrets, so it is the written tokens that must be
        // gone or still hold r1.
        const auto kept = TidalTokenStore(secrets).tokens();
        EXPECT_EQ(kept.has_value(), row.keptRefresh.has_value());
        if (kept) {
            EXPECT_EQ(kept->refresh, row.keptRefresh);
        }
    }
    // Without a refresh token there is nothing to ask: signed out at once.
    const std::size_t before = service.requests().size();
    // The same stale access token, but with nothing to refresh it with. The client must come to
    // signedOut by itself: the request count stays where it was, and the tokens are dropped just
    // as after a refusal.
    TidalTokens bare = tidalTokens("a1", 0s);
    bare.refresh.reset();
    store->setTokens(bare);
    EXPECT_EQ(failure(api->get("/tracks/5")), TidalError::signedOut());
    EXPECT_EQ(service.requests().size(), before);
    EXPECT_FALSE(store->tokens().has_value());
}

TEST_F(TidalRig, A429IsWaitedOutOnceAndA401RefreshedOnce) {
    // One exchange: the statuses the route gives in turn, what the client should make of them, and
    // what it should have cost in requests, waits and refreshes. `error` is none when the track is
    // expected to arrive.
    struct Row {
        const char* why;
        std::vector<int> answers;  // the route's answers, in turn
        std::optional<std::string> retryAfter;
        std::optional<std::string> country;
        std::optional<TidalError> error;
        std::size_t sent;
        std::vector<std::chrono::milliseconds> waits;
        std::size_t refreshes;
    };
    // The header is read as seconds, with blanks around it allowed, and kept between 1 and 10:
    // "0.5" and "-3" wait 1000 ms, " 3.25 " waits 3250 ms and "120" waits 10,000 ms. Without a
    // header, or with one that isn't a number, such as a date, the wait is 2000 ms. The wait and
    // the refresh are allowed once each and apart from each other, so 429, 401, 200 takes three
    // requests and succeeds, while a second 429 or a second 401 ends in an error.
    const Row rows[] = {
        {"a short wait", {429, 200}, "0.5", "NO", std::nullopt, 2, {1000ms}, 0},
        {"a fractional wait", {429, 200}, " 3.25 ", "NO", std::nullopt, 2, {3250ms}, 0},
        {"a long wait", {429, 200}, "120", "NO", std::nullopt, 2, {10'000ms}, 0},
        {"a negative wait", {429, 200}, "-3", "NO", std::nullopt, 2, {1000ms}, 0},
        {"no header", {429, 200}, std::nullopt, "NO", std::nullopt, 2, {2000ms}, 0},
        {"a date", {429, 200}, "Wed, 21 Oct 2015 07:28:00 GMT", "NO", std::nullopt, 2, {2000ms}, 0},
        {"busy twice", {429, 429}, "1", "NO", TidalError::busy(), 2, {1000ms}, 0},
        {"refused twice", {401, 401}, std::nullopt, "NO", TidalError::signedOut(), 2, {}, 1},
        {"busy, then refused", {429, 401, 200}, "2", "NO", std::nullopt, 3, {2000ms}, 1},
        {"not found in a country", {404}, std::nullopt, "NO", TidalError::notFound("NO"), 1, {}, 0},
        {"not found nowhere", {404}, std::nullopt, std::nullopt, TidalError::notFound(std::nullopt), 1, {}, 0},
        {"another status", {503}, std::nullopt, "NO", TidalError::failed(503), 1, {}, 0},
    };
    refreshes();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Shared between the route's handler and the test, so that the number of answers given can
        // be read after the request is over.
        auto turn = std::make_shared<std::size_t>(0);
        service.route("GET v2/tracks/5", [turn, row](const ServedRequest&) {
            // Past the end the last answer is repeated. A client that asks too often is then
            // caught by the comparison with row.sent, and not by an exception from at() inside the
            // handler.
            const int status = row.answers.at(std::min(*turn, row.answers.size() - 1));
            ++*turn;
            if (status == 200) return trackDocument("5");
            ServedReply reply = ServedReply::error(status, "no");
            if (status == 429 && row.retryAfter) reply.headers.emplace_back("Retry-After", *row.retryAfter);
            return reply;
        });
        waits.clear();
        const std::size_t before = asked("POST oauth2/token");
        // With an hour left there is no refresh ahead of the request, so any refresh counted in
        // this row was caused by a 401. It also puts r1 back after a row that refreshed.
        store->setTokens(tidalTokens("a1", 1h, row.country));
        EXPECT_EQ(failure(api->get("/tracks/5")), row.error);
        EXPECT_EQ(*turn, row.sent);
        EXPECT_EQ(waits, row.waits);
        EXPECT_EQ(asked("POST oauth2/token") - before, row.refreshes);
        // A request refused even after a refresh leaves the tokens for the next one.
        EXPECT_TRUE(store->tokens().has_value());
    }
    // The country in the sentence is the one from the tokens; without one the wording falls back
    // to "this country" and leaves no gap.
    EXPECT_EQ(std::string(TidalError::notFound("NO").what()), "That isn't available on TIDAL in NO.");
    EXPECT_EQ(std::string(TidalError::notFound(std::nullopt).what()), "That isn't available on TIDAL in this country.");
    // Signed out: nothing is asked.
    const std::size_t before = service.requests().size();
    // Signing out on purpose differs from being signed out by the service: later requests fail
    // with notSignedIn, not signedOut, and the hook isn't called. The counter was never reset in
    // this test, so its zero also covers the rows above, "refused twice" among them.
    api->signOut();
    EXPECT_EQ(failure(api->get("/tracks/5")), TidalError::notSignedIn());
    EXPECT_EQ(service.requests().size(), before);
    EXPECT_EQ(signedOut, 0);
    EXPECT_EQ(api->country(), std::nullopt);
}

TEST_F(TidalRig, RequestsCarryTheTokensCountrySortedQueryAndListAfterIt) {
    service.route("GET v2/tracks", [](const ServedRequest&) { return ServedReply::json({{"data", nlohmann::json::array()}}); });
    // Answers 201 with a null "data", so the call further down also shows that a created playlist
    // counts as success and that a document without a resource can be read.
    service.route("POST v2/playlists", [](const ServedRequest&) { return ServedReply::json({{"data", nullptr}}, 201); });
    store->setTokens(tidalTokens("a1", 1h, "NO"));
    // The caller's own "countryCode" of US is there to be overruled: the country of the tokens,
    // NO, must win, and must not be sent beside it as a second item.
    run(main, api->get("/tracks", {{"include", "albums,artists"}, {"countryCode", "US"}, {"a+b", "c d+e"}},
                       TidalAPI::List{"filter[id]", {"1", "2"}}));
    const ServedRequest got = service.requests().back();
    using Items = std::vector<std::pair<std::string, std::string>>;
    // The single items are sorted by name and the list follows them in its own order. "filter[id]"
    // would sort before "include", so finding it last shows that the list is added after the
    // sorting.
    EXPECT_EQ(servedQuery(got.path), (Items{{"a+b", "c d+e"}, {"countryCode", "NO"}, {"include", "albums,artists"},
                                           {"filter[id]", "1"}, {"filter[id]", "2"}}));
    // A "+" goes as %2B, never as a bare plus a server could read as a blank.
    EXPECT_EQ(got.path.find('+'), std::string::npos) << got.path;
    EXPECT_EQ(got.authorization, "Bearer a1");
    EXPECT_EQ(got.accept, "application/vnd.api+json");
    // A request without a body names no content type; the POST below, which has one, does.
    EXPECT_EQ(got.contentType, "");
    EXPECT_EQ(api->country(), "NO");

    // An empty list adds nothing; a body goes with its type; a path stays under the base.
    run(main, api->call("POST", "/playlists", {}, TidalAPI::List{"filter[id]", {}}, std::string(R"({"data":{}})")));
    const ServedRequest posted = service.requests().back();
    // The whole path is compared, so an empty "filter[id]=" left behind by the empty list would be
    // seen.
    EXPECT_EQ(posted.path, "v2/playlists?countryCode=NO");
    EXPECT_EQ(posted.contentType, "application/vnd.api+json");
    EXPECT_EQ(posted.body, R"({"data":{}})");
    // request() only builds the request and sends nothing, which is why the tokens are handed in.
    // With no country in them and no items, the URL must have no query at all, not even a bare
    // "?".
    const HttpRequest odd = api->request("GET", "/tracks/a b?c", {}, std::nullopt, std::nullopt, tidalTokens("a1", 1h, std::nullopt));
    // The "?" inside the path is encoded as %3F, so it stays part of the path and can't start a
    // query; the blank becomes %20.
    EXPECT_EQ(odd.url.path(QUrl::FullyEncoded), "/v1/v2/tracks/a%20b%3Fc");
    EXPECT_EQ(odd.url.host(), "127.0.0.1");
    EXPECT_FALSE(odd.url.hasQuery());
    EXPECT_EQ(odd.timeout, 20s);
}

TEST_F(TidalRig, ASignInAsksWhoSignedInAndKeepsNothingWhenAStepFails) {
    // `sentence` is the error the user would read, or none when the sign-in should succeed;
    // `userID` is looked at only in that case.
    struct Row {
        const char* why;
        nlohmann::json reply;
        int tokenStatus;
        int meStatus;
        nlohmann::json me;
        std::optional<std::string> sentence;
        std::optional<std::string> userID;
    };
    const nlohmann::json user = {{"data", {{"id", "777"}, {"type", "users"},
                                           {"attributes", {{"country", "SE"}, {"username", "ann"}, {"email", "a@x"}}}}}};
    // The id in the token reply goes before the one from "/users/me": 12345 wins over 777, which
    // is used when the reply has none. Each sentence names the HTTP status of the step that
    // failed, even a 200 whose body couldn't be used. A user without attributes counts as a
    // failure although its id is there.
    const Row rows[] = {
        {"the user id from the token reply", {{"access_token", "s1"}, {"refresh_token", "sr"}, {"expires_in", 100}, {"user_id", 12345}},
         200, 200, user, std::nullopt, "12345"},
        {"the user id from who signed in", {{"access_token", "s1"}, {"refresh_token", "sr"}, {"expires_in", 100}}, 200, 200,
         user, std::nullopt, "777"},
        {"a refused code", {{"error", "invalid_grant"}}, 400, 200, user, "TIDAL didn't accept the sign-in (HTTP 400 Bad Request). Sign in again.",
         std::nullopt},
        {"a reply without a token", {{"expires_in", 100}}, 200, 200, user, "TIDAL didn't accept the sign-in (HTTP 200 OK). Sign in again.",
         std::nullopt},
        {"who signed in refused", {{"access_token", "s1"}}, 200, 403, user,
         "TIDAL signed in but didn't say who you are (HTTP 403 Forbidden). Sign in again.", std::nullopt},
        {"nobody signed in", {{"access_token", "s1"}}, 200, 200, {{"data", nlohmann::json::array()}},
         "TIDAL signed in but didn't say who you are (HTTP 200 OK). Sign in again.", std::nullopt},
        {"a user without attributes", {{"access_token", "s1"}}, 200, 200, {{"data", {{"id", "1"}, {"type", "users"}}}},
         "TIDAL signed in but didn't say who you are (HTTP 200 OK). Sign in again.", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Emptied for each row, so that whatever is found in the secrets afterwards was written by
        // this row's sign-in.
        secrets->kept.clear();
        auto fresh = std::make_shared<TidalTokenStore>(secrets);
        const QUrl base(QString::fromStdString(service.base()));
        TidalAPI signing({base.resolved(QUrl("v2")), base.resolved(QUrl("oauth2/token")), "client-1"}, fresh, qtTransport,
                         {}, [] { return kTidalNow; });
        // All four fields of the form must arrive as they were given to signIn(). If one is wrong
        // the answer is a 400, and a row that should succeed ends in the catch block below.
        service.route("POST oauth2/token", [row](const ServedRequest& r) {
            if (formField(r.body, "grant_type") != "authorization_code" || formField(r.body, "code") != "c0de" ||
                formField(r.body, "code_verifier") != "v" || formField(r.body, "redirect_uri") != "korvel://tidal")
                return ServedReply::error(400, "invalid_request");
            return ServedReply::json(row.reply, row.tokenStatus);
        });
        // Must be asked with the access token just received and without a query: the country comes
        // from this very reply, so there is none to send yet.
        service.route("GET v2/users/me", [row](const ServedRequest& r) {
            if (r.authorization != "Bearer s1" || r.path.find('?') != std::string::npos) return ServedReply::error(401, "no");
            return ServedReply::json(row.me, row.meStatus);
        });
        try {
            const TidalTokens got = run(main, signing.signIn("c0de", "v", "korvel://tidal"));
            // Reached when the sign-in gave tokens, so a row that expected a sentence fails here.
            // In the same way a row that expected success fails in the catch block, where its
            // empty `sentence` can't equal the error's text.
            EXPECT_FALSE(row.sentence.has_value());
            EXPECT_EQ(got.userID, row.userID);
            EXPECT_EQ(got.country, "SE");
            EXPECT_EQ(got.username, "ann");
            EXPECT_EQ(got.email, "a@x");
            EXPECT_EQ(got.expires, kTidalNow + 100s);
            EXPECT_EQ(TidalTokenStore(secrets).tokens(), got);
        } catch (const TidalError& e) {
            EXPECT_EQ(row.sentence, std::string(e.what()));
            EXPECT_EQ(e.kind(), TidalError::Kind::signIn);
            // Holds too where a token was received but the question of who signed in failed: the
            // tokens may be stored only after both steps are done.
            EXPECT_TRUE(secrets->kept.empty());
        }
    }
}

TEST(TidalTokens, KeptTokensReadBackWholeAndTheEarlierFormStillReads) {
    auto secrets = std::make_shared<MemorySecretStore>();
    TidalTokens t;
    t.access = "a";
    t.refresh = "r";
    t.expires = TidalInstant(TidalClock::duration(787'654'321.123456789));
    t.userID = "42";
    t.country = "NO";
    t.username = "ann";
    t.email = "a@x";
    // Written through one store and read through another, so the tokens have to make the trip
    // through the secrets and can't be answered from memory.
    TidalTokenStore(secrets).setTokens(t);
    EXPECT_EQ(TidalTokenStore(secrets).tokens(), t);
    // The instant is seconds since 2001-01-01 UTC: the Unix time 1765961521.123… less 978307200.
    const auto kept = korvel::json::parse(secrets->kept.at("tokens"));
    // Compared exactly on purpose: the number has to be written with enough digits to give back
    // the same double, or tokens read back would no longer equal those stored.
    EXPECT_EQ(kept.at("expires").get<double>(), 787'654'321.123456789);
    EXPECT_EQ(kept.at("access"), "a");
    // Setting none removes the entry itself and doesn't leave an empty or null text behind.
    TidalTokenStore(secrets).setTokens(std::nullopt);
    EXPECT_EQ(secrets->kept.count("tokens"), 0u);
    EXPECT_EQ(TidalTokenStore(secrets).tokens(), std::nullopt);

    // `tokens` and `account` are the two kept texts as they are found; when `access` is none, the
    // store is expected to read no tokens at all.
    struct Row {
        const char* why;
        const char* tokens;
        std::optional<const char*> account;
        std::optional<std::string> access, refresh, country, username;
    };
    // The earlier form has "access_token" and "refresh_token", with name and country in a second
    // entry. An empty refresh token reads as none, and an unreadable account costs only the name
    // and country, not the sign-in. In the present form "expires" is required: an "access" alone
    // reads as no tokens, as do text that isn't JSON and an access token that is a number.
    const Row rows[] = {
        {"the earlier form", R"({"access_token":"a1","refresh_token":"r1"})", R"({"name":"Ann","country":"NO"})", "a1", "r1",
         "NO", "Ann"},
        {"the earlier form without a refresh token", R"({"access_token":"a1","refresh_token":""})", std::nullopt, "a1",
         std::nullopt, std::nullopt, std::nullopt},
        {"the earlier form beside an unreadable account", R"({"access_token":"a1"})", "{", "a1", std::nullopt, std::nullopt,
         std::nullopt},
        {"no expiry", R"({"access":"a1"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"not JSON", "tokens", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"an access token of the wrong type", R"({"access":1,"expires":3})", std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        secrets->kept.clear();
        secrets->kept["tokens"] = row.tokens;
        if (row.account) secrets->kept["account"] = *row.account;
        TidalTokenStore store(secrets);
        const auto got = store.tokens();
        // Turns "no tokens" into an empty access, so one comparison covers both whether tokens
        // were read and which ones.
        EXPECT_EQ(got ? std::optional(got->access) : std::nullopt, row.access);
        if (!got) continue;
        EXPECT_EQ(got->refresh, row.refresh);
        EXPECT_EQ(got->country, row.country);
        EXPECT_EQ(got->username, row.username);
        // Of unknown age: good until the service refuses them.
        EXPECT_GT(got->expires, kTidalNow + std::chrono::hours(24 * 365 * 50));
        // Written back in the present form.
        store.setTokens(got);
        EXPECT_EQ(TidalTokens::decode(secrets->kept.at("tokens")), *got);
    }
}

TEST(TidalTokens, TokenRepliesReadTheirUserIdAsTextAndNeedAnAccessToken) {
    struct Row {
        const char* body;
        bool fails;
        std::optional<std::string> userId;
        std::optional<std::string> refresh;
        double expiresIn;
    };
    // The user id is read leniently: a number becomes its text, and a value that is neither, such
    // as true, is taken as absent. The other fields are strict: null or missing is fine for the
    // refresh token and the lifetime (none and 0), but a wrong type fails the whole reply, even
    // the text "3600" for a number.
    const Row rows[] = {
        {R"({"access_token":"a","user_id":12345})", false, "12345", std::nullopt, 0},
        {R"({"access_token":"a","user_id":"u-1","refresh_token":"r","expires_in":86400.5})", false, "u-1", "r", 86400.5},
        {R"({"access_token":"a","user_id":true,"refresh_token":null,"expires_in":null})", false, std::nullopt, std::nullopt, 0},
        {R"({"refresh_token":"r"})", true, std::nullopt, std::nullopt, 0},
        {R"({"access_token":7})", true, std::nullopt, std::nullopt, 0},
        {R"({"access_token":"a","refresh_token":3})", true, std::nullopt, std::nullopt, 0},
        {R"({"access_token":"a","expires_in":"3600"})", true, std::nullopt, std::nullopt, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        if (row.fails) {
            // A bad reply throws the JSON error here; signIn() is what turns the same missing
            // token into a sentence for the user, as the sign-in test above shows.
            EXPECT_THROW(TidalTokenReply::decode(row.body), korvel::json::Error);
            continue;
        }
        const TidalTokenReply reply = TidalTokenReply::decode(row.body);
        EXPECT_EQ(reply.accessToken, "a");
        EXPECT_EQ(reply.userId, row.userId);
        EXPECT_EQ(reply.refreshToken, row.refresh);
        EXPECT_EQ(reply.expiresIn, row.expiresIn);
    }
}
