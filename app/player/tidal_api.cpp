/*
 * Turns web API calls into HTTP exchanges and keeps the account's tokens usable between them.
 * `get` decodes what `call` returns; `call` asks `current` for tokens, and `current` goes to
 * `refresh` when they are about to expire. `refresh` lets one caller run `refreshNow` while others
 * wait on the record in `refreshing_`. Renewed tokens travel through the store, so a repeated
 * request picks them up by asking `current` again. `signIn` talks to the transport directly,
 * because the new account's tokens reach the store in its last step.
 */
#include "app/player/tidal_api.h"

#include <QStringList>

#include "app/player/retry_after.h"
#include "app/player/tidal_auth.h"
#include "base/json.h"
#include "base/status_text.h"

namespace korvel::app {

namespace {

// Encodes everything but unreserved characters, so "&" or "=" inside a value can't split the
// query: "filter[id]" becomes "filter%5Bid%5D". The result is plain ASCII, which Latin-1 reads
// without loss.
QString queryEncoded(const std::string& text) { return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(text))); }

// `head` has to end with an open "(", which is closed here after the status text.
std::string signInSentence(const char* head, int status) {
    return head + http_status_text(status) + "). Sign in again.";
}

Task<void> waitOnExecutor(std::chrono::milliseconds span) { co_await sleep(span); }

}  // namespace

// The refresh in flight: whoever needs fresh tokens meanwhile waits for its outcome.
struct TidalAPI::Refresh {
    // Once true, either `tokens` or `error` holds the outcome, and a late joiner reads it from
    // here instead of queueing.
    bool done = false;
    std::optional<TidalTokens> tokens;
    std::exception_ptr error;
    std::vector<Completion<TidalTokens>> waiters;

    // The outcome is stored before anyone is answered, so code that looks at this record from then
    // on finds it complete. Exactly one of the two arguments is expected to be set: without
    // tokens, the waiters fail with `failure`.
    void finish(std::optional<TidalTokens> outcome, std::exception_ptr failure) {
        done = true;
        tokens = std::move(outcome);
        error = std::move(failure);
        for (const auto& waiter : waiters) tokens ? (void)waiter.resolve(*tokens) : (void)waiter.fail(error);
        waiters.clear();
    }
};

void TidalAPI::Hook::set(std::function<void()> action) {
    std::lock_guard guard(lock_);
    action_ = std::move(action);
}

// Copies the action under the lock and calls the copy after releasing it, so an action may call
// `set` without deadlocking on `lock_`. With no action set, nothing happens.
void TidalAPI::Hook::run() {
    std::function<void()> action;
    {
        std::lock_guard guard(lock_);
        action = action_;
    }
    if (action) action();
}

TidalAPI::TidalAPI(Endpoints endpoints, std::shared_ptr<TidalTokenStore> store, Transport transport, Sleep sleep, Now now)
    : endpoints_(std::move(endpoints)),
      store_(std::move(store)),
      transport_(std::move(transport)),
      sleep_(sleep ? std::move(sleep) : Sleep(waitOnExecutor)),
      now_(now ? std::move(now) : Now(TidalClock::now)) {}

std::optional<std::string> TidalAPI::country() const {
    auto tokens = store_->tokens();
    return tokens ? tokens->country : std::nullopt;
}

void TidalAPI::signOut() { store_->setTokens(std::nullopt); }

// The store is emptied before the hook runs, so an owner that looks at it from the hook already
// finds no tokens.
void TidalAPI::forget() {
    store_->setTokens(std::nullopt);
    onSignedOut_->run();
    throw TidalError::signedOut();
}

std::chrono::milliseconds TidalAPI::retryAfter(const HttpResponse& response) {
    const auto header = headerValue(response.headers, "Retry-After");
    return waitInPlace(header ? std::optional<std::string_view>(*header) : std::nullopt);
}

// The comparison is strict: at 12:00:00, tokens that expire at 12:01:00 are already stale, while
// those that expire at 12:01:01 are fresh.
bool TidalAPI::fresh(const TidalTokens& tokens) const { return now_() + kFreshFor < tokens.expires; }

HttpRequest TidalAPI::request(const std::string& method, const std::string& path, Query query,
                              const std::optional<List>& list, const std::optional<std::string>& body,
                              const TidalTokens& tokens) const {
    QUrl url = endpoints_.base;
    // Decoded: whatever the path holds is percent-encoded, and stays a path of the base.
    url.setPath(endpoints_.base.path(QUrl::FullyDecoded) + QString::fromStdString(path), QUrl::DecodedMode);
    // `query` is this call's own copy, so the caller's map stays as it was. The account's country
    // replaces a "countryCode" the caller may have put there.
    if (tokens.country) query["countryCode"] = *tokens.country;
    QStringList items;
    // With the country "NO" and include=albums, the text becomes "countryCode=NO&include=albums".
    for (const auto& [name, value] : query) items << queryEncoded(name) + "=" + queryEncoded(value);  // the map is sorted
    if (list)
        for (const std::string& value : list->values) items << queryEncoded(list->name) + "=" + queryEncoded(value);
    QString text = items.join('&');
    // A "+" in a query reads as a blank to many servers.
    text.replace("+", "%2B");
    if (!text.isEmpty()) url.setQuery(text, QUrl::StrictMode);
    HttpRequest out;
    out.url = url;
    out.method = method;
    out.headers.emplace_back("Authorization", "Bearer " + tokens.access);
    out.headers.emplace_back("Accept", "application/vnd.api+json");
    if (body) {
        out.headers.emplace_back("Content-Type", "application/vnd.api+json");
        out.body = *body;
    }
    out.timeout = kRequestTimeout;
    // One byte past the bound tells an answer that is too large from one that just fits.
    out.keepAtMost = kMaxAnswer + 1;
    return out;
}

// Tokens near their expiry are handed on as `stale`, so `refresh` can tell later whether the store
// has moved on since.
Task<TidalTokens> TidalAPI::current() {
    auto tokens = store_->tokens();
    if (!tokens) throw TidalError::notSignedIn();
    if (fresh(*tokens)) co_return *tokens;
    co_return co_await refresh(*tokens);
}

// `stale` is the set the caller found expiring or had refused. Between the check of `refreshing_`
// and its assignment nothing is awaited, so two tasks on the executor can't both start a refresh.
Task<TidalTokens> TidalAPI::refresh(TidalTokens stale) {
    if (auto joined = refreshing_) {
        // The lambda holds its own pointer to the record, which keeps the outcome readable after
        // `refreshing_` has been reset.
        co_return co_await Async<TidalTokens>([joined](Completion<TidalTokens> done, Executor&) {
            if (!joined->done)
                joined->waiters.push_back(done);
            else if (joined->tokens)
                done.resolve(*joined->tokens);
            else
                done.fail(joined->error);
            return Async<TidalTokens>::Abort();
        });
    }
    // Two requests may be refused with the same old token, the second hearing of it after the
    // first has finished renewing. The second then finds a different, fresh access token in the
    // store and takes that, instead of spending the refresh token again.
    if (auto stored = store_->tokens(); stored && stored->access != stale.access && fresh(*stored)) co_return *stored;
    // `forget` throws, so the code below can rely on a refresh token. Nothing is registered in
    // `refreshing_` yet, so there is nothing to undo.
    if (!stale.refresh) forget();
    auto mine = std::make_shared<Refresh>();
    // Registered before the first suspension: whoever calls while the reply is awaited joins this
    // record.
    refreshing_ = mine;
    std::optional<TidalTokens> renewed;
    std::exception_ptr failure;
    try {
        renewed = co_await refreshNow(stale);
    } catch (const Cancelled&) {
        // This task goes away; those waiting with it still get an answer.
        failure = std::make_exception_ptr(TransportError("the token refresh was stopped"));
        mine->finish(std::nullopt, failure);
        if (refreshing_ == mine) refreshing_.reset();
        throw;
    } catch (...) {
        // Held back rather than rethrown at once, since the waiters must be answered and
        // `refreshing_` cleared first; otherwise they would hang and later callers would join a
        // dead refresh.
        failure = std::current_exception();
    }
    mine->finish(renewed, failure);
    if (refreshing_ == mine) refreshing_.reset();
    if (failure) std::rethrow_exception(failure);
    co_return *renewed;
}

// Needs `stale.refresh` to be set, which `refresh` checks beforehand.
Task<TidalTokens> TidalAPI::refreshNow(TidalTokens stale) {
    HttpRequest form = TidalAuth::refreshRequest(endpoints_.token, endpoints_.clientID, *stale.refresh);
    HttpExchange exchange = co_await transport_(std::move(form));
    if (!exchange.response.isHttp) throw TidalError::failed(0);
    const int status = exchange.response.status;
    // These statuses mean the refresh token itself is refused, so the account is signed out.
    // Others, such as 500, leave the stored tokens alone and a later request can try again.
    if (status == 400 || status == 401 || status == 403) forget();
    if (status != 200 || exchange.body.size() > TidalAuth::kMaxTokenReply) throw TidalError::failed(status);
    const TidalTokenReply reply = TidalTokenReply::decode(exchange.body);
    // Starts from the old set because the reply may leave out the refresh token and the user id,
    // and the country, name and e-mail address aren't taken from it at all.
    TidalTokens tokens = stale;
    tokens.access = reply.accessToken;
    if (reply.refreshToken) tokens.refresh = reply.refreshToken;
    tokens.expires = now_() + TidalClock::duration(reply.expiresIn);
    if (reply.userId) tokens.userID = reply.userId;
    store_->setTokens(tokens);
    co_return tokens;
}

// Sends at most three times, since one wait and one refresh are allowed, in either order: 429,
// then 401, then 200 succeeds, while a second 429 ends as `busy`. The arguments are kept, not
// moved, because each pass builds the request anew.
Task<std::string> TidalAPI::call(std::string method, std::string path, Query query, std::optional<List> list,
                                 std::optional<std::string> body) {
    bool refreshed = false;
    bool waited = false;
    for (;;) {
        // Asked again on every pass, so the repeat after a refresh carries the renewed token, and
        // a long wait can't leave an expired one in use.
        const TidalTokens tokens = co_await current();
        HttpExchange exchange = co_await transport_(request(method, path, query, list, body, tokens));
        if (!exchange.response.isHttp) throw TidalError::failed(0);
        const int status = exchange.response.status;
        if (status >= 200 && status <= 299) {
            // An answer past the bound was cut short: never read as if it were whole.
            if (exchange.body.size() > kMaxAnswer) throw TidalError::failed(status);
            co_return std::move(exchange.body);
        }
        if (status == 429) {
            if (waited) throw TidalError::busy();
            co_await sleep_(retryAfter(exchange.response));
            waited = true;
            continue;
        }
        if (status == 404) throw TidalError::notFound(tokens.country);
        if (status == 401) {
            // Refused twice: signed out for now, but the tokens stay for a later request.
            if (refreshed) throw TidalError::signedOut();
            // Forces a renewal even when the expiry still looks fine. The tokens this request was
            // sent with are passed, not the stored ones, so a renewal finished meanwhile is
            // recognised.
            co_await refresh(tokens);
            refreshed = true;
            continue;
        }
        throw TidalError::failed(status);
    }
}

Task<TidalDocument> TidalAPI::get(std::string path, Query query, std::optional<List> list) {
    const std::string body = co_await call("GET", std::move(path), std::move(query), std::move(list));
    co_return TidalDocument::decode(body);
}

// Nothing here is retried: a 429 or 401 from either request ends the sign-in with a sentence for
// the user.
Task<TidalTokens> TidalAPI::signIn(std::string code, std::string verifier, std::string redirect) {
    HttpRequest exchangeForm = TidalAuth::codeRequest(endpoints_.token, endpoints_.clientID, code, verifier, redirect);
    HttpExchange exchange = co_await transport_(std::move(exchangeForm));
    if (!exchange.response.isHttp) throw TidalError::failed(0);
    const int status = exchange.response.status;
    const char* const refused = "TIDAL didn't accept the sign-in (";
    if (status != 200 || exchange.body.size() > TidalAuth::kMaxTokenReply) throw TidalError::signIn(signInSentence(refused, status));
    std::optional<TidalTokenReply> reply;
    try {
        reply = TidalTokenReply::decode(exchange.body);
    } catch (const korvel::json::Error&) {
        throw TidalError::signIn(signInSentence(refused, status));
    }
    TidalTokens tokens;
    tokens.access = reply->accessToken;
    tokens.refresh = reply->refreshToken;
    tokens.expires = now_() + TidalClock::duration(reply->expiresIn);
    tokens.userID = reply->userId;

    // The country isn't known yet, so this request goes out without "countryCode".
    HttpExchange me = co_await transport_(request("GET", "/users/me", Query(), std::nullopt, std::nullopt, tokens));
    if (!me.response.isHttp) throw TidalError::failed(0);
    const char* const unknown = "TIDAL signed in but didn't say who you are (";
    const int meStatus = me.response.status;
    if (meStatus != 200 || me.body.size() > kMaxAnswer) throw TidalError::signIn(signInSentence(unknown, meStatus));
    std::optional<TidalDocument> who;
    try {
        who = TidalDocument::decode(me.body);
    } catch (const korvel::json::Error&) {
        throw TidalError::signIn(signInSentence(unknown, meStatus));
    }
    if (who->data.empty() || !who->data.front().attributes) throw TidalError::signIn(signInSentence(unknown, meStatus));
    const TidalResource& user = who->data.front();
    tokens.country = user.attributes->country;
    tokens.username = user.attributes->username;
    tokens.email = user.attributes->email;
    // The id from the token reply wins; the document's id fills in when the reply had none.
    if (!tokens.userID) tokens.userID = user.id;
    store_->setTokens(tokens);
    co_return tokens;
}

}  // namespace korvel::app
