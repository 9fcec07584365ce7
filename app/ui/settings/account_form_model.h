#pragma once
// The account form's model: sign up (first and last name, address, news) or sign in (an
// address) by e-mail, then the six-digit code from the e-mail, a new code, another
// address, or the browser's sign-in page. It keeps what was typed while the settings
// window lives and shows one problem sentence at a time. When the service asks it to wait
// before a new e-mail or another try of the code, it keeps the moment the wait ends, on
// the clock its owner gives it. Main thread only.

#include <cstdint>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/store/sources/account_source.h"

namespace korvel::app::settings {

class AccountFormModel : public std::enable_shared_from_this<AccountFormModel> {
public:
    enum class Mode { signUp, signIn };
    // The form's problems, each with its line (`line`).
    enum class Problem {
        incomplete,      // sending refused the input
        offline,         // a request or a code failed for lack of network
        tooMany,         // the service limited e-mail requests
        failed,          // any other failed e-mail request
        wrongCode,       // the service refused the code
        codeEnded,       // the service ended the code (410)
        tooManyTries,    // the service limited code tries
        codeFailed,      // any other failed code check
        refused,         // the account's waiting sign-in ended as refused
        signInEnded,     // the account's waiting sign-in ended without a session
        waitingOffline,  // the account's polls of the waiting sign-in fail for lack of network
        waitingServer,   // three polls of the waiting sign-in failed
        signedOut        // the code sign-in ended in the signed-out message
    };
    static constexpr Problem allProblems[] = {
        Problem::incomplete, Problem::offline,       Problem::tooMany,        Problem::failed,         Problem::wrongCode,
        Problem::codeEnded,  Problem::tooManyTries,  Problem::codeFailed,     Problem::refused,        Problem::signInEnded,
        Problem::waitingOffline, Problem::waitingServer, Problem::signedOut};
    // The user's text of a problem, in the user's language.
    static std::string line(Problem problem);
    using TimePoint = Executor::TimePoint;
    // The longest wait the service may ask for; a longer one is cut to it.
    static constexpr std::chrono::hours longestPause{24};
    // `from`: where the sign-ins this form starts come from; none: what the account asks.
    explicit AccountFormModel(HeldView<AccountView> account, std::function<SignInFrom()> from = {})
        : account_(std::move(account)), from_(std::move(from)) {}

    // The clock every wait is measured on; the owner gives its executor's.
    std::function<TimePoint()> now = [] { return Executor::Clock::now(); };
    // Whether the form is on screen and may act; told once the first e-mail of this form
    // went out; the code sign-in (by default the account's, answering `done` with its
    // failure or none); told after a code sign-in succeeded.
    std::function<bool()> active = [] { return true; };
    std::function<void(Mode)> sent = [](Mode) {};
    std::function<void(std::string email, std::string code, std::int64_t turn,
                       std::function<void(std::exception_ptr)> done)>
        finish;
    std::function<void()> signedIn = [] {};

    Observed<Mode> mode{Mode::signUp};
    std::string firstName, lastName, email;
    bool news = false;
    Observed<std::optional<std::string>> sentTo;  // the address the e-mail went to
    Observed<bool> sending{false};
    Observed<bool> checking{false};
    Observed<std::optional<Problem>> problem;
    std::string code;
    // No new e-mail before this moment, no new try of the code before that one: set from
    // the service's asked wait, cleared once an e-mail goes out.
    Observed<std::optional<TimePoint>> resendAt;
    Observed<std::optional<TimePoint>> codeRetryAt;
    // Raised by whoever wants the keyboard in the form (the settings window when a sign-in
    // is asked for elsewhere); on every raise the form's view puts it in its default field,
    // the check-e-mail view in the code. The form itself never changes it.
    Observed<int> focusRequests{0};
    // How many of those a view has answered with the keyboard in its field.
    int focusServed = 0;

    // The rule an address must pass: one at sign, a non-empty name before it, a domain of
    // two or more non-empty labels after it, no white space inside.
    static bool looksLikeEmail(const std::string& text);
    void show(Mode next);
    // Whether the send button takes a press: never while sending; to sign in, once the
    // address looks like one; to sign up, always (a press says what is missing).
    bool canSend() const;
    // Whether a new e-mail may be asked for at `at`.
    bool canResend(TimePoint at) const;
    // The whole seconds left from `at` until `until`, rounded up; none when nothing is
    // left or no wait runs.
    static std::optional<std::int64_t> seconds(std::optional<TimePoint> until, TimePoint at);
    // Sends the e-mail; the problem line says why it could not.
    void send();
    // Keeps only the first six digits; six new digits are checked at once.
    void typeCode(const std::string& typed);
    // Checks the six digits typed, unless a check or an e-mail is under way or the
    // service's wait for another try still runs.
    void submitCode();
    void useAnotherEmail();
    // Sends the e-mail again to the address it went to; a failure shows as the problem.
    void sendAgain();
    // Picks up a sign-in the account still waits for.
    void resume();
    // The problem to show now: the form's own, else how the account's wait is doing; and
    // its line.
    std::optional<Problem> shownProblem();
    std::optional<std::string> shownLine() {
        auto shown = shownProblem();
        return shown ? std::optional(line(*shown)) : std::nullopt;
    }

    // The problem of a failed e-mail request, and of a failed code sign-in.
    static Problem problemFor(const std::exception_ptr& error);
    static Problem codeProblemFor(const std::exception_ptr& error);
    // How long the service asked to wait when it limited a request, within `longestPause`.
    static std::optional<Executor::Duration> limitedFor(const std::exception_ptr& error);

private:
    HeldView<AccountView> account_;
    std::function<SignInFrom()> from_;
    std::int64_t attempt_ = 0;
    std::int64_t problemAt_ = 0;
    void setProblem(std::optional<Problem> problem);
    void start(const std::string& address, bool first);
    void requestEnded(std::int64_t attempt, const std::string& address, bool first, std::exception_ptr failure);
    void checked(std::exception_ptr failure);
};

}  // namespace korvel::app::settings
