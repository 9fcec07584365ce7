#pragma once
// This computer's own sign-in to a music service as Settings sees it, made of an account
// object with `account`, `signingIn`, `problem`, `signIn` and `signOut`; the view holds
// the account. Main thread only.

#include <memory>

#include "app/store/sources/own_sign_in.h"

namespace korvel::app {

template <class Account>
OwnSignIn shownSignIn(std::shared_ptr<Account> self) {
    OwnSignIn out;
    out.account = [self] { return self->account(); };
    out.signingIn = [self] { return self->signingIn(); };
    out.problem = [self] { return self->problem(); };
    out.signIn = [self] { self->signIn(); };
    out.signOut = [self] { self->signOut(); };
    return out;
}

}  // namespace korvel::app
