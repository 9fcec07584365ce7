#pragma once
// `AccountView`: what the account forms and the Account tab read of the store and the
// commands they send: whether a session is signed in and who, the sign-in request, the
// e-mailed sign-in being waited for, whether a deletion runs; signing up and in, out, and
// deleting the account. A command's `Done` hears its failure (none: it worked).
// `AccountDomain` answers it; a window keeps it in a `HeldView`. Reads are observed (see
// `PresetsSource`). Main thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/store/account.h"
#include "app/store/sources/held_view.h"

namespace korvel::app {

class AccountView {
public:
    using Done = std::function<void(std::exception_ptr)>;

    // Reads: the session and its user, the sign-in asked for elsewhere, whether the last
    // session ended with the account deleted, the e-mailed sign-in waited for (how it ended,
    // whether the wait is offline, its failed asks, the waits begun) and a running deletion.
    virtual bool sessionSignedIn() = 0;
    virtual std::optional<User> user() = 0;
    virtual bool askingForSignInNow() = 0;
    virtual bool accountDeletedNow() = 0;
    virtual std::optional<Account::Pending> pending() = 0;
    virtual std::optional<Account::WaitEnd> waitEnd() = 0;
    virtual bool askOffline() = 0;
    virtual std::int64_t askFailures() = 0;
    virtual std::int64_t waits() = 0;
    virtual bool deleting() = 0;

    // Commands.
    virtual void askForSignIn(SignInFrom from) = 0;
    // Where the sign-in the form starts comes from: a request made elsewhere, taken once,
    // else the settings.
    virtual SignInFrom takeSignInFrom() = 0;
    // The e-mail of a sign-up (`signingUp`) or a sign-in from `from` went out.
    virtual void signInStarted(SignInFrom from, bool signingUp) = 0;
    virtual void sendSignInLink(std::string email, Done done) = 0;
    virtual void signUp(SignUpRequest request, Done done) = 0;
    virtual void signInWithCode(std::string email, std::string code, std::int64_t turn, Done done) = 0;
    virtual void openSignInPage() = 0;
    virtual void stopWaiting() = 0;
    // The form has taken up a request to sign in made elsewhere (`askingForSignInNow`).
    virtual void signInAsked() = 0;
    // Reloads the account; a failure is only logged.
    virtual void reload() = 0;
    // Signs out here at once, tells the service, then says "Signed out.".
    virtual void signOut() = 0;
    // The sign-out the Account tab's sheet confirmed: signs out at once.
    virtual void askSignOut() { signOut(); }
    virtual void deleteAccount(std::string word, Done done) = 0;

protected:
    ~AccountView() = default;
};

}  // namespace korvel::app
