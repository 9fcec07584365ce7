#pragma once
// The client of TIDAL's web API (JSON:API documents) for one signed-in account: this
// computer's own, or a phone's. It finishes a sign-in, keeps the access token fresh
// (refreshed when it expires within a minute, one refresh shared by every request that
// needs it), adds the bearer token and the account's country ("countryCode") to every
// request, waits once when the service answers 429 and refreshes once on 401, and turns
// every failure into a TidalError the user can read. Failures of the transport, of a
// wait and of reading a document are passed on as they are.
//
// Tasks run on their awaiting executor, one step at a time, so the client needs no lock
// of its own; `country()` and the token store may be read from any thread.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "app/client/http.h"
#include "app/player/tidal_document.h"
#include "app/player/tidal_error.h"
#include "app/player/tidal_library.h"
#include "app/player/tidal_token_store.h"
#include "app/runtime/task.h"

namespace korvel::app {

class TidalAPI final : public TidalLibrary {
public:
    struct Endpoints {
        QUrl base;   // the web API, its path "/v2"; request paths are appended to it
        QUrl token;  // the token endpoint
        std::string clientID;
    };
    using Sleep = std::function<Task<void>(std::chrono::milliseconds)>;
    using Now = std::function<TidalInstant()>;
    using Query = std::map<std::string, std::string>;
    // A parameter given once per value, after the sorted query ("filter[id]").
    struct List {
        std::string name;
        std::vector<std::string> values;
    };
    // What its owner is told when the client forgets its tokens.
    class Hook {
    public:
        void set(std::function<void()> action);
        void run();

    private:
        std::mutex lock_;
        std::function<void()> action_;  // guarded by lock_; run outside it
    };

    static constexpr std::chrono::seconds kRequestTimeout{20};
    static constexpr std::chrono::seconds kFreshFor{60};  // tokens expiring sooner are refreshed first
    static constexpr std::size_t kMaxAnswer = 4u << 20;   // bytes; a larger answer is refused

    // `sleep` waits on the running task's executor by default, `now` is the wall clock.
    TidalAPI(Endpoints endpoints, std::shared_ptr<TidalTokenStore> store, Transport transport, Sleep sleep = {},
             Now now = {});

    // GET `path` (beginning with "/") as a document.
    Task<TidalDocument> get(std::string path, Query query = {}, std::optional<List> list = std::nullopt);
    // One request with recovery; the reply's body.
    Task<std::string> call(std::string method, std::string path, Query query = {},
                           std::optional<List> list = std::nullopt, std::optional<std::string> body = std::nullopt);
    // Exchanges an authorisation code, asks "/users/me" who signed in, and keeps the
    // tokens with the account's id, country, name and e-mail address. Nothing is kept
    // when a step fails.
    Task<TidalTokens> signIn(std::string code, std::string verifier, std::string redirect);
    // The signed-in user's playlists (tidal_playlists.cpp). A playlist's id is one
    // path segment: one of anything but letters, digits and "-" is refused (notFound).
    Task<std::string> create(std::string name, std::string description, std::vector<std::string> tracks) override;
    Task<std::vector<TidalPlaylistInfo>> mine() override;
    Task<void> remove(std::string id) override;
    static bool isPlaylistID(const std::string& id);
    // The user's own sign-out: forgets the tokens without telling the hook.
    void signOut();
    // Any thread.
    std::optional<std::string> country() const;
    const std::shared_ptr<TidalTokenStore>& store() const { return store_; }
    const Endpoints& endpoints() const { return endpoints_; }
    Hook& onSignedOut() { return *onSignedOut_; }

    // The request `call` sends, with the tokens given (exposed for what builds on it).
    HttpRequest request(const std::string& method, const std::string& path, Query query, const std::optional<List>& list,
                        const std::optional<std::string>& body, const TidalTokens& tokens) const;

private:
    struct Refresh;
    Task<TidalTokens> current();
    Task<TidalTokens> refresh(TidalTokens stale);
    Task<TidalTokens> refreshNow(TidalTokens stale);
    // Forgets the tokens, tells the hook, and throws `signedOut`.
    [[noreturn]] void forget();
    bool fresh(const TidalTokens& tokens) const;
    // The wait a 429 asks for, read from its "Retry-After" and clamped (retry_after.h).
    static std::chrono::milliseconds retryAfter(const HttpResponse& response);

    Endpoints endpoints_;
    std::shared_ptr<TidalTokenStore> store_;
    Transport transport_;
    Sleep sleep_;
    Now now_;
    std::shared_ptr<Refresh> refreshing_;  // the refresh in flight, shared by whoever needs it
    std::shared_ptr<Hook> onSignedOut_ = std::make_shared<Hook>();
};

}  // namespace korvel::app
