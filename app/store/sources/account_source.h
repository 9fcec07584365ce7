#pragma once
// `AccountSource`: what the account settings read of the store and the commands they send:
// whether a session is signed in and who, the sign-in request, the e-mailed sign-in being
// waited for, whether a deletion runs, the sync status; signing up and in, out, and
// deleting the account. A command's `Done` hears its failure (none: it worked). Made by the
// store; once the store is gone every read answers nothing and every command does nothing.
// Reads are observed (see `PresetsSource`). Main thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/store/store_services.h"

namespace korvel::app {

struct AccountSource {
    // Reads.
    std::function<bool()> signedIn;
    std::function<bool()> askingForSignIn;
    std::function<SyncStatus()> syncStatus;
    std::function<std::optional<User>()> user;
    std::function<bool()> accountDeleted;
    std::function<std::optional<Account::Pending>()> pending;
    std::function<std::optional<Account::WaitEnd>()> waitEnd;
    std::function<bool()> askOffline;
    std::function<std::int64_t()> askFailures;
    std::function<std::int64_t()> waits;
    std::function<bool()> deleting;
    // The folder sync goes through; none while sync is off.
    std::function<std::optional<std::string>()> syncFolder;

    // Commands.
    using Done = std::function<void(std::exception_ptr)>;
    std::function<void(SignInFrom)> askForSignIn;
    // Where the sign-in the form starts comes from: a request made elsewhere, taken once,
    // else the settings.
    std::function<SignInFrom()> takeSignInFrom;
    // The e-mail of a sign-up (`signingUp`) or a sign-in from `from` went out.
    std::function<void(SignInFrom from, bool signingUp)> signInStarted;
    std::function<void(std::string email, Done)> sendSignInLink;
    std::function<void(SignUpRequest, Done)> signUp;
    std::function<void(std::string email, std::string code, std::int64_t turn, Done)> signInWithCode;
    std::function<void()> openSignInPage;
    // Opens a page of korvel's web site ("/terms", "/privacy") in the browser; set by
    // the application.
    std::function<void(std::string path)> openSite;
    std::function<void()> stopWaiting;
    // The form has taken up a request to sign in made elsewhere (`askingForSignIn`).
    std::function<void()> signInAsked;
    // Reloads the account; a failure is only logged.
    std::function<void()> reload;
    // Signs out here at once, tells the service, then says "Signed out.".
    std::function<void()> signOut;
    std::function<void(std::string word, Done)> deleteAccount;
    // Asks for a folder through the desktop's file chooser and syncs through the one
    // chosen; turns sync off.
    std::function<void()> chooseSyncFolder;
    std::function<void()> syncOff;
};

}  // namespace korvel::app
