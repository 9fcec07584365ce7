// Signing in to TIDAL: a phone's own account, whose tokens go back to the phone's keeping,
// and this computer's, whose tokens stay here.
#include "app/player/web_catalogue.h"

#include <map>
#include <mutex>

#include "app/account/pkce.h"
#include "app/player/tidal_auth.h"
#include "base/json.h"

namespace korvel::app {

namespace {

const char* const kNotWhole = "That sign-in didn't come back whole. Sign in again.";
const char* const kCouldNotSignIn = "korvel couldn't sign in to TIDAL. Try again.";

// A phone's tokens on their way back to the phone: kept in memory only for the exchange.
class Passing final : public SecretStore {
public:
    std::optional<std::string> read(const std::string& key) override {
        std::lock_guard guard(lock_);
        auto found = kept_.find(key);
        return found == kept_.end() ? std::nullopt : std::optional(found->second);
    }
    void write(const std::string& key, const std::string& value) override {
        std::lock_guard guard(lock_);
        kept_[key] = value;
    }
    void remove(const std::string& key) override {
        std::lock_guard guard(lock_);
        kept_.erase(key);
    }

private:
    std::mutex lock_;
    std::map<std::string, std::string> kept_;  // guarded by lock_
};

// Treats an empty code like an absent one, so finishSignIn has a single case to refuse.
std::optional<std::string> codeIn(const LoginFinish& finish) {
    if (!finish.code || finish.code->empty()) return std::nullopt;
    return finish.code;
}

// A sign-in's failure as the sentence its user reads.
[[noreturn]] void rethrowSignIn(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled&) {
        // Cancellation goes on unchanged, so a caller can still tell it from a failed sign-in.
        throw;
    } catch (const TidalError& e) {
        // Only a signIn error's own text reaches the user; other kinds, such as a transport's,
        // become the general sentence.
        if (e.kind() == TidalError::Kind::signIn) throw MusicServiceError(e.what());
        throw MusicServiceError(kCouldNotSignIn);
    } catch (const std::exception&) {
        throw MusicServiceError(kCouldNotSignIn);
    }
}

}  // namespace

// The caller must keep this value between the two steps: signInPage sends out only its challenge,
// and finishSignIn has to present the verifier itself.
std::string WebCatalogue::signInSecret() { return pkce::verifier(); }

// The origin is joined as it stands, so it must come without a trailing slash.
std::string WebCatalogue::callback(const std::string& origin) { return origin + "/remote/tidal/callback"; }

std::string WebCatalogue::signInPage(const std::string& loginID, const std::string& secret, const std::string& origin) {
    return signInPageTo(callback(origin), loginID, secret, kPhoneScopes);
}

std::string WebCatalogue::signInPageTo(const std::string& redirect, const std::string& state, const std::string& secret,
                                       const std::string& scopes) const {
    const QUrl url = TidalAuth::authorizeURL(endpoints_.authorize, endpoints_.clientID, pkce::challenge(secret), state,
                                             redirect, scopes);
    return url.toString(QUrl::FullyEncoded).toStdString();
}

// Parameters are taken by value because the coroutine still needs them after it suspends, when a
// caller's references could be gone.
Task<MusicService::SignedIn> WebCatalogue::finishSignIn(std::string secret, std::string returnedTo, LoginFinish finish) {
    const auto code = codeIn(finish);
    // Refused before any request is made.
    if (!code || returnedTo.empty()) throw MusicServiceError(kNotWhole);
    auto passing = std::make_shared<TidalTokenStore>(std::make_shared<Passing>());
    // A separate TidalAPI over the in-memory store, sharing api_'s endpoints and transport, keeps
    // a phone's tokens out of the store api_ uses for this computer's account.
    TidalAPI exchange(api_->endpoints(), passing, transport_);
    std::exception_ptr failure;
    try {
        const TidalTokens tokens = co_await exchange.signIn(*code, secret, returnedTo);
        SignedIn out;
        out.account = json::Value::object();
        // An empty username counts as none: with username "" and an email present, the email
        // becomes the name; with neither, the name is null.
        const auto name = tokens.username && !tokens.username->empty() ? tokens.username : tokens.email;
        out.account["name"] = name ? json::Value(*name) : json::Value(nullptr);
        out.account["country"] = tokens.country ? json::Value(*tokens.country) : json::Value(nullptr);
        out.account["storefront"] = nullptr;
        out.tokens = tokens.encode();
        co_return out;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowSignIn(failure);
}

// Goes through api_ itself, unlike finishSignIn. The flag is cleared only once the exchange
// succeeds, so a failed attempt leaves it as it was.
Task<TidalTokens> WebCatalogue::signInHere(std::string code, std::string verifier, std::string redirect) {
    std::exception_ptr failure;
    try {
        TidalTokens tokens = co_await api_->signIn(std::move(code), std::move(verifier), std::move(redirect));
        *signedOutByService_ = false;
        co_return tokens;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowSignIn(failure);
}

// Touches only this computer's account; a phone's tokens were never in api_.
void WebCatalogue::forget() {
    api_->signOut();
    *signedOutByService_ = false;
}

}  // namespace korvel::app
