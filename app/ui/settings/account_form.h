#pragma once
// The account form's model: sign up (first and last name, address, news) or sign in (an
// address) by e-mail, then the six-digit code from the e-mail, a new code, another
// address, or the browser's sign-in page. It keeps what was typed while the settings
// window lives and shows one problem sentence at a time. Main thread only.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/observed.h"
#include "app/store/sources/account_source.h"

namespace korvel::app::settings {

class AccountForm : public std::enable_shared_from_this<AccountForm> {
public:
    enum class Mode { signUp, signIn };
    explicit AccountForm(AccountSource account) : account_(std::move(account)) {}

    Observed<Mode> mode{Mode::signUp};
    std::string firstName, lastName, email;
    bool news = false;
    Observed<std::optional<std::string>> sentTo;  // the address the e-mail went to
    Observed<bool> sending{false};
    Observed<bool> checking{false};
    Observed<std::optional<std::string>> problem;
    std::string code;

    // The rule an address must pass: one at sign, a non-empty name before it, a domain of
    // two or more non-empty labels after it, no white space inside.
    static bool looksLikeEmail(const std::string& text);
    void show(Mode next);
    // Sends the e-mail; the problem line says why it could not.
    void send();
    // Keeps only the first six digits; six digits are checked at once.
    void typeCode(const std::string& typed);
    void useAnotherEmail();
    // Sends the e-mail again to the address it went to; a failure shows as the problem.
    void sendAgain();
    // Picks up a sign-in the account still waits for.
    void resume();
    // The problem to show now: the form's own, else how the account's wait is doing.
    std::optional<std::string> shownProblem();

    static std::string problemFor(const std::exception_ptr& error);
    static std::string codeProblemFor(const std::exception_ptr& error);

private:
    AccountSource account_;
    std::int64_t attempt_ = 0;
    std::int64_t problemAt_ = 0;
    void setProblem(std::optional<std::string> text);
    void start(const std::string& address);
    void sent(std::int64_t attempt, const std::string& address, std::exception_ptr failure);
    void checked(std::exception_ptr failure);
};

}  // namespace korvel::app::settings
