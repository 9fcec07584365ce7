#pragma once
// `AccountPart`: the store's state of the account, one of the parts `EQStore` is made of and
// owns. The store's operations keep it; windows read it only through their sources. Main thread
// only.

#include <functional>
#include <memory>
#include <optional>

#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/store_services.h"

namespace korvel::app {

struct AccountPart {
    // The account and its sign-in request.
    Observed<std::shared_ptr<Account>> account;
    Observed<bool> askingForSignIn{false};
    Observed<bool> accountDeleted{false};

    std::optional<SignInFrom> signInFrom;
    std::function<void()> confirmedFromEmail = [] {};
    // Completes a sign-in the account confirmed.
    std::function<Task<void>(User)> signedIn;
};

}  // namespace korvel::app
