#pragma once
// The account client as the store, the account forms and the sign-in records see it; the
// real client lives with the account subsystem.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/usage/analytics.h"
#include "app/wire/account_wire.h"

namespace korvel::app {

// The account client as the store and the account settings see it: who is signed in, the
// e-mailed sign-in being waited for and how the last wait ended, whether a deletion runs,
// the operations on the account, and the two hooks through which it reports a confirmed
// sign-in and an ended session. Without a client (the stand-in) nobody is signed in and
// every request fails as the account server being out of reach.
class Account {
public:
    enum class Ending { signedOut, refused, deleted };
    // How a waiting e-mailed sign-in ended without a session.
    enum class WaitEnd { refused, ended };
    // The outcome of a sign-out: the service was told (or had nothing to be told), or the
    // session ended only on this computer.
    enum class SignedOut { everywhere, onlyHere };
    // A deletion whose answer was lost: the account was reloaded afterwards and stands,
    // or nothing could tell.
    struct DeletionUnsure : std::exception {
        enum class Kind { stands, unknown } kind;
        explicit DeletionUnsure(Kind k) : kind(k) {}
        const char* what() const noexcept override;
    };
    // The e-mailed sign-in being waited for: its address and, for a new account, the
    // sign-up request as the form made it.
    struct Pending {
        std::string email;
        std::optional<SignUpRequest> signUp;
        bool operator==(const Pending&) const = default;
    };

    virtual ~Account() = default;
    virtual std::optional<std::string> session() const = 0;
    virtual std::int64_t signIns() const = 0;
    std::function<Task<void>(User)> confirmed;
    std::function<void(Ending, std::optional<std::string>)> ended;

    // What the client tells, read and watched by the store and the account windows; only
    // the client itself changes them.
    // Who is signed in.
    const Observed<std::optional<User>>& user() const { return user_; }
    // The e-mailed sign-in being waited for, and how the last wait ended without a session.
    const Observed<std::optional<Pending>>& pending() const { return pending_; }
    const Observed<std::optional<WaitEnd>>& waitEnd() const { return waitEnd_; }
    // Whether the last look at a waiting sign-in found the service out of reach, and how
    // many looks in a row failed otherwise.
    const Observed<bool>& askOffline() const { return askOffline_; }
    const Observed<std::int64_t>& askFailures() const { return askFailures_; }
    // Moves whenever a wait starts, ends or is resumed.
    const Observed<std::int64_t>& waits() const { return waits_; }
    // Whether a deletion of the account runs.
    const Observed<bool>& deleting() const { return deleting_; }

    virtual Task<void> refresh();
    virtual Task<void> signUp(SignUpRequest request);
    virtual Task<void> sendSignInLink(std::string email);
    // A code typed for the wait numbered `turn`.
    virtual Task<User> signIn(std::string email, std::string code, std::int64_t turn);
    virtual void openSignInPage() {}
    virtual void stopWaiting() {}
    // Ends the session here at once, then tells the service; none when a session is
    // stored again by then.
    virtual Task<std::optional<SignedOut>> signOut();
    // Deletes the account after the typed word, or follows the deletion already running.
    virtual Task<void> deleteAccount(std::string confirm);

protected:
    void setUser(std::optional<User> user) { user_.set(std::move(user)); }
    void setPending(std::optional<Pending> pending) { pending_.set(std::move(pending)); }
    void setWaitEnd(std::optional<WaitEnd> end) { waitEnd_.set(end); }
    // How the last look at a waiting sign-in went.
    void setAsked(bool offline, std::int64_t failures) {
        askOffline_.set(offline);
        askFailures_.set(failures);
    }
    void setWaits(std::int64_t waits) { waits_.set(waits); }
    void setDeleting(bool deleting) { deleting_.set(deleting); }

private:
    Observed<std::optional<User>> user_;
    Observed<std::optional<Pending>> pending_;
    Observed<std::optional<WaitEnd>> waitEnd_;
    Observed<bool> askOffline_{false};
    Observed<std::int64_t> askFailures_{0};
    Observed<std::int64_t> waits_{0};
    Observed<bool> deleting_{false};
};

// Where a sign-in request came from, as its usage event names it.
using SignInFrom = AnalyticsSignInFrom;

}  // namespace korvel::app
