#pragma once
// This computer's own TIDAL account, with which the phones' TIDAL songs play here: its
// sign-in, what it tells the daemon (whether TIDAL plays here, the account and its
// country, what the desktop player that plays TIDAL's songs does). Its
// sign-in page (OAuth 2.0 with PKCE) opens in the browser and returns to korvel as the
// link "korvel://tidal?code=…&state=…" (`kRedirect`), which the running korvel hands to
// `finish`: a link is taken only while this sign-in waits for it and only with this
// sign-in's own state, so a link from elsewhere neither ends nor answers it. A sign-in
// that no link finishes ends by itself after `kWait`, without a problem, as a sign-in the
// user gave up. The tokens, with the account's name and country, live in the service's
// secret store under "tokens", where its catalogue reads them. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QUrl>

#include "app/player/sign_in_wait.h"
#include "app/player/tidal_auth.h"
#include "app/player/web_catalogue.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/secret_store.h"
#include "app/store/sources/own_sign_in.h"
#include "app/usage/analytics.h"
#include "app/wire/now_playing.h"
#include "app/wire/player_reports.h"

namespace korvel::app {

class TidalAccount : public std::enable_shared_from_this<TidalAccount> {
public:
    static constexpr const char* kRedirect = TidalAuth::kRedirect;
    static constexpr std::chrono::minutes kWait{10};
    static constexpr const char* kCouldNotSignIn = "korvel couldn't sign in to TIDAL. Try again.";
    // Nothing opened the sign-in page.
    static constexpr const char* kCouldNotOpen = "korvel couldn't open TIDAL's sign-in.";
    static constexpr const char* kSignedOutByService = "TIDAL signed out on this computer. Sign in again in korvel's settings.";

    TidalAccount(std::shared_ptr<WebCatalogue> catalogue, std::shared_ptr<SecretStore> secrets, Executor& main);
    ~TidalAccount();

    // Opens a page in the browser; false when nothing opened it.
    std::function<bool(const QUrl&)> open = [](const QUrl&) { return true; };
    // Records a usage event: a finished sign-in records "remote_streaming_signed_in".
    std::function<void(const AnalyticsEvent&)> capture = [](const AnalyticsEvent&) {};

    // The account while signed in; none once TIDAL itself dropped the tokens.
    std::optional<OwnAccount> account();
    // The signed-in user's tokens as last kept; none while signed out. Never shown.
    std::optional<TidalTokens> tokens() const { return catalogue_->tokens(); }
    // Whether TIDAL refused to renew the tokens: a sign-out the user didn't ask for.
    bool signedOutByTidal();
    bool signingIn() { return wait_.signingIn(); }
    // Why the last sign-in did not finish, or that TIDAL signed this computer out.
    std::optional<std::string> problem();

    // Opens the sign-in page; nothing while a sign-in already waits.
    void signIn();
    // Whether `link` is a sign-in link of this kind ("korvel://tidal"); one of this sign-in's
    // own finishes it (an error in it becomes the problem; a refusal by the user ends it
    // quietly), any other is ignored.
    bool finish(const QUrl& link);
    // Deletes what is left of korvel's playlists in the account first, then forgets the
    // tokens; a sign-in started meanwhile is left signed in.
    void signOut();

    // As Settings sees it.
    OwnSignIn shown();

    // What the daemon is told, asked anew on each read: whether TIDAL plays here (and why
    // not), the account (its user name, else its e-mail) and its country.
    TidalStatus status() const { return statusOf(catalogue_.get()); }
    static TidalStatus statusOf(const MusicService* tidal);
    // What plays TIDAL's songs here: not running while no desktop player (`player`, by
    // the name what plays calls it) has opened one; playing while what plays is that
    // player playing; else paused.
    static PlayerState state(const std::optional<std::string>& player, const std::optional<NowPlaying>& now);

private:
    Task<void> exchange(std::string code, std::string verifier, std::int64_t turn);
    Task<void> sweepThenForget(std::int64_t turn);
    void forget();

    std::shared_ptr<WebCatalogue> catalogue_;
    std::shared_ptr<SecretStore> secrets_;
    Executor& main_;
    Observed<std::optional<OwnAccount>> account_;
    SignInWait wait_{main_, kWait};  // OAuth's state is its key, the PKCE verifier its secret
    ScopedJob signingOut_;
};

}  // namespace korvel::app
