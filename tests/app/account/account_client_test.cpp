// The account client against a loopback stand-in for the account service over real TLS
// (and plain HTTP where the address allows it): its requests, how it reads refusals,
// sign-up with its e-mailed confirmation, the web sign-in's link, code sign-in, sign-out
// and deletion, each with its failures.
#include <gtest/gtest.h>

#include <atomic>

#include <QUrlQuery>

#include "app/account/account_address.h"
#include "app/account/account_client.h"
#include "app/account/pkce.h"
#include "app/client/network.h"
#include "app/runtime/virtual_executor.h"
#include "tests/app/account/account_service.h"
#include "tests/app/run_task.h"

namespace korvel::app {
namespace {
namespace account_client_test {

using nlohmann::json;
using testing::AccountService;
using testing::ServedReply;
using testing::ServedRequest;
using namespace std::chrono_literals;

// The same user that the default "GET account" route of `Rig` describes, so a reload after a
// sign-in leaves comparisons with kAnn true.
const User kAnn{"u-1", "ann@example.com", "Ann"};

// The reply body that hands over a session. The user must have a name, since the optional is
// dereferenced without a check.
json sessionJson(const std::string& token, const User& user = kAnn) {
    return {{"token", token}, {"expires_at", "2030-01-01T00:00:00Z"},
            {"user", {{"id", user.id}, {"email", user.email}, {"name", *user.name}}}};
}

// One client wired to its own service, an in-memory session store and a virtual clock. The
// client's callbacks capture this object, so a rig has to stay where it was built for as long as
// the client may call them.
struct Rig {
    explicit Rig(bool tls = true) : service(tls) {
        std::string pem = AccountService::authorityPem();
        Transport transport = [pem](HttpRequest request) {
            // The service's certificate comes from a test authority, so each request must carry
            // that root to pass the TLS check. A client given plain `qtTransport` fails there,
            // which the untrusted certificate test relies on.
            request.trustedRootsPem = pem;
            return qtTransport(std::move(request));
        };
        account = std::make_shared<AccountClient>(main, sessions, QUrl(QString::fromStdString(service.base())), transport);
        // The trailing newline is deliberate: the sign-up test expects "ann's desk" on the wire,
        // which shows that the name is cleaned before it is sent.
        account->machineName = [] { return std::string("ann's desk\n"); };
        // The client's wall clock is the real start time plus the time passed on the virtual
        // executor, so advancing `main` moves its timers and its dates together.
        account->now = [this] { return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(main.now().time_since_epoch()); };
        account->ended = [this](Account::Ending why, std::optional<std::string> token) { endings.emplace_back(why, token); };
        // A default answer for the reload that follows a sign-in. A test that routes the same name
        // again replaces it.
        service.route("GET account", [](const ServedRequest&) { return ServedReply::json({{"user", {{"id", "u-1"}, {"email", "ann@example.com"}, {"name", "Ann"}}}}); });
    }
    template <class T>
    auto run(Task<T> task) {
        return testing::run(main, std::move(task));
    }
    // Puts a session in the store and has the client take it from there, as a start with a saved
    // session would. This sends no request, so tests can compare the service's full list of routes
    // afterwards.
    void signedIn(const std::string& token = "tok-1") {
        sessions->setSession(Saved{token, kAnn});
        account->showStored();
    }
    // The error a task ends with.
    template <class T>
    std::exception_ptr failure(Task<T> task) {
        // The task runs to its end on the virtual executor. A null result means it succeeded,
        // which the deletion test checks for; any thrown type is kept, not just std::exception.
        try {
            run(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the client goes before the store, the service and
    // the executor it works with. The constructor also needs the service to exist before it can
    // ask for its address.
    VirtualExecutor main;
    AccountService service;
    std::shared_ptr<MemorySessions> sessions = std::make_shared<MemorySessions>();
    std::shared_ptr<AccountClient> account;
    std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
    // Every ending the client reports, in order, with the token it passed along; tests check both
    // the reason and the count.
    std::vector<std::pair<Account::Ending, std::optional<std::string>>> endings;
};

// The text a user would be shown for an error. The pointer must not be null, because rethrowing a
// null exception_ptr is undefined; a thrown type outside std::exception passes through to the
// caller.
std::string sentence(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return AppMessage::failure(e).text;
    }
}

// Looks for an error of type E or one derived from it, and returns null for another type. The
// result points into `keep`, so it is valid only while the caller holds that and does not reuse
// it.
template <class E>
const E* as(const std::exception_ptr& error, std::unique_ptr<E>& keep) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        // The exception is copied because the caught reference need not outlive this handler. A
        // derived error is cut down to its E part by the copy.
        keep = std::make_unique<E>(e);
        return keep.get();
    } catch (...) {
        return nullptr;
    }
}

TEST(AccountClient, ReadsEachRefusalOfTheService) {
    // `seconds` is compared only for the limited kind, and empty `words` mean that the sentence is
    // not checked for that case.
    struct Case {
        const char* name;
        ServedReply reply;
        AccountError::Kind kind;
        std::int64_t seconds;
        std::string words;
    };
    const std::string unreachable = "We couldn't reach our account server. Try again soon.";
    // A Retry-After that reads as a whole number gives the limited kind, held between 1 and 86400
    // seconds: -5 becomes 1 and 99999999999, too large for 32 bits, becomes 86400. A fraction, a
    // date or no header gives tooManyRequests, which carries no wait.
    const std::vector<Case> cases = {
        {"a wait in seconds", {429, "", {{"Retry-After", "120"}}}, AccountError::Kind::limited, 120, "Too many requests. Try again in a few minutes."},
        {"a signed wait", {429, "", {{"Retry-After", "+7"}}}, AccountError::Kind::limited, 7, ""},
        {"a negative wait is held to a second", {429, "", {{"Retry-After", "-5"}}}, AccountError::Kind::limited, 1, ""},
        {"a wait past a day is held to a day", {429, "", {{"Retry-After", "99999999999"}}}, AccountError::Kind::limited, 86400, ""},
        {"a fraction", {429, "", {{"Retry-After", "1.5"}}}, AccountError::Kind::tooManyRequests, 0, ""},
        {"a date", {429, "", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}}, AccountError::Kind::tooManyRequests, 0, ""},
        {"no header", {429, "", {}}, AccountError::Kind::tooManyRequests, 0, ""},
        {"the service's words", ServedReply::error(500, "internal error"), AccountError::Kind::server, 0, "internal error"},
        {"an empty 204", {204, "", {}}, AccountError::Kind::app, 0, unreachable},
        {"a redirect is not followed", {302, "", {{"Location", "https://127.0.0.2/elsewhere"}}}, AccountError::Kind::app, 0, unreachable},
    };
    Rig rig;
    // Signed in once, outside the loop, so the same session has to survive every refusal in the
    // table for the checks after it to hold.
    rig.signedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler refers to the case of this round, which is enough because the reload
        // finishes before the next round routes the name again.
        rig.service.route("GET account", [&](const ServedRequest&) { return c.reply; });
        auto error = rig.failure(rig.account->refresh());
        std::unique_ptr<AccountError> kept;
        const AccountError* e = as<AccountError>(error, kept);
        // Stops the test here when the type is wrong, as the lines below dereference the pointer.
        ASSERT_TRUE(e) << sentence(error);
        EXPECT_EQ(e->kind, c.kind);
        if (c.kind == AccountError::Kind::limited) {
            EXPECT_EQ(e->seconds, c.seconds);
        }
        if (!c.words.empty()) {
            EXPECT_EQ(sentence(error), c.words);
        }
    }
    // Every reload carried the session as a bearer token; the session still stands.
    for (const auto& r : rig.service.requests()) EXPECT_EQ(r.authorization, "Bearer tok-1");
    EXPECT_EQ(rig.account->session(), "tok-1");
    // The first failure without details is kept for the tab; a 401 ends the session.
    EXPECT_TRUE(rig.account->unanswered.peek());
    rig.service.route("GET account", [](const ServedRequest&) { return ServedReply::error(401, "expired"); });
    EXPECT_EQ(sentence(rig.failure(rig.account->refresh())), "You're signed out. Sign in again.");
    EXPECT_EQ(rig.sessions->session(), std::nullopt);
    EXPECT_EQ(rig.account->user().peek(), std::nullopt);
    // Exactly one ending shows that none of the refusals in the table was taken for one. The
    // callback still receives "tok-1" although the store has already been emptied.
    ASSERT_EQ(rig.endings.size(), 1u);
    EXPECT_EQ(rig.endings[0], (std::pair<Account::Ending, std::optional<std::string>>{Account::Ending::refused, "tok-1"}));
}

TEST(AccountClient, SignUpWaitsForTheEmailAndAdoptsTheConfirmedSession) {
    Rig rig;
    std::vector<User> confirmed;
    // Takes the user by value so that the coroutine keeps its own copy while it runs.
    rig.account->confirmed = [&](User user) -> Task<void> {
        confirmed.push_back(user);
        co_return;
    };
    rig.service.route("POST account/sign-up", [](const ServedRequest&) { return ServedReply{200, "{}", {}}; });
    int polls = 0;
    std::string challenge;
    rig.service.route("POST app/sign-in/state", [&](const ServedRequest& r) {
        ++polls;
        // The verifier proves the challenge sent with the sign-up (RFC 7636, S256).
        EXPECT_EQ(pkce::challenge(r.json()["verifier"]), challenge);
        if (polls < 3) return ServedReply::json({{"state", "waiting"}});
        return ServedReply::json({{"state", "confirmed"}, {"session", sessionJson("tok-new")}});
    });
    rig.run(rig.account->signUp(SignUpRequest{"Ann", std::nullopt, "ann@example.com", true}));
    auto sent = rig.service.requests().at(0);
    json body = sent.json();
    // The challenge is random, so it is taken from the request itself. It must be read before the
    // clock is advanced, since the poll handler compares each verifier with it.
    challenge = body["challenge"];
    EXPECT_EQ(sent.contentType, "application/json");
    // There is no session yet, so the request goes out without a bearer token.
    EXPECT_EQ(sent.authorization, "");
    // Comparing the whole object proves that no other key is sent: the field given as nullopt is
    // left out instead of being sent as null. The challenge is compared with itself here; its
    // value is proved by the poll handler.
    EXPECT_EQ(body, (json{{"first_name", "Ann"}, {"email", "ann@example.com"}, {"news", true},
                          {"challenge", challenge}, {"mac", "ann's desk"}}));
    ASSERT_TRUE(rig.account->waiting());
    // The wait is saved as well as held in the client, together with the details of the sign-up.
    EXPECT_EQ(rig.sessions->waiting(), rig.account->waiting());
    EXPECT_EQ(rig.sessions->waiting()->signUp->firstName, "Ann");

    // The polls come with time; the third confirms.
    for (int i = 0; i < 20 && confirmed.empty(); ++i) {
        // Time moves a second per round, for at most 20 rounds, so a confirmation that never comes
        // fails the assertion below instead of hanging the test.
        rig.main.advance(1s);
        rig.main.runUntil([&] { return rig.service.requests().size() > static_cast<std::size_t>(polls); }, 200ms);
        rig.main.runUntil([&] { return !confirmed.empty(); }, 200ms);
    }
    ASSERT_EQ(confirmed, std::vector<User>{kAnn});
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(rig.account->session(), "tok-new");
    // Adopting the session must clear the wait in both the store and the client. The account is
    // then reloaded, which is why "GET account" comes last.
    EXPECT_EQ(rig.sessions->waiting(), std::nullopt);
    EXPECT_EQ(rig.account->waiting(), std::nullopt);
    EXPECT_EQ(rig.service.routes().back(), "GET account");
}

TEST(AccountClient, AWaitThatIsRefusedEndsAndFailedPollsAreCounted) {
    Rig rig;
    // The body is an array here and an object in other tests; the request succeeds with either.
    rig.service.route("POST app/sign-in", [](const ServedRequest&) { return ServedReply{200, "[]", {}}; });
    std::atomic<int> polls = 0;  // counted on the service's thread
    rig.service.route("POST app/sign-in/state", [&](const ServedRequest&) {
        // The count goes up before the comparison, so polls one to three fail and the fourth is
        // answered with a refusal.
        if (++polls <= 3) return ServedReply{502, "bad gateway", {}};
        return ServedReply::json({{"state", "refused"}});
    });
    rig.run(rig.account->sendSignInLink("ann@example.com"));
    const std::string verifier = rig.account->waiting()->verifier;
    // The same address in another case keeps the verifier; another address does not.
    rig.run(rig.account->sendSignInLink("ANN@example.com"));
    EXPECT_EQ(rig.account->waiting()->verifier, verifier);
    // Three failed polls, each counted once its answer is read (the service may have
    // answered the third before the client has read it). The next poll waits for the
    // clock, which moves only here.
    auto threeFailed = [&] { return polls >= 3 && rig.account->askFailures().peek() == 3; };
    for (int i = 0; i < 300 && !threeFailed(); ++i) {
        // The clock stops once the third poll has arrived. Another step could bring on the fourth,
        // whose refusal ends the wait before the three failures are checked; the remaining rounds
        // only let the client read its answer.
        if (polls < 3) rig.main.advance(1s);
        rig.main.runUntil(threeFailed, 100ms);
    }
    EXPECT_EQ(rig.account->askFailures().peek(), 3);
    // A 502 is still an answer, so these polls count as failures without marking the client
    // offline.
    EXPECT_FALSE(rig.account->askOffline().peek());
    // Now the clock may run on to the fourth poll, whose refusal ends the wait without a session.
    for (int i = 0; i < 30 && rig.account->waiting(); ++i) {
        rig.main.advance(1s);
        rig.main.runUntil([&] { return !rig.account->waiting(); }, 100ms);
    }
    EXPECT_EQ(rig.account->waitEnd().peek(), AccountClient::WaitEnd::refused);
    EXPECT_EQ(rig.sessions->waiting(), std::nullopt);
    EXPECT_EQ(rig.account->session(), std::nullopt);
}

TEST(AccountClient, TheWebSignInTakesOnlyItsOwnLink) {
    Rig rig;
    // Without a pending web sign-in the link is refused and nothing is sent.
    EXPECT_EQ(sentence(rig.failure(rig.account->finishSignIn(QUrl("korvel://signed-in?token=abc")))),
              "Start signing in from korvel again.");
    QUrl page;
    // Captures the address in place of opening a browser, so the test can read the challenge out
    // of the page's query.
    rig.account->open = [&](const QUrl& url) { page = url; };
    rig.account->openSignInPage();
    EXPECT_EQ(page.path(), "/v1/signin");
    const std::string challenge = QUrlQuery(page).queryItemValue("challenge").toStdString();
    // An S256 challenge is a 32-byte hash in base64url without padding, which takes 43 characters.
    EXPECT_EQ(challenge.size(), 43u);
    // A link without a token is refused but does not use up the pending sign-in: the complete link
    // below still succeeds with the same challenge.
    EXPECT_EQ(sentence(rig.failure(rig.account->finishSignIn(QUrl("korvel://signed-in?token=")))),
              "That sign-in link is incomplete. Sign in again.");
    rig.service.route("POST app/session", [&](const ServedRequest& r) {
        EXPECT_EQ(r.json()["token"], "abc");
        EXPECT_EQ(pkce::challenge(r.json()["verifier"]), challenge);
        return ServedReply::json(sessionJson("tok-web"));
    });
    // Other parameters are ignored and the first of two tokens wins, so the handler above sees
    // "abc" and not "def".
    EXPECT_EQ(rig.run(rig.account->finishSignIn(QUrl("korvel://signed-in?x=1&token=abc&token=def"))), kAnn);
    EXPECT_EQ(rig.account->session(), "tok-web");
    EXPECT_FALSE(rig.account->handoffPending());
    // The same link again finds no pending sign-in.
    EXPECT_EQ(sentence(rig.failure(rig.account->finishSignIn(QUrl("korvel://signed-in?token=abc")))),
              "Start signing in from korvel again.");
    // The full list shows that none of the three refused links reached the service; only the good
    // one did, followed by the reload of the account.
    EXPECT_EQ(rig.service.routes(), (std::vector<std::string>{"POST app/session", "GET account"}));
}

TEST(AccountClient, ACodeSignsInOrIsRefused) {
    Rig rig;
    rig.service.route("POST app/sign-in", [](const ServedRequest&) { return ServedReply{200, "{}", {}}; });
    // Any poll during this test hears that the wait goes on, so only the code can end it.
    rig.service.route("POST app/sign-in/state", [](const ServedRequest&) { return ServedReply::json({{"state", "waiting"}}); });
    rig.run(rig.account->sendSignInLink("ann@example.com"));
    // The code must be sent with the verifier of the wait that the e-mail started, which the
    // handler below compares.
    const std::string verifier = rig.account->waiting()->verifier;
    rig.service.route("POST app/session/code", [&](const ServedRequest& r) {
        EXPECT_EQ(r.json()["verifier"], verifier);
        if (r.json()["code"] == "111111") return ServedReply::error(401, "wrong code");
        return ServedReply::json(sessionJson("tok-code"));
    });
    // `waits` numbers the current wait, and passing it ties the typed code to that wait. A wrong
    // code leaves the wait in place, so the right code is accepted below under the same number.
    auto refused = rig.failure(rig.account->signIn("ann@example.com", "111111", rig.account->waits().peek()));
    EXPECT_EQ(sentence(refused), "You're signed out. Sign in again.");
    EXPECT_EQ(rig.account->session(), std::nullopt);
    // A code typed for an earlier wait is dropped unsent.
    std::unique_ptr<ReplyGate::Dropped> dropped;
    EXPECT_TRUE(as<ReplyGate::Dropped>(rig.failure(rig.account->signIn("ann@example.com", "222222", rig.account->waits().peek() - 1)), dropped));
    EXPECT_EQ(rig.run(rig.account->signIn("ann@example.com", "222222", rig.account->waits().peek())), kAnn);
    EXPECT_EQ(rig.account->session(), "tok-code");
    EXPECT_EQ(rig.account->waiting(), std::nullopt);
}

// Gives a fixed id whatever argument it gets, so the sign-out body can be compared exactly.
Task<std::optional<std::string>> machineID(std::string) { co_return std::string("desk-1"); }

TEST(AccountClient, SignOutEndsTheSessionHereWhateverTheServiceSays) {
    struct Case {
        const char* name;
        std::optional<ServedReply> reply;  // none: the service is gone
        AccountClient::SignedOut outcome;
    };
    // A 401 counts as signed out everywhere, since the service no longer knows the session. A 500
    // leaves open whether it still does, so the outcome is only here.
    const std::vector<Case> cases = {
        {"told", ServedReply{200, "{}", {}}, AccountClient::SignedOut::everywhere},
        {"the service had already ended it", ServedReply::error(401, "unknown session"), AccountClient::SignedOut::everywhere},
        {"the service fails", ServedReply::error(500, "internal error"), AccountClient::SignedOut::onlyHere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.signedIn();
        rig.service.route("POST account/sign-out", [&](const ServedRequest& r) {
            EXPECT_EQ(r.authorization, "Bearer tok-1");
            EXPECT_EQ(r.json(), (json{{"machine", "desk-1"}}));
            return *c.reply;
        });
        // With this hook set, the sign-out request names the machine, as the handler above
        // expects. The unreachable client further down leaves it unset and still signs out.
        rig.account->machine = machineID;
        EXPECT_EQ(rig.run(rig.account->signOut()), c.outcome);
        EXPECT_EQ(rig.account->session(), std::nullopt);
        EXPECT_EQ(rig.sessions->session(), std::nullopt);
        EXPECT_EQ(rig.endings.at(0).first, Account::Ending::signedOut);
    }
    // The service unreachable (nothing listens where it was): signed out here only.
    QUrl dead;
    { dead = QUrl(QString::fromStdString(AccountService(false).base())); }
    VirtualExecutor main;
    auto sessions = std::make_shared<MemorySessions>();
    sessions->setSession(Saved{"tok-1", kAnn});
    auto lonely = std::make_shared<AccountClient>(main, sessions, dead, qtTransport);
    lonely->showStored();
    // The failed request must not keep the session: the store is emptied although nobody could be
    // told.
    EXPECT_EQ(testing::run(main, lonely->signOut()), AccountClient::SignedOut::onlyHere);
    EXPECT_EQ(sessions->session(), std::nullopt);
}

TEST(AccountClient, DeletionSaysWhatBecameOfTheAccount) {
    struct Case {
        const char* name;
        ServedReply reply;
        // "deleted" and "stands" select a branch in the loop below; anything else is compared with
        // the sentence shown to the user.
        std::string expected;  // the sentence, or "deleted", "stands"
    };
    // The service's own sentences are passed on for a refusal the client knows and for a limit. An
    // unknown 400, or a success that says false, leaves the result open, so the client asks for
    // the account again.
    const std::vector<Case> cases = {
        {"deleted", ServedReply::json({{"deleted", true}}), "deleted"},
        {"the typed word", ServedReply::error(400, "The typed word is not \"delete\". Nothing was deleted."),
         "The typed word is not \"delete\". Nothing was deleted."},
        {"a limit", {429, R"({"error":"Too many requests. Try again in a few minutes."})", {{"Retry-After", "30"}}},
         "Too many requests. Try again in a few minutes."},
        {"an unknown refusal is settled by a reload", ServedReply::error(400, "something else"), "stands"},
        {"a reply saying no is settled by a reload", ServedReply::json({{"deleted", false}}), "stands"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.signedIn();
        rig.service.route("POST account/delete", [&](const ServedRequest& r) {
            EXPECT_EQ(r.authorization, "Bearer tok-1");
            EXPECT_EQ(r.json(), (json{{"confirm", "delete"}}));
            return c.reply;
        });
        auto error = rig.failure(rig.account->deleteAccount("delete"));
        // The flag must be down again after success and failure alike.
        EXPECT_FALSE(rig.account->deleting().peek());
        if (c.expected == "deleted") {
            EXPECT_FALSE(error);
            EXPECT_EQ(rig.account->session(), std::nullopt);
            EXPECT_EQ(rig.endings.at(0).first, Account::Ending::deleted);
            continue;
        }
        ASSERT_TRUE(error);
        std::unique_ptr<AccountClient::DeletionUnsure> unsure;
        if (c.expected == "stands") {
            ASSERT_TRUE(as<AccountClient::DeletionUnsure>(error, unsure)) << sentence(error);
            // The reload finds the account through the rig's default route, so the error can say
            // that it still stands.
            EXPECT_EQ(unsure->kind, AccountClient::DeletionUnsure::Kind::stands);
            EXPECT_EQ(rig.service.routes().back(), "GET account");
        } else {
            EXPECT_EQ(sentence(error), c.expected);
            // A refusal that is clear by itself costs no reload: the deletion is the only request
            // sent.
            EXPECT_EQ(rig.service.routes(), std::vector<std::string>{"POST account/delete"});
        }
        // Whatever the reason, a deletion that did not happen leaves the user signed in.
        EXPECT_EQ(rig.account->session(), "tok-1");
    }
}

TEST(AccountClient, ADeletionThatNeverReachedTheServiceSaysSo) {
    // A certificate this machine does not trust: the request never left, so nothing was
    // deleted, and no reload is tried.
    Rig rig;
    rig.signedIn();
    // This client uses the transport without the test authority's root, so the TLS handshake
    // fails. It shares the rig's store and takes up the same session from it.
    auto untrusting = std::make_shared<AccountClient>(rig.main, rig.sessions, QUrl(QString::fromStdString(rig.service.base())), qtTransport);
    untrusting->showStored();
    auto error = rig.failure(untrusting->deleteAccount("delete"));
    std::unique_ptr<TransportError> transport;
    ASSERT_TRUE(as<TransportError>(error, transport)) << sentence(error);
    EXPECT_TRUE(AccountClient::neverLeft(transport->networkError)) << transport->networkError;
    // `unsure` separates failures that need a reload from those that settle the matter: a request
    // that never left cannot have deleted anything.
    EXPECT_FALSE(AccountClient::unsure(error));
    EXPECT_TRUE(rig.service.requests().empty());
    EXPECT_EQ(untrusting->session(), "tok-1");

    // A reset after the request was read may have deleted it: the reload settles it, and
    // a reload that fails too leaves it unknown.
    EXPECT_TRUE(AccountClient::unsure(std::make_exception_ptr(TransportError("reset", 2))));
    EXPECT_TRUE(AccountClient::unsure(std::make_exception_ptr(TransportError("timed out", 5))));
    // A refused connection carried no request, so unlike a reset or a timeout it leaves no doubt.
    EXPECT_FALSE(AccountClient::unsure(std::make_exception_ptr(ConnectionRefused("refused"))));
}

TEST(AccountClient, ProofKeysFollowRfc7636) {
    // RFC 7636, appendix B.
    EXPECT_EQ(pkce::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Two verifiers in a row must differ, and each has 43 characters, the shortest length the RFC
    // allows. Without "+", "/" or "=" they are plain base64url text with no padding.
    std::string a = pkce::verifier(), b = pkce::verifier();
    EXPECT_EQ(a.size(), 43u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_of("+/="), std::string::npos);
}

TEST(AccountClient, NamesAndLinksAreCleaned) {
    // The limit is 64 code points, cut between whole visible characters. The thumb with its skin
    // tone is two code points: after 62 letters it just fits, after 63 it would end at 65 and is
    // dropped whole. In the last case the cut leaves a space at the end, which is trimmed to give
    // 63. A name with nothing left gets a default.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Ann\a's desk\n", "Ann's desk"},
        {"   ", "Linux computer"},
        {std::string(70, 'x'), std::string(64, 'x')},
        {std::string(62, 'x') + "\U0001F44D\U0001F3FD", std::string(62, 'x') + "\U0001F44D\U0001F3FD"},
        {std::string(63, 'x') + "\U0001F44D\U0001F3FD", std::string(63, 'x')},
        {std::string(63, 'x') + " y", std::string(63, 'x')},
    };
    for (const auto& [given, sent] : names) EXPECT_EQ(AccountClient::mac(given), sent) << given;
    // Both the scheme and the host have to match before a token is read, and an empty token counts
    // as none.
    const std::vector<std::pair<const char*, std::optional<std::string>>> links = {
        {"korvel://signed-in?token=abc", "abc"},
        {"korvel://signed-in?token=", std::nullopt},
        {"korvel://signed-in", std::nullopt},
        {"korvel://signed-in?x=1&token=abc&token=def", "abc"},
        {"korvel://confirmed?token=abc", std::nullopt},
        {"https://signed-in?token=abc", std::nullopt},
    };
    for (const auto& [link, token] : links) EXPECT_EQ(AccountClient::token(QUrl(link)), token) << link;
}

TEST(AccountClient, TheServiceAddressMustBeHttpsUnlessLoopback) {
    // Plain http is accepted for the loopback hosts alone. Another scheme, text that is no
    // address, or a user and password in the address falls back to the built-in one.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, AccountAddress::kBuiltIn},
        {"https://accounts.example.org/v2/", "https://accounts.example.org/v2/"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        {"http://localhost:8080/", "http://localhost:8080/"},
        {"http://accounts.example.org/", AccountAddress::kBuiltIn},
        {"ftp://127.0.0.1/", AccountAddress::kBuiltIn},
        {"", AccountAddress::kBuiltIn},
        {"not a url", AccountAddress::kBuiltIn},
        {"https://user:pw@accounts.example.org/", AccountAddress::kBuiltIn},
    };
    for (const auto& [value, base] : cases) {
        auto chosen = AccountAddress::choose(value);
        EXPECT_EQ(chosen.base.toString().toStdString(), base) << value.value_or("(none)");
        // A refusal is reported only when a value was given and not used; having no value at all
        // is the ordinary case and reports nothing.
        EXPECT_EQ(chosen.refused.has_value(), value && base == AccountAddress::kBuiltIn) << value.value_or("(none)");
    }
    // The path is appended, with the missing slash put in. Ordinary relative resolution would
    // replace the last segment and lose "v1".
    EXPECT_EQ(AccountAddress::join(QUrl("https://a.example/v1"), "app/sign-in").toString(), "https://a.example/v1/app/sign-in");
}

TEST(AccountClient, PlainHttpOnLoopbackServesTheSameRoutes) {
    // The same client and transport over plain HTTP, where the authority's root has no part to
    // play.
    Rig rig(false);
    rig.signedIn();
    rig.run(rig.account->refresh());
    // A successful reload fills `details`, and the route list shows that it took a single request.
    EXPECT_EQ(rig.account->details.peek()->user, kAnn);
    EXPECT_EQ(rig.service.routes(), std::vector<std::string>{"GET account"});
}

}  // namespace account_client_test
}  // namespace
}  // namespace korvel::app
