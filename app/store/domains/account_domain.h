#pragma once
// `AccountDomain`: the account as the store keeps it: the account client and its hooks, the
// request to sign in made elsewhere and where it came from, whether the last session ended
// with the account deleted, and the account's commands (sign up or in by e-mail, a code,
// sign out, delete), each telling its caller how it ended. It answers the account windows'
// `AccountView`. Main thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/sources/account_source.h"
#include "app/store/store_services.h"
#include "app/store/store_shared.h"

namespace korvel::app {

class AccountDomain final : public AccountView {
public:
    // What the domain asks of the rest of the application.
    struct Hooks {
        // Starts, restarts or ends the cloud sync for whoever is signed in now.
        std::function<void()> followCloud;
        // Shows the Account tab of the settings.
        std::function<void()> openAccountTab;
        // Takes away the notice and the error on screen.
        std::function<void()> clearMessages;
    };
    // How a command ended: none, it worked.
    using Done = AccountView::Done;

    AccountDomain(StoreShared& shared, Hooks hooks);
    AccountDomain(const AccountDomain&) = delete;
    AccountDomain& operator=(const AccountDomain&) = delete;

    // The account client; a signed-out stand-in before `install` gives a real one.
    const Observed<std::shared_ptr<Account>>& account() const { return account_; }
    // Whether a sign-in was asked for that the Account tab has not shown yet.
    const Observed<bool>& askingForSignIn() const { return askingForSignIn_; }
    // Whether the last session ended with the account deleted.
    const Observed<bool>& accountDeleted() const { return accountDeleted_; }
    // Called after a pending e-mailed sign-in was confirmed.
    std::function<void()> confirmedFromEmail = [] {};
    // Completes a sign-in the account confirmed: the flags, analytics, the notice and the
    // cloud sync follow.
    std::function<Task<void>(User)> signedIn;

    // Makes `made` (none: a signed-out stand-in) the account, with its hooks pointed here.
    void install(std::shared_ptr<Account> made);
    // Points the account's confirmation and ending hooks at this domain.
    void followConfirms();
    // A session ended: nothing shown of it stays; `deleted` marks the account as deleted.
    void accountEnded(Account::Ending why, const std::optional<std::string>& text);
    // Asks the user to sign in: the Account tab of the settings shows the form.
    void askForSignIn(SignInFrom from) override;
    // What the sign-in form starts with: the pending origin once, else `settings`.
    SignInFrom takeSignInFrom() override;
    // The e-mail of a sign-up (`signingUp`) or a sign-in from `from` went out: recorded,
    // and the analytics told which, for the account made when the sign-in completes.
    void signInStarted(SignInFrom from, bool signingUp) override;
    // Whether a session is signed in now (observed).
    bool sessionSignedIn() override;

    // What the account client tells of its session and its e-mailed sign-in (observed).
    std::optional<User> user() override { return account_.get()->user().get(); }
    bool askingForSignInNow() override { return askingForSignIn_.get(); }
    bool accountDeletedNow() override { return accountDeleted_.get(); }
    std::optional<Account::Pending> pending() override { return account_.get()->pending().get(); }
    std::optional<Account::WaitEnd> waitEnd() override { return account_.get()->waitEnd().get(); }
    bool askOffline() override { return account_.get()->askOffline().get(); }
    std::int64_t askFailures() override { return account_.get()->askFailures().get(); }
    std::int64_t waits() override { return account_.get()->waits().get(); }
    bool deleting() override { return account_.get()->deleting().get(); }

    // The account's commands.
    void sendSignInLink(std::string email, Done done) override;
    void signUp(SignUpRequest request, Done done) override;
    // A code sign-in, completed like a confirmed one.
    void signInWithCode(std::string email, std::string code, std::int64_t turn, Done done) override;
    void openSignInPage() override { account_.peek()->openSignInPage(); }
    void stopWaiting() override { account_.peek()->stopWaiting(); }
    void signInAsked() override { askingForSignIn_.set(false); }
    // Reloads the account; a failure is only logged.
    void reload() override;
    // Signs out here at once, tells the service, then says "Signed out.".
    void signOut() override;
    void deleteAccount(std::string word, Done done) override;

private:
    static Task<void> confirm(std::function<Task<void>(User)> signedIn, std::function<void()> after,
                              std::shared_ptr<bool> alive, User user);

    StoreShared& shared_;
    Hooks hooks_;
    Observed<std::shared_ptr<Account>> account_;
    Observed<bool> askingForSignIn_{false};
    Observed<bool> accountDeleted_{false};
    // Where the pending request to sign in came from.
    std::optional<SignInFrom> signInFrom_;
};

}  // namespace korvel::app
