#pragma once
// `AccountSource`: what the account settings read of the store and the commands they send:
// whether a session is signed in, the sign-in request and the sync status. Made by the
// store; once the store is gone every read answers nothing and every command does nothing.
// Reads are observed (see `PresetsSource`). Main thread only.

#include <functional>

#include "app/store/store_services.h"

namespace korvel::app {

struct AccountSource {
    // Reads.
    std::function<bool()> signedIn;
    std::function<bool()> askingForSignIn;
    std::function<SyncStatus()> syncStatus;

    // Commands.
    std::function<void(SignInFrom)> askForSignIn;
};

}  // namespace korvel::app
