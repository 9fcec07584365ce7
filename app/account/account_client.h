#pragma once
// `AccountClient`: the application's client of the account service. It holds who is
// signed in, reaches the stored session through a `SessionStore`, signs up and in without
// a password (an e-mailed link or code, or the service's web page, each tied to a PKCE
// verifier), polls a waiting e-mailed sign-in, reloads the account, signs out and deletes
// the account. Every request goes through `call`, which turns a reply into a value or an
// `AccountError`; a reply for an attempt or session that has been superseded surfaces as
// `ReplyGate::Dropped`, which callers ignore.
//
// Main thread only: every operation runs on `main`; only the exchange itself runs in the
// transport. Nothing is locked.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "app/client/account_error.h"
#include "app/client/http.h"
#include "app/client/reply_gate.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/secrets/sessions.h"
#include "app/store/account.h"
#include "app/store/secret_store.h"

namespace korvel::app {

class AccountClient final : public Account, public std::enable_shared_from_this<AccountClient> {
public:
    using WallClock = std::chrono::system_clock;

    AccountClient(Executor& main, std::shared_ptr<SessionStore> sessions, QUrl base, Transport transport);
    ~AccountClient() override;

    // Account.
    std::optional<std::string> session() const override;
    std::int64_t signIns() const override { return signIns_; }

    // The last account details, and why the last reload found none.
    Observed<std::optional<AccountReply>> details;
    Observed<std::optional<std::string>> unanswered;
    // The e-mailed sign-in being waited for, with its verifier.
    const std::optional<WaitingSignIn>& waiting() const { return waiting_; }
    bool handoffPending() const { return handoff_.has_value(); }

    // Replaceable: opens a web page in the browser; this computer's name; the wall clock;
    // how long a deletion is awaited.
    std::function<void(const QUrl&)> open = [](const QUrl&) {};
    std::function<std::string()> machineName = [] { return std::string(); };
    std::function<WallClock::time_point()> now = [] { return WallClock::now(); };
    Executor::Duration deletionDeadline = std::chrono::seconds(120);
    // This computer's id as the service knows it, for the ended session's token; none
    // leaves the sign-out on this computer only. By default the name it signs in with.
    std::function<Task<std::optional<std::string>>(std::string token)> machine;

    const QUrl& base() const { return base_; }

    // Reloads the account details of the stored session.
    Task<void> refresh() override;
    // Ends the stored session when `why` applies to `token`; true when it ended one.
    bool endSession(Ending why, const std::optional<std::string>& token);

    // Sign-up and sign-in.
    Task<void> signUp(SignUpRequest request) override;
    Task<void> sendSignInLink(std::string email) override;
    Task<User> signIn(std::string email, std::string code, std::int64_t turn) override;
    Task<User> finishSignIn(QUrl link);
    void openSignInPage() override;
    // The launch step: resume a waiting sign-in, show and reload a stored session.
    Task<void> restore();
    // Shows the loaded store's session as signed in, before any reload; false when none is stored.
    bool showStored();
    void resumeWaiting();
    void askNow();
    void stopWaiting() override;

    Task<std::optional<SignedOut>> signOut() override;
    // Waits at most `deletionDeadline` for the deletion's outcome; the request itself runs on.
    Task<void> deleteAccount(std::string confirm) override;

    // Helpers with no state.
    // The name this computer signs in with: without control characters, trimmed, at most
    // 64 characters of whole graphemes; "Linux computer" when nothing is left.
    static std::string mac(const std::string& name);
    static std::optional<std::string> token(const QUrl& link);
    // Whether a failed request may still have reached the service.
    static bool unsure(const std::exception_ptr& error);
    // Whether an error means that the network cannot be reached.
    static bool offline(const std::exception_ptr& error);
    // Whether a failed deletion reply is one of the service's own refusals.
    static bool deletionRefusal(int status, std::string_view body);
    // Qt network errors whose requests never left this machine.
    static bool neverLeft(int networkError);

private:
    using Own = std::function<bool(int status, std::string_view body)>;
    template <class Reply>
    Task<Reply> call(std::string method, std::string path, std::optional<nlohmann::json> body,
                     std::optional<std::string> token, Own own = nullptr);
    Task<HttpExchange> exchange(std::string method, std::string path, std::optional<nlohmann::json> body,
                                std::optional<std::string> token, Own own);
    Task<void> update(std::optional<std::string> token);
    Task<void> request(std::string path, nlohmann::json body, WaitingSignIn waitingFor);
    std::string verifierFor(const std::string& email);
    void wait(WaitingSignIn waitingFor);
    void ask(double seconds);
    Task<void> askLoop(std::weak_ptr<AccountClient> self, std::int64_t turn, double delay);
    Task<std::optional<double>> askOnce(std::int64_t turn);
    void forgetWaiting();
    void setWaiting(std::optional<WaitingSignIn> next);
    void nextWait();
    Async<void> joinDeletion(std::string confirm);
    Task<User> adopt(AppSession session);
    bool currentAccount(const std::optional<std::string>& token) const;
    Task<void> sendDeletion(std::string word, std::optional<Saved> saved);
    void settleDeletion(std::exception_ptr outcome);
    std::optional<std::string> storedToken() const;

    Executor& main_;
    std::shared_ptr<SessionStore> sessions_;
    QUrl base_;
    Transport transport_;
    ReplyGate gate_;
    std::int64_t signIns_ = 0;
    std::optional<std::string> endedByRejection_;
    struct Handoff {
        std::string verifier;
        std::int64_t turn;
    };
    std::optional<Handoff> handoff_;
    std::optional<WaitingSignIn> waiting_;
    std::int64_t waits_ = 0;
    std::optional<std::int64_t> askOut_;
    std::vector<std::int64_t> codesOut_;
    std::optional<std::int64_t> askHeld_;
    Job asking_;
    struct Deletion;
    std::shared_ptr<Deletion> deletion_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvel::app
