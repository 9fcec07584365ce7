#pragma once
// This computer's own Apple Music account, whose library phones browse as "this computer's"
// (the phone page's "On this computer"). Linux has no Apple Music framework to ask, so the
// sign-in is the one the phones make: MusicKit on the Web, on the maker's sign-in page in
// the desktop's browser, seals the user token for a one-time key of this computer's and
// returns to korvel as the link "korvel://apple#id=…&e=…&c=…" (`kReturn`), which the
// running korvel hands to `finish`. A link is taken only while this sign-in waits and only
// for its own login id; a sign-in that no link finishes ends by itself after `kWait`. The
// token, with the storefront Apple named for it, is kept in the Secret Service under
// "tokens" ({"token", "storefront"}), where the catalogue reads it. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QUrl>

#include "app/player/apple/apple_music.h"
#include "app/player/sign_in_wait.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/secret_store.h"
#include "app/store/sources/own_sign_in.h"
#include "app/usage/analytics.h"

namespace korvel::app {

class AppleAccount : public std::enable_shared_from_this<AppleAccount> {
public:
    static constexpr const char* kReturn = "korvel://apple";
    static constexpr const char* kService = "com.korvel.menubar.apple";  // the Secret Service item's
    static constexpr std::chrono::minutes kWait{10};
    static constexpr const char* kCouldNotOpen = "korvel couldn't open Apple Music's sign-in.";
    static constexpr const char* kCouldNotSignIn = "korvel couldn't sign in to Apple Music. Try again.";

    // `own`: the secret store the catalogue reads this computer's token from.
    AppleAccount(std::shared_ptr<AppleMusic> music, std::shared_ptr<SecretStore> own, Executor& main);
    ~AppleAccount();

    // Opens a page in the desktop's browser; false when nothing opened it.
    std::function<bool(const QUrl&)> open = [](const QUrl&) { return true; };
    std::function<void(const AnalyticsEvent&)> capture = [](const AnalyticsEvent&) {};

    // The account while signed in: its storefront, as the name shown.
    std::optional<OwnAccount> account();
    bool signingIn() { return wait_.signingIn(); }
    std::optional<std::string> problem() { return wait_.problem(); }

    // Opens the sign-in page; nothing while a sign-in already waits.
    void signIn();
    // Whether `link` is a link of this kind ("korvel://apple"); one carrying this
    // sign-in's own id finishes it, any other is ignored.
    bool finish(const QUrl& link);
    // Forgets the token.
    void signOut();

    OwnSignIn shown();

private:
    Task<void> opening(std::string secret, LoginFinish finish, std::int64_t turn);

    std::shared_ptr<AppleMusic> music_;
    std::shared_ptr<SecretStore> own_;
    Executor& main_;
    Observed<std::optional<OwnAccount>> account_;
    SignInWait wait_{main_, kWait};  // the login id is its key
};

}  // namespace korvel::app
