/*
 * Runs the account session from sign-in to deletion as coroutines on one executor, with each
 * request passing through one routine that turns replies into values or thrown errors. Because
 * state can change during a co_await, operations note a turn number or token beforehand and
 * compare it afterwards; a mismatch drops the result. Two counters serve this: one moves with
 * sign-in attempts and sign-outs, the other with changes of the awaited e-mailed sign-in. A link,
 * a typed code and a confirmed poll end in the same adoption step, which stores the session, ends
 * the wait and reloads the account.
 */
#include "app/account/account_client.h"

#include <algorithm>
#include <cmath>

#include <QTextBoundaryFinder>
#include <QUrlQuery>

#include "app/account/account_address.h"
#include "app/account/pkce.h"
#include "app/redaction/failure_note.h"
#include "app/support/log.h"

namespace korvel::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kWaitLength = 600s;
// The service's Retry-After is held within these bounds, here only.
constexpr std::int64_t kShortestPause = 1, kLongestPause = 86'400;

AccountError unreachable() { return AccountError::app(AppMessage::make(AppText::accountServerUnreachable)); }

// A Retry-After that is a whole number of seconds: an optional sign, then digits only.
std::optional<std::int64_t> retryAfter(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    std::size_t at = (*value)[0] == '+' || (*value)[0] == '-' ? 1 : 0;
    // Eighteen digits at most keep the sum below within int64. A lone sign or a longer number
    // yields none and is not clamped.
    if (at == value->size() || value->size() - at > 18) return std::nullopt;
    std::int64_t seconds = 0;
    for (std::size_t i = at; i < value->size(); ++i) {
        char c = (*value)[i];
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    if ((*value)[0] == '-') seconds = -seconds;
    // So "0" and "-5" both become 1, and "100000" becomes 86400.
    return std::clamp(seconds, kShortestPause, kLongestPause);
}

// An exception_ptr can be examined only by rethrowing it. The pointer must not be null, since
// rethrowing a null one is undefined; an error of another type gives false.
template <class E>
bool holds(const std::exception_ptr& error, const std::function<bool(const E&)>& test = [](const E&) { return true; }) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return test(e);
    } catch (...) {
        return false;
    }
}

bool isDropped(const std::exception_ptr& error) { return holds<ReplyGate::Dropped>(error); }

// Wraps a value that is already known as a task, so that the default `machine` fits the
// asynchronous signature.
Task<std::optional<std::string>> given(std::optional<std::string> value) { co_return value; }

}  // namespace

// One deletion in progress, shared by all callers that join it until the reply or the deadline
// settles it.
struct AccountClient::Deletion {
    std::vector<Completion<void>> waiters;
    bool settled = false;
    std::exception_ptr outcome;
    std::uint64_t timer = 0;
    Job job;
};

AccountClient::AccountClient(Executor& main, std::shared_ptr<SessionStore> sessions, QUrl base, Transport transport)
    : main_(main), sessions_(std::move(sessions)), base_(std::move(base)), transport_(std::move(transport)) {
    // The default ignores the token and gives the same cleaned name that signing up and in send.
    // It is computed when asked, so a later replacement of `machineName` counts.
    machine = [this](std::string) { return given(mac(machineName())); };
    gate_.current = [alive = std::weak_ptr<bool>(alive_), this](const ReplyGate::Target& target) {
        if (alive.expired()) return false;
        // A sign-in target is current while its attempt number is the latest; an account target
        // while its token still matches the store.
        if (target.kind == ReplyGate::Target::Kind::signIn) return std::get<std::int64_t>(target.payload) == signIns_;
        if (target.kind == ReplyGate::Target::Kind::account)
            return currentAccount(std::get<std::optional<std::string>>(target.payload));
        return false;
    };
}

AccountClient::~AccountClient() {
    *alive_ = false;
    asking_.cancel();
}

std::optional<std::string> AccountClient::storedToken() const {
    auto saved = sessions_->session();
    return saved ? std::optional<std::string>(saved->token) : std::nullopt;
}

// A stored token counts as a session only once a user has been set, so this is none until
// `showStored` or `adopt` has run, even with a token in the store.
std::optional<std::string> AccountClient::session() const {
    if (!user().peek()) return std::nullopt;
    return storedToken();
}

// An absent token matches an empty store, so a target without a token stays current until a
// session is stored.
bool AccountClient::currentAccount(const std::optional<std::string>& token) const { return storedToken() == token; }

// ---- The one request routine.

Task<HttpExchange> AccountClient::exchange(std::string method, std::string path, std::optional<Json> body,
                                           std::optional<std::string> token, Own own) {
    HttpRequest request;
    request.url = AccountAddress::join(base_, path);
    request.method = method;
    request.timeout = 60s;
    if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body->dump();
    }
    auto sending = transport_(std::move(request));
    HttpExchange got = co_await std::move(sending);
    const HttpResponse& response = got.response;
    // A 401 is handled before the other statuses. It can end the stored session only if the
    // request carried a token; for a sign-in request the same error is thrown and the store is
    // left alone.
    if (response.isHttp && response.status == 401) {
        if (token) endSession(Ending::refused, token);
        throw AccountError::signedOut();
    }
    if (response.isHttp && response.status == 200) co_return got;
    // A caller that knows its own refusals filters the rest here, before Retry-After or the
    // reply's wording is used. An unrecognised status or body becomes the unreachable error, which
    // `unsure` counts as an unknown outcome.
    if (response.isHttp && own && !own(response.status, got.body)) throw unreachable();
    if (response.isHttp && response.status == 429) {
        if (auto seconds = retryAfter(headerValue(response.headers, "Retry-After"))) throw AccountError::limited(*seconds);
        throw AccountError::tooManyRequests();
    }
    std::optional<int> status = response.isHttp ? std::optional<int>(response.status) : std::nullopt;
    if (auto words = OutsideWords::fromReply(got.body, status)) throw AccountError::server(std::move(*words));
    throw unreachable();
}

template <class Reply>
Task<Reply> AccountClient::call(std::string method, std::string path, std::optional<Json> body,
                                std::optional<std::string> token, Own own) {
    auto asking = exchange(std::move(method), std::move(path), std::move(body), std::move(token), std::move(own));
    HttpExchange got = co_await std::move(asking);
    co_return account_wire::decode<Reply>(got.body);
}

// ---- Sessions and reloads.

bool AccountClient::endSession(Ending why, const std::optional<std::string>& token) {
    auto stored = storedToken();
    // Signing out applies whatever is stored. A refusal applies only while its token is still the
    // stored one, so a late 401 for an old token cannot end a newer session. A deletion also
    // applies when a 401 for the same token has already emptied the store.
    bool applies = why == Ending::signedOut ||
                   (why == Ending::refused && token && stored == token) ||
                   (why == Ending::deleted && token && (stored == token || (!stored && endedByRejection_ == token)));
    if (!applies) return false;
    if (!sessions_->end())
        appLog("korvel: the ended session stays in the keyring; it is marked ended and erased again at its next read");
    setUser(std::nullopt);
    details.set(std::nullopt);
    unanswered.set(std::nullopt);
    // Remembering the refused token lets code that resumes later tell a rejected session, reported
    // as signed out, from one ended or replaced by another action, which is dropped.
    endedByRejection_ = why == Ending::refused ? token : std::nullopt;
    // A plain sign-out passes no token, so the callback then gets the one read before the store
    // was ended.
    if (ended) ended(why, token ? token : stored);
    return true;
}

Task<void> AccountClient::refresh() { return update(storedToken()); }

Task<void> AccountClient::update(std::optional<std::string> token) {
    if (!token) throw AccountError::signedOut();
    if (storedToken() != token) throw ReplyGate::Dropped();
    unanswered.set(std::nullopt);
    // Both the connection number and the token are fixed before the request, and both must still
    // hold for the reply to be written.
    const std::int64_t connection = gate_.connection;
    auto current = [&] { return gate_.connection == connection && currentAccount(token); };
    std::exception_ptr failure;
    try {
        auto loading = call<AccountReply>("GET", "account", std::nullopt, token);
        AccountReply reply = co_await std::move(loading);
        // A reply that comes too late is discarded without an error: the task simply returns. A
        // caller that needs to know whether the session still stands must compare the token
        // itself, as `sendDeletion` does.
        if (current()) {
            details.set(reply);
            setUser(reply.user);
            sessions_->setSession(Saved{*token, reply.user});
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // This test comes before `current()`: the 401 has emptied the store by now, so the other order
    // would report a refused session as dropped.
    if (!storedToken() && endedByRejection_ == token) throw AccountError::signedOut();
    if (!current()) throw ReplyGate::Dropped();
    // Details from an earlier reload stay in place, so the failure's text is published only when
    // there are none to show.
    if (!details.peek()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            unanswered.set(AppMessage::failure(e).text);
        }
    }
    std::rethrow_exception(failure);
}

// ---- Sign-up and sign-in.

std::string AccountClient::mac(const std::string& name) {
    QString kept;
    // Works on code points, not UTF-16 units, so a character outside the basic plane is classified
    // and kept whole.
    for (char32_t c : QString::fromStdString(name).toUcs4())
        if (QChar::category(c) != QChar::Other_Control) kept += QString::fromUcs4(&c, 1);
    kept = kept.trimmed();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, kept);
    QString out;
    int scalars = 0, from = 0;
    for (int to = graphemes.toNextBoundary(); to != -1; to = graphemes.toNextBoundary()) {
        QString cluster = kept.mid(from, to - from);
        int count = static_cast<int>(cluster.toUcs4().size());
        // The limit counts code points but cuts between graphemes. With 63 taken, a letter plus a
        // combining accent would make 65, so the loop stops and the name ends at 63.
        if (scalars + count > 64) break;
        scalars += count;
        out += cluster;
        from = to;
    }
    // The cut can fall just after a space inside the name, so the ends are trimmed again.
    while (!out.isEmpty() && (out.back() == ' ' || out.back() == '\t' || out.back().category() == QChar::Separator_Space))
        out.chop(1);
    while (!out.isEmpty() && (out.front() == ' ' || out.front() == '\t' || out.front().category() == QChar::Separator_Space))
        out.remove(0, 1);
    return out.isEmpty() ? "Linux computer" : out.toStdString();
}

std::optional<std::string> AccountClient::token(const QUrl& link) {
    if (link.scheme() != "korvel" || link.host() != "signed-in") return std::nullopt;
    for (const auto& [key, value] : QUrlQuery(link).queryItems(QUrl::FullyDecoded)) {
        if (key != "token") continue;
        if (value.isEmpty()) return std::nullopt;
        return value.toStdString();
    }
    return std::nullopt;
}

// Asking again for the address already waited for, ignoring case, reuses its verifier, so the
// earlier and the later message answer to the same challenge. Another address, or no wait, gets a
// new verifier.
std::string AccountClient::verifierFor(const std::string& email) {
    const auto& w = waiting_;
    if (w && QString::fromStdString(w->email).toLower() == QString::fromStdString(email).toLower()) return w->verifier;
    return pkce::verifier();
}

void AccountClient::openSignInPage() {
    std::string v = pkce::verifier();
    // The turn is recorded but not raised, so merely opening the page supersedes nothing. A later
    // e-mail request, adoption or sign-out raises `signIns_`, and `finishSignIn` then drops the
    // link.
    handoff_ = Handoff{v, signIns_};
    QUrl page = AccountAddress::join(base_, "signin");
    QUrlQuery query;
    query.addQueryItem("challenge", QString::fromStdString(pkce::challenge(v)));
    page.setQuery(query);
    open(page);
}

Task<void> AccountClient::signUp(SignUpRequest given) {
    std::string v = verifierFor(given.email);
    SignUpRequest body = given;
    body.challenge = pkce::challenge(v);
    body.mac = mac(machineName());
    // The end is fixed before the request is sent, so the time the request takes counts towards
    // the wait.
    WaitingSignIn w{v, now() + kWaitLength, given.email, given};
    auto asking = request("account/sign-up", account_wire::encode(body), std::move(w));
    co_await std::move(asking);
}

Task<void> AccountClient::sendSignInLink(std::string email) {
    std::string v = verifierFor(email);
    AppSignInRequest body{email, pkce::challenge(v), mac(machineName())};
    WaitingSignIn w{v, now() + kWaitLength, email, std::nullopt};
    auto asking = request("app/sign-in", account_wire::encode(body), std::move(w));
    co_await std::move(asking);
}

Task<void> AccountClient::request(std::string path, Json body, WaitingSignIn waitingFor) {
    // Each request takes a new turn. If one takes 5 and another takes 6 before the first reply,
    // the first resumes, sees 6 and is dropped whether it succeeded or failed; only the second
    // starts a wait.
    const std::int64_t turn = ++signIns_;
    std::exception_ptr failure;
    try {
        auto sending = call<EmptyReply>("POST", path, std::move(body), std::nullopt);
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (turn != signIns_) throw ReplyGate::Dropped();
    if (failure) std::rethrow_exception(failure);
    wait(std::move(waitingFor));
}

void AccountClient::wait(WaitingSignIn waitingFor) {
    sessions_->setWaiting(waitingFor);
    setWaiting(std::move(waitingFor));
    // The new number retires the former wait's loop and codes. It must be raised before `ask`,
    // which hands the current number to the new loop.
    nextWait();
    setWaitEnd(std::nullopt);
    setAsked(false, 0);
    ask(2);
}

void AccountClient::ask(double seconds) {
    asking_.cancel();
    asking_ = spawn(main_, askLoop(weak_from_this(), waits_, seconds));
}

// The loop holds only a weak pointer while it sleeps, so a pending poll does not keep the client
// alive; it takes a strong one for the length of a single ask.
Task<void> AccountClient::askLoop(std::weak_ptr<AccountClient> weak, std::int64_t turn, double delay) {
    for (;;) {
        double pause = 0;
        {
            auto self = weak.lock();
            if (!self || self->waits_ != turn || !self->waiting_) co_return;
            double left = std::chrono::duration<double>(self->waiting_->endsAt - self->now()).count();
            // The pause is cut to the time left, so the next ask comes as the wait expires and can
            // end it: a delay of 5 with 1.2 seconds left sleeps 1.2. An expired wait gives 0, not
            // a negative pause.
            pause = std::max(0.0, std::min(delay, left));
        }
        auto pausing = sleep(std::chrono::duration_cast<Executor::Duration>(std::chrono::duration<double>(pause)));
        co_await std::move(pausing);
        auto self = weak.lock();
        if (!self) co_return;
        auto asking = self->askOnce(turn);
        std::optional<double> least = co_await std::move(asking);
        if (!least) co_return;
        // Pauses run 2, 3, 4, 5, 5 seconds. A least delay of 30 stretches one pause to 30, and the
        // next falls back to 5.
        double step = delay <= 2 ? 3 : std::min(delay + 1, 5.0);
        delay = std::max(*least, step);
    }
}

// Asks the service once. The result is the least number of seconds before the next ask, where 0
// leaves the pace to the loop; none ends the loop.
Task<std::optional<double>> AccountClient::askOnce(std::int64_t turn) {
    if (waits_ != turn || !waiting_) co_return std::nullopt;
    auto coding = [&] { return std::find(codesOut_.begin(), codesOut_.end(), turn) != codesOut_.end(); };
    // While a typed code for this wait is being exchanged, polling stops and leaves a mark in
    // `askHeld_`. `signIn` reads it and starts polling again if the wait still stands afterwards.
    if (coding()) {
        askHeld_ = turn;
        co_return std::nullopt;
    }
    if (now() >= waiting_->endsAt) {
        forgetWaiting();
        setWaitEnd(WaitEnd::ended);
        co_return std::nullopt;
    }
    // Another ask for this wait is still out, for example from a loop that was replaced. Returning
    // 0 keeps this loop going without sending a second request.
    if (askOut_ == turn) co_return 0.0;
    askOut_ = turn;
    std::optional<SignInStateReply> reply;
    std::exception_ptr failure;
    try {
        auto asking = call<SignInStateReply>("POST", "app/sign-in/state",
                                             account_wire::encode(SignInStateRequest{waiting_->verifier}), std::nullopt);
        reply = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before anything is written: the wait may have been stopped or replaced during the
    // request, and its reply must not touch the new one.
    if (waits_ != turn) co_return std::nullopt;
    if (askOut_ == turn) askOut_.reset();
    if (reply) {
        setAsked(false, 0);
        using State = SignInStateReply::State;
        if (reply->state == State::waiting) co_return 0.0;
        // A code may have been sent during the request. An answer without a session is then set
        // aside, because forgetting the wait would raise `waits_` and make `signIn` drop a code
        // that succeeds.
        if (!reply->session && coding()) {
            askHeld_ = turn;
            co_return std::nullopt;
        }
        if (reply->state == State::refused) {
            forgetWaiting();
            setWaitEnd(WaitEnd::refused);
            co_return std::nullopt;
        }
        // What remains is treated as the end of the wait, including a confirmation that carries no
        // session.
        if (reply->state != State::confirmed || !reply->session) {
            forgetWaiting();
            setWaitEnd(WaitEnd::ended);
            co_return std::nullopt;
        }
        std::optional<User> adopted;
        try {
            auto adopting = adopt(*reply->session);
            adopted = co_await std::move(adopting);
        } catch (...) {
            co_return std::nullopt;
        }
        if (confirmed) {
            auto telling = confirmed(*adopted);
            co_await std::move(telling);
        }
        co_return std::nullopt;
    }
    const bool away = offline(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const AccountError& e) {
        if (e.kind == AccountError::Kind::limited) {
            setAsked(away, 0);
            // The service's own delay becomes the least pause, so with 20 seconds the loop sleeps
            // 20 instead of its usual 3 to 5.
            co_return static_cast<double>(e.seconds);
        }
        if (e.kind == AccountError::Kind::tooManyRequests) {
            setAsked(away, 0);
            co_return 0.0;
        }
    } catch (...) {
    }
    // Only failures that are neither rate limits nor a lost network add to the count; those two
    // set it back to 0, as a reply does.
    setAsked(away, away ? 0 : askFailures().peek() + 1);
    co_return 0.0;
}

bool AccountClient::showStored() {
    auto stored = sessions_->session();
    if (stored) setUser(stored->user);
    return stored.has_value();
}

Task<void> AccountClient::restore() {
    // The keyring is read off this thread; the session and a waiting sign-in are taken up
    // once it has answered.
    auto loading = sessions_->load();
    co_await std::move(loading);
    resumeWaiting();
    if (!showStored()) co_return;
    // A failed reload is only logged, so the stored user stays shown when the service cannot be
    // reached. If the service refused the token, `endSession` has already cleared that user.
    try {
        auto reloading = refresh();
        co_await std::move(reloading);
    } catch (const std::exception& e) {
        logFailure("reloading the account at launch", e);
    }
}

void AccountClient::resumeWaiting() {
    if (waiting_) return;
    auto kept = sessions_->waiting();
    if (!kept) return;
    // A kept wait is resumed only when nobody is signed in and time is left. Otherwise it is
    // erased, so that the next launch does not find it again.
    if (!sessions_->session() && kept->endsAt > now()) {
        setWaiting(kept);
        nextWait();
        // Asks without the usual first pause, since the sign-in may have been confirmed while the
        // application was closed.
        ask(0);
    } else {
        sessions_->setWaiting(std::nullopt);
    }
}

void AccountClient::askNow() {
    // An ask already out for this wait will bring the answer, so its loop is left undisturbed.
    if (!waiting_ || askOut_ == waits_) return;
    ask(0);
}

void AccountClient::stopWaiting() {
    if (!waiting_) return;
    // Raising the attempt number also drops a sign-up or sign-in request still in flight, which
    // would otherwise start a new wait when it returns.
    ++signIns_;
    asking_.cancel();
    forgetWaiting();
    setWaitEnd(std::nullopt);
}

void AccountClient::forgetWaiting() {
    asking_ = Job();
    sessions_->setWaiting(std::nullopt);
    setWaiting(std::nullopt);
    // The number moves even if nothing was waiting, so polls and codes still out see that their
    // wait is over.
    nextWait();
    setAsked(false, 0);
}

void AccountClient::setWaiting(std::optional<WaitingSignIn> next) {
    waiting_ = std::move(next);
    // Observers get the address and the sign-up request, but not the verifier, which stays in
    // `waiting_`.
    setPending(waiting_ ? std::optional<Pending>(Pending{waiting_->email, waiting_->signUp}) : std::nullopt);
}

void AccountClient::nextWait() {
    ++waits_;
    setWaits(waits_);
}

Task<User> AccountClient::adopt(AppSession s) {
    // The previous session is ended first, so its user, details and refusal mark are gone before
    // the new ones are set.
    if (sessions_->session()) endSession(Ending::signedOut, std::nullopt);
    sessions_->setSession(Saved{s.token, s.user});
    // Reads the token back, because a session the store did not keep would fail each later
    // comparison with the stored token.
    if (storedToken() != s.token) {
        appLog("korvel: the new session could not be kept; signed out");
        throw AccountError::signedOut();
    }
    forgetWaiting();
    setWaitEnd(std::nullopt);
    // A mark left by an earlier refusal must not explain a later loss of this session.
    endedByRejection_.reset();
    setUser(s.user);
    // Overtakes the other attempts: a link or an e-mail request begun before this point is dropped
    // when it resumes.
    ++signIns_;
    try {
        auto reloading = refresh();
        co_await std::move(reloading);
    } catch (const std::exception& e) {
        // A failed reload does not undo the sign-in. The checks below decide whether the session
        // survived it.
        logFailure("reloading the account after signing in", e);
    }
    if (!sessions_->session() && endedByRejection_ == s.token) throw AccountError::signedOut();
    if (!currentAccount(s.token)) throw ReplyGate::Dropped();
    co_return s.user;
}

Task<User> AccountClient::finishSignIn(QUrl link) {
    auto tokenIn = token(link);
    if (!tokenIn) throw AccountError::app(AppMessage::make(AppText::signInLinkIncomplete));
    if (!handoff_) throw AccountError::app(AppMessage::make(AppText::signInStartAgain));
    // A copy, because `openSignInPage` can replace `handoff_` while the exchange is awaited.
    const Handoff asked = *handoff_;
    if (asked.turn != signIns_) throw ReplyGate::Dropped();
    std::optional<AppSession> s;
    std::exception_ptr failure;
    try {
        auto exchanging = call<AppSession>("POST", "app/session",
                                           account_wire::encode(AppSessionRequest{*tokenIn, asked.verifier}), std::nullopt);
        s = co_await std::move(exchanging);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a successful exchange uses up the handoff, so after a failure the link can be tried
    // again. Comparing verifiers spares a handoff that a newly opened page has put in its place.
    if (s && handoff_ && handoff_->verifier == asked.verifier) handoff_.reset();
    if (asked.turn != signIns_) throw ReplyGate::Dropped();
    if (failure) std::rethrow_exception(failure);
    auto adopting = adopt(std::move(*s));
    co_return co_await std::move(adopting);
}

Task<User> AccountClient::signIn(std::string email, std::string code, std::int64_t turn) {
    if (waits_ != turn || !waiting_) throw ReplyGate::Dropped();
    // Marks a code as out so that polls hold back. The same turn can be listed twice when two
    // codes are sent for one wait, and each call removes one entry.
    codesOut_.push_back(turn);
    std::optional<std::string> verifier;
    // The waiting verifier goes along only if the code is for the address being waited for,
    // ignoring case; otherwise the request carries none.
    if (QString::fromStdString(waiting_->email).toLower() == QString::fromStdString(email).toLower())
        verifier = waiting_->verifier;
    std::optional<User> signedIn;
    std::exception_ptr failure;
    try {
        auto exchanging = call<AppSession>("POST", "app/session/code",
                                           account_wire::encode(CodeSessionRequest{email, code, verifier}), std::nullopt);
        AppSession s = co_await std::move(exchanging);
        if (waits_ != turn) throw ReplyGate::Dropped();
        try {
            auto adopting = adopt(std::move(s));
            signedIn = co_await std::move(adopting);
        } catch (const AccountError& e) {
            if (e.kind != AccountError::Kind::signedOut) throw;
            throw AccountError::app(AppMessage::make(AppText::signedOutAgain));
        }
    } catch (...) {
        failure = std::current_exception();
        if (waits_ != turn && !isDropped(failure)) failure = std::make_exception_ptr(ReplyGate::Dropped());
    }
    if (auto it = std::find(codesOut_.begin(), codesOut_.end(), turn); it != codesOut_.end()) codesOut_.erase(it);
    // Polling restarts only if a poll was held, the wait still stands and no other code for it is
    // out. With two codes out, the first to finish leaves polling held for the second.
    if (askHeld_ == turn && waits_ == turn && std::find(codesOut_.begin(), codesOut_.end(), turn) == codesOut_.end()) {
        askHeld_.reset();
        ask(0);
    }
    if (failure) std::rethrow_exception(failure);
    co_return *signedIn;
}

// ---- Sign-out and deletion.

Task<std::optional<Account::SignedOut>> AccountClient::signOut() {
    ++signIns_;
    asking_.cancel();
    forgetWaiting();
    setWaitEnd(std::nullopt);
    // The session is copied and ended here before the service is told, so this computer is signed
    // out at once even without a network. The copy's token then authorises the request.
    auto old = sessions_->session();
    endSession(Ending::signedOut, std::nullopt);
    SignedOut outcome = SignedOut::everywhere;
    if (old) {
        std::optional<std::string> id;
        if (machine) {
            auto naming = machine(old->token);
            id = co_await std::move(naming);
        }
        if (!id) {
            appLog("korvel: this computer's id is missing; the service's session lapses on its own");
            outcome = SignedOut::onlyHere;
        } else {
            try {
                auto telling = call<EmptyReply>("POST", "account/sign-out", account_wire::encode(SignOutRequest{*id}),
                                                old->token);
                co_await std::move(telling);
            } catch (const AccountError& e) {
                // A 401 means that the service no longer accepts this token, so no session is left
                // to end there and the outcome stays `everywhere`.
                if (e.kind != AccountError::Kind::signedOut) {
                    logFailure("ending the session on the server", e);
                    outcome = SignedOut::onlyHere;
                }
            } catch (const std::exception& e) {
                logFailure("ending the session on the server", e);
                outcome = SignedOut::onlyHere;
            }
        }
    }
    // Someone signed in again while the service was being told, so the outcome of the old sign-out
    // no longer describes the present state.
    if (sessions_->session()) co_return std::nullopt;
    co_return outcome;
}

Task<void> AccountClient::deleteAccount(std::string confirm) {
    auto joined = joinDeletion(std::move(confirm));
    co_await std::move(joined);
}

Async<void> AccountClient::joinDeletion(std::string confirm) {
    auto self = shared_from_this();
    return Async<void>([self, confirm](Completion<void> done, Executor&) -> Async<void>::Abort {
        // Only the first caller starts a deletion. Later ones join it, and the word they typed is
        // not sent.
        if (!self->deletion_) {
            auto d = std::make_shared<Deletion>();
            self->deletion_ = d;
            self->setDeleting(true);
            std::weak_ptr<AccountClient> weak = self;
            auto settle = [weak, d](std::exception_ptr outcome) {
                // Both the reply and the deadline end up here; the first one decides and the
                // second does nothing.
                if (d->settled) return;
                d->settled = true;
                d->outcome = outcome;
                auto client = weak.lock();
                if (client) {
                    client->main_.cancelTimer(d->timer);
                    // Cleared before the waiters are told, so one that tries again at once starts
                    // a new deletion instead of joining the settled one.
                    if (client->deletion_ == d) {
                        client->deletion_.reset();
                        client->setDeleting(false);
                    }
                }
                for (auto& waiter : d->waiters) outcome ? waiter.fail(outcome) : waiter.resolve();
                d->waiters.clear();
            };
            // The deadline releases the waiters with an unknown outcome but does not cancel the
            // request, so a later confirmation can still end the session through `sendDeletion`.
            d->timer = self->main_.schedule(self->main_.now() + self->deletionDeadline, [settle] {
                settle(std::make_exception_ptr(DeletionUnsure(DeletionUnsure::Kind::unknown)));
            });
            d->job = spawn(self->main_, [](std::shared_ptr<AccountClient> client, std::string word,
                                           std::function<void(std::exception_ptr)> settled) -> Task<void> {
                std::exception_ptr outcome;
                try {
                    auto sending = client->sendDeletion(word, client->sessions_->session());
                    co_await std::move(sending);
                } catch (...) {
                    outcome = std::current_exception();
                }
                settled(outcome);
            }(self, confirm, settle));
        }
        auto d = self->deletion_;
        if (d) d->waiters.push_back(done);
        return nullptr;
    });
}

Task<void> AccountClient::sendDeletion(std::string word, std::optional<Saved> saved) {
    if (!saved) throw AccountError::signedOut();
    if (storedToken() != saved->token) throw ReplyGate::Dropped();
    std::exception_ptr failure;
    try {
        auto deleting = call<DeletedReply>("POST", "account/delete", account_wire::encode(DeleteAccountRequest{word}),
                                           saved->token, &AccountClient::deletionRefusal);
        DeletedReply reply = co_await std::move(deleting);
        if (reply.deleted) {
            if (!endSession(Ending::deleted, saved->token)) throw ReplyGate::Dropped();
            co_return;
        }
        // A 200 that does not confirm the deletion proves nothing either way, so it takes the same
        // path as an unrecognised reply.
        failure = std::make_exception_ptr(unreachable());
    } catch (const ReplyGate::Dropped&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!storedToken() && endedByRejection_ == saved->token) throw AccountError::signedOut();
    if (!currentAccount(saved->token)) throw ReplyGate::Dropped();
    // The service's own refusals and requests that never left this machine are certain failures
    // and are reported as they are. Only a doubtful outcome goes on to the reload.
    if (!unsure(failure)) std::rethrow_exception(failure);
    std::exception_ptr reload;
    try {
        // The reload serves as a probe: if the account still answers, the deletion did not happen;
        // a 401 means signed out; another failure leaves the outcome unknown.
        auto reloading = refresh();
        co_await std::move(reloading);
    } catch (...) {
        reload = std::current_exception();
    }
    if (!reload) {
        // `refresh` also returns normally for a reply it discarded, so the token is compared again
        // before the account is said to stand.
        if (currentAccount(saved->token)) throw DeletionUnsure(DeletionUnsure::Kind::stands);
        throw ReplyGate::Dropped();
    }
    if (!storedToken() && endedByRejection_ == saved->token) throw AccountError::signedOut();
    if (isDropped(reload)) std::rethrow_exception(reload);
    throw DeletionUnsure(DeletionUnsure::Kind::unknown);
}

// Status and text must both match. A 500 with other words gives false, so `exchange` reports it as
// unreachable and the deletion is checked by a reload instead of being taken as refused.
bool AccountClient::deletionRefusal(int status, std::string_view body) {
    auto words = OutsideWords::fromReply(body, status);
    if (!words) return false;
    const std::string& e = words->text;
    switch (status) {
        // The second form is matched by its beginning only, because its ending varies with the
        // parse error.
        case 400: return e == "The typed word is not \"delete\". Nothing was deleted." || e.rfind("invalid Json: ", 0) == 0;
        case 413: return e == "body too large";
        case 429: return e == rawValue(AppText::tooManyRequestsWait);
        case 500: return e == "internal error";
        default: return false;
    }
}

bool AccountClient::neverLeft(int networkError) {
    // Failures before a connection carried the request: refused or unreachable hosts,
    // names that do not resolve, a TLS handshake or certificate that failed, and requests
    // Qt refused to make. A reset, a time-out or a cancel may come after the request left.
    switch (networkError) {
        case 1:    // ConnectionRefusedError
        case 3:    // HostNotFoundError
        case 6:    // SslHandshakeFailedError (certificate problems included)
        case 8:    // NetworkSessionFailedError
        case 9:    // BackgroundRequestNotAllowedError
        case 101:  // ProxyConnectionRefusedError
        case 105:  // ProxyNotFoundError
        case 301:  // ProtocolUnknownError
        case 302:  // ProtocolInvalidOperationError
            return true;
        default:
            return false;
    }
}

bool AccountClient::unsure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& e) {
        return !neverLeft(e.networkError);
    } catch (const AccountError& e) {
        // `exchange` throws this very message for replies it cannot interpret, and such a reply
        // does not show what the service did. Other account errors are definite answers.
        return e.kind == AccountError::Kind::app && e.message && *e.message == AppMessage::make(AppText::accountServerUnreachable);
    } catch (...) {
        // Errors of other types count as unsure, so a failure nobody foresaw is not reported as a
        // certain one.
        return true;
    }
}

// Overlaps with `neverLeft` but answers another question. Codes 2, 4 and 5 count as offline
// although the request may have left, while 6, a TLS failure, never left and yet does not mean the
// network is gone.
bool AccountClient::offline(const std::exception_ptr& error) {
    return holds<TransportError>(error, [](const TransportError& e) {
        switch (e.networkError) {
            case 1:  // ConnectionRefusedError: cannot connect to host
            case 2:  // RemoteHostClosedError: the connection was lost
            case 3:  // HostNotFoundError
            case 4:  // TimeoutError
            case 5:  // OperationCanceledError: the transfer timed out
            case 7:  // TemporaryNetworkFailureError: not connected
            case 8:  // NetworkSessionFailedError
            case 9:  // BackgroundRequestNotAllowedError: data not allowed
                return true;
            default:
                return false;
        }
    });
}

}  // namespace korvel::app
