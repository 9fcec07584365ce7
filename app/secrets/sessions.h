#pragma once
// Where the account client keeps its session and a pending e-mail sign-in: each kept
// whole, as JSON, in one keychain item ("com.korvel.account", accounts "session" and
// "sign-in"), or in memory for tests and for the onboarding's own account.
//
// Kept forms: the session is {"token", "user": {"id", "email", "name"?}}; the waiting
// sign-in is {"verifier", "endsAt", "email", "signUp"?} with "endsAt" in seconds (with
// fraction) since 2001-01-01T00:00:00Z and "signUp" the sign-up request under its field
// names. An ended session is marked in the user's defaults ("accountSessionEnded") until
// a new one is saved, so that an item the keyring refused to erase never comes back; a
// save replaces the item in one call, so a failed save keeps the item that was there.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/runtime/task.h"
#include "app/secrets/keychain.h"
#include "app/support/defaults.h"
#include "app/wire/account_wire.h"

namespace korvel::app {

// The saved account session: its token and the signed-in user.
struct Saved {
    std::string token;
    User user;
    bool operator==(const Saved&) const = default;
};

// A pending e-mail sign-in: the code verifier, when it runs out, the address it went to
// and, for a new account, the sign-up request as the form made it (to send it again).
struct WaitingSignIn {
    std::string verifier;
    std::chrono::system_clock::time_point endsAt;
    std::string email;
    std::optional<SignUpRequest> signUp;
    bool operator==(const WaitingSignIn&) const = default;
};

class SessionStore {
public:
    virtual ~SessionStore() = default;
    // Reads what is kept where that may wait on a service; until it has answered, the
    // reads below may answer none. Answers at once for a store that reads at each call.
    virtual Async<void> load();
    // Whether the last read of the session or the waiting sign-in was refused by a
    // keyring that is there (none was found, yet one may be kept).
    virtual bool refused() { return false; }
    virtual std::optional<Saved> session() = 0;
    virtual void setSession(const std::optional<Saved>& saved) = 0;
    virtual std::optional<WaitingSignIn> waiting() = 0;
    virtual void setWaiting(const std::optional<WaitingSignIn>& waiting) = 0;
    // Ends the saved session (a waiting sign-in stays); false when it could not be erased.
    virtual bool end() = 0;
};

// One thread at a time, as the account client uses it from the main thread.
class MemorySessions final : public SessionStore {
public:
    std::optional<Saved> session() override { return session_; }
    void setSession(const std::optional<Saved>& saved) override { session_ = saved; }
    std::optional<WaitingSignIn> waiting() override { return waiting_; }
    void setWaiting(const std::optional<WaitingSignIn>& waiting) override { waiting_ = waiting; }
    bool end() override {
        session_.reset();
        return true;
    }

private:
    std::optional<Saved> session_;
    std::optional<WaitingSignIn> waiting_;
};

// The live store. A value that does not read back as its JSON reads as none; a value
// that cannot be kept is logged and, without a keychain, told to the user.
class KeychainSessions final : public SessionStore {
public:
    // `marks` keeps "accountSessionEnded"; none keeps it for this process only.
    explicit KeychainSessions(KeychainCalls calls, std::function<void(const AppMessage&)> tell = nullptr,
                              std::shared_ptr<Defaults> marks = nullptr);
    std::optional<Saved> session() override;
    void setSession(const std::optional<Saved>& saved) override;
    std::optional<WaitingSignIn> waiting() override;
    void setWaiting(const std::optional<WaitingSignIn>& waiting) override;
    bool end() override;
    bool refused() override { return session_.refused() || waiting_.refused(); }

    static constexpr const char* kService = "com.korvel.account";

private:
    bool erase();

    KeychainCalls calls_;
    KeychainItem session_;
    KeychainItem waiting_;
    std::shared_ptr<Defaults> marks_;
    bool erased_ = false;  // the ended session's item is gone since it was marked
};

}  // namespace korvel::app
