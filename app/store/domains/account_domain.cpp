// The account: its client's hooks, the sign-in request and the account's commands.
#include "app/store/domains/account_domain.h"

#include "app/client/app_message.h"
#include "app/redaction/failure_note.h"

namespace korvel::app {

namespace {

struct SignedOut : Account {
    std::optional<std::string> session() const override { return std::nullopt; }
    std::int64_t signIns() const override { return 0; }
};

// Runs an account request and tells `done` how it ended.
Task<void> settled(Task<void> work, AccountDomain::Done done) {
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (done) done(failure);
}

// A code sign-in, completed like a confirmed one.
Task<void> codeSignIn(std::shared_ptr<Account> account, std::string email, std::string code, std::int64_t turn,
                      std::function<Task<void>(User)> signedIn) {
    auto checking = account->signIn(std::move(email), std::move(code), turn);
    User user = co_await std::move(checking);
    if (signedIn) {
        auto completing = signedIn(std::move(user));
        co_await std::move(completing);
    }
}

Task<void> reloaded(std::shared_ptr<Account> account) {
    // No one signed in on this computer: there is nothing to load, and nothing to say.
    if (!account->session()) co_return;
    try {
        auto reloading = account->refresh();
        co_await std::move(reloading);
    } catch (const std::exception& e) {
        logFailure("loading the Account tab", e);
    }
}

Task<void> signedOutThen(std::shared_ptr<Account> account, std::function<void()> told) {
    auto signingOut = account->signOut();
    auto outcome = co_await std::move(signingOut);
    if (outcome) told();
}

}  // namespace

AccountDomain::AccountDomain(StoreShared& shared, Hooks hooks) : shared_(shared), hooks_(std::move(hooks)) {}

void AccountDomain::install(std::shared_ptr<Account> made) {
    // Whichever way the user signed in: the account flags, analytics, the notice and the
    // cloud sync follow.
    // The account's sign-in may finish after the store has gone (its requests end when
    // their loop does): the store's part is then skipped.
    signedIn = [this, alive = shared_.alive()](User user) -> Task<void> {
        if (!*alive) co_return;
        accountDeleted_.set(false);
        shared_.usage().identify(user.id);
        shared_.usage().capture(events::signInCompleted());
        shared_.show(AppMessage::signedIn(user.email));
        if (hooks_.followCloud) hooks_.followCloud();
        co_return;
    };
    account_.onChange([this](const std::shared_ptr<Account>&) { followConfirms(); });
    account_.set(made ? std::move(made) : std::make_shared<SignedOut>());
}

Task<void> AccountDomain::confirm(std::function<Task<void>(User)> signedIn, std::function<void()> after,
                                  std::shared_ptr<bool> alive, User user) {
    if (!*alive) co_return;
    auto completing = signedIn(std::move(user));
    co_await std::move(completing);
    if (*alive && after) after();
}

void AccountDomain::followConfirms() {
    const auto& client = account_.peek();
    if (!client) return;
    client->confirmed = [this, alive = shared_.alive()](User user) -> Task<void> {
        if (!*alive) return confirm({}, {}, alive, std::move(user));
        return confirm(signedIn, [this] { confirmedFromEmail(); }, alive, std::move(user));
    };
    client->ended = [this, alive = shared_.alive()](Account::Ending why, std::optional<std::string> text) {
        if (*alive) accountEnded(why, text);
    };
}

void AccountDomain::accountEnded(Account::Ending why, const std::optional<std::string>& token) {
    // Nothing shown of the ended session stays, sync ends with it, and later usage events
    // no longer name its user.
    if (hooks_.clearMessages) hooks_.clearMessages();
    if (hooks_.followCloud) hooks_.followCloud();
    if (shared_.usage().reset) shared_.usage().reset();
    // Only a deletion of a known session says the account is gone; one without a token
    // names no account.
    if (why == Account::Ending::deleted && token) accountDeleted_.set(true);
}

void AccountDomain::askForSignIn(SignInFrom from) {
    signInFrom_ = from;
    askingForSignIn_.set(true);
    if (hooks_.openAccountTab) hooks_.openAccountTab();
}

SignInFrom AccountDomain::takeSignInFrom() {
    const SignInFrom from = signInFrom_.value_or(SignInFrom::settings);
    signInFrom_.reset();
    return from;
}

void AccountDomain::signInStarted(SignInFrom from, bool signingUp) {
    // In this order: the started event clears the client's flag.
    shared_.usage().capture(events::signInStarted(from));
    shared_.usage().setSigningUp(signingUp);
}

bool AccountDomain::sessionSignedIn() {
    const auto& made = account_.get();
    return made && made->session().has_value();
}

void AccountDomain::sendSignInLink(std::string email, Done done) {
    shared_.start(settled(account_.peek()->sendSignInLink(std::move(email)), std::move(done)));
}

void AccountDomain::signUp(SignUpRequest request, Done done) {
    shared_.start(settled(account_.peek()->signUp(std::move(request)), std::move(done)));
}

void AccountDomain::signInWithCode(std::string email, std::string code, std::int64_t turn, Done done) {
    shared_.start(
        settled(codeSignIn(account_.peek(), std::move(email), std::move(code), turn, signedIn), std::move(done)));
}

void AccountDomain::reload() { shared_.start(reloaded(account_.peek())); }

void AccountDomain::signOut() {
    shared_.start(signedOutThen(account_.peek(), [this, alive = shared_.alive()] {
        if (!*alive) return;
        // Recorded under the anonymous identity the ended session's reset began.
        shared_.usage().capture(events::signedOut());
        shared_.show(AppMessage::english_("Signed out."));
    }));
}

void AccountDomain::deleteAccount(std::string word, Done done) {
    shared_.start(settled(account_.peek()->deleteAccount(std::move(word)), std::move(done)));
}

}  // namespace korvel::app
