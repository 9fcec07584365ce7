/*
 * Runs sign-up and sign-in by e-mail as two steps, told apart by whether `sentTo` holds an
 * address. `send` or `sendAgain` goes through `start` to `requestEnded`, which opens the code
 * step; six digits then go through `submitCode` to `checked`. `sending` and `checking` keep these
 * requests from overlapping, and the replies hold only weak pointers, so the form may go away
 * first. Failures become a `Problem`, stamped with the account's count of waits so that
 * `shownProblem` can tell when it is out of date.
 */
#include "app/ui/settings/account_form_model.h"

#include <algorithm>
#include <cctype>

#include "app/account/account_client.h"
#include "app/client/account_error.h"

namespace korvel::app::settings {
namespace {

std::string trimmed(const std::string& text, const char* blanks = " \t\r\n\v\f") {
    std::size_t from = text.find_first_not_of(blanks);
    if (from == std::string::npos) return {};
    return text.substr(from, text.find_last_not_of(blanks) - from + 1);
}

// The error is copied into `keep` because the caught object may not outlive its handler. The
// result points into `keep`, so it is valid only as long as the caller's variable; any other kind
// of exception gives null.
const AccountError* accountError(const std::exception_ptr& error, AccountError& keep) {
    try {
        std::rethrow_exception(error);
    } catch (const AccountError& e) {
        keep = e;
        return &keep;
    } catch (...) {
        return nullptr;
    }
}

bool dropped(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ReplyGate::Dropped&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool AccountFormModel::looksLikeEmail(const std::string& text) {
    std::string bare = trimmed(text);
    std::size_t at = bare.find('@');
    if (at == std::string::npos || at == 0 || bare.find('@', at + 1) != std::string::npos) return false;
    // This second trim takes off only spaces and tabs, so a line break at either end still counts
    // as white space and fails the address, although `bare` has lost it.
    std::string inner = trimmed(text, " \t");
    if (std::any_of(inner.begin(), inner.end(), [](unsigned char c) { return std::isspace(c); })) return false;
    std::string domain = bare.substr(at + 1);
    if (domain.find('.') == std::string::npos) return false;
    std::size_t start = 0;
    for (;;) {
        // Walks the labels and fails on an empty one. For the domain "b..c" the first dot is at 1,
        // so `start` becomes 2, the next dot is also at 2, and the label has no length. A dot at
        // the end fails the same way, with `start` equal to the size.
        std::size_t dot = domain.find('.', start);
        if ((dot == std::string::npos ? domain.size() : dot) == start) return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

std::string AccountFormModel::line(Problem problem) {
    switch (problem) {
        case Problem::incomplete: return AppMessage::make(AppText::formIncomplete).text;
        case Problem::offline: return AppMessage::make(AppText::offlineTryAgain).text;
        case Problem::tooMany: return AppMessage::make(AppText::tooManyLinks).text;
        case Problem::failed: return AppMessage::make(AppText::linkNotSent).text;
        case Problem::wrongCode: return AppMessage::make(AppText::codeNotRight).text;
        case Problem::codeEnded: return AppMessage::make(AppText::codeTriesEnded).text;
        case Problem::tooManyTries: return AppMessage::make(AppText::codeTooManyTries).text;
        case Problem::codeFailed: return AppMessage::make(AppText::codeNotChecked).text;
        case Problem::refused: return AppMessage::make(AppText::signInRefused).text;
        case Problem::signInEnded: return AppMessage::make(AppText::signInHasEnded).text;
        case Problem::waitingOffline: return AppMessage::make(AppText::waitingOffline).text;
        case Problem::waitingServer: return AppMessage::make(AppText::accountServerUnreachable).text;
        case Problem::signedOut: return AppMessage::make(AppText::signedOutAgain).text;
    }
    return {};
}

void AccountFormModel::setProblem(std::optional<Problem> next) {
    // Notes which wait the problem belongs to. Once the account's count moves on, `shownProblem`
    // no longer shows it.
    problemAt_ = account_.live() ? account_->waits() : 0;
    problem.set(next);
}

bool AccountFormModel::canSend() const {
    if (sending.peek()) return false;
    // Sign-up can be sent with fields missing, and `send` then answers with `incomplete`. Sign-in
    // needs a plausible address first.
    return mode.peek() == Mode::signUp || looksLikeEmail(email);
}

bool AccountFormModel::canResend(TimePoint at) const {
    if (sending.peek() || checking.peek()) return false;
    const auto& until = resendAt.peek();
    return !until || *until <= at;
}

std::optional<std::int64_t> AccountFormModel::seconds(std::optional<TimePoint> until, TimePoint at) {
    if (!until || *until <= at) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*until - at).count();
    constexpr std::int64_t second = 1'000'000'000;
    // Rounds up, so a running wait never reads as 0: 1.2 s left gives 2, and exactly 1 s gives 1.
    return (left + second - 1) / second;
}

std::optional<Executor::Duration> AccountFormModel::limitedFor(const std::exception_ptr& error) {
    AccountError keep;
    const AccountError* e = accountError(error, keep);
    if (!e || e->kind != AccountError::Kind::limited) return std::nullopt;
    // The service's number is taken as it is, within a day: a negative one asks for no
    // wait, and one beyond a day would outlast any form.
    const std::int64_t longest = std::chrono::duration_cast<std::chrono::seconds>(longestPause).count();
    // A value of -5 becomes 0, which sets a retry time of now and so blocks nothing.
    return std::chrono::seconds(std::clamp<std::int64_t>(e->seconds, 0, longest));
}

void AccountFormModel::show(Mode next) {
    // The mode is fixed once a request is under way or the code step is open, because `start` and
    // `requestEnded` read it again.
    if (sentTo.peek() || sending.peek()) return;
    mode.set(next);
    setProblem(std::nullopt);
}

void AccountFormModel::send() {
    if (!active() || sentTo.peek() || sending.peek()) return;
    std::string address = trimmed(email);
    std::string first = trimmed(firstName);
    if (!looksLikeEmail(address) || (mode.peek() == Mode::signUp && first.empty())) {
        setProblem(Problem::incomplete);
        return;
    }
    start(address, true);
}

void AccountFormModel::sendAgain() {
    if (!active() || !sentTo.peek() || !canResend(now())) return;
    // Uses the address the first e-mail went to and not the `email` field, which may have been
    // edited since. The false tells `requestEnded` that the code step is already open.
    start(*sentTo.peek(), false);
}

void AccountFormModel::start(const std::string& address, bool first) {
    // Each request gets its own number, which the reply brings back for comparison.
    const std::int64_t attempt = ++attempt_;
    sending.set(true);
    setProblem(std::nullopt);
    if (!account_.live()) return;
    auto finished = [weak = weak_from_this(), attempt, address, first](std::exception_ptr failure) {
        auto self = weak.lock();
        if (self) self->requestEnded(attempt, address, first, failure);
    };
    if (mode.peek() == Mode::signIn) {
        account_->sendSignInLink(address, finished);
    } else {
        // A last name that is empty or only blanks is sent as absent, not as an empty string.
        std::string last = trimmed(lastName);
        SignUpRequest request{trimmed(firstName), last.empty() ? std::nullopt : std::optional<std::string>(last), address,
                              news, std::nullopt, std::nullopt};
        account_->signUp(request, finished);
    }
}

void AccountFormModel::requestEnded(std::int64_t attempt, const std::string& address, bool first,
                                    std::exception_ptr failure) {
    {
        // This test comes before `sending` is cleared, or a late reply to an older request would
        // end the waiting state of the newer one.
        if (attempt != attempt_) return;
        sending.set(false);
        if (!active()) return;
        if (!failure) {
            // A new e-mail starts the code step afresh: digits typed for the earlier one and both
            // retry times are dropped.
            code.clear();
            resendAt.set(std::nullopt);
            codeRetryAt.set(std::nullopt);
            if (account_.live())
                account_->signInStarted(from_ ? from_() : account_->takeSignInFrom(), mode.peek() == Mode::signUp);
            if (first) {
                sent(mode.peek());
                sentTo.set(address);
            }
        } else if (!dropped(failure)) {
            if (auto wait = limitedFor(failure)) resendAt.set(now() + *wait);
            setProblem(problemFor(failure));
        }
    }
}

void AccountFormModel::typeCode(const std::string& typed) {
    std::string digits;
    // Other characters are skipped, so "12a-34567" gives "123456" and the seventh digit is
    // ignored.
    for (char c : typed)
        if (c >= '0' && c <= '9' && digits.size() < 6) digits += c;
    bool changed = digits != code;
    code = digits;
    // Text that leaves the digits as they were does not submit them again. After a failed check
    // `checked` has emptied `code`, so the same six digits count as a change and are tried once
    // more.
    if (changed) submitCode();
}

void AccountFormModel::submitCode() {
    if (code.size() != 6 || checking.peek() || sending.peek() || !sentTo.peek()) return;
    // `seconds` has a value only while the retry time lies ahead, so a code typed during the pause
    // is kept but not sent.
    if (seconds(codeRetryAt.peek(), now()) || !account_.live()) return;
    checking.set(true);
    setProblem(std::nullopt);
    auto done = [weak = weak_from_this()](std::exception_ptr failure) {
        if (auto self = weak.lock()) self->checked(failure);
    };
    if (finish)
        finish(*sentTo.peek(), code, account_->waits(), done);
    else
        account_->signInWithCode(*sentTo.peek(), code, account_->waits(), done);
}

void AccountFormModel::checked(std::exception_ptr failure) {
    {
        checking.set(false);
        if (!failure) {
            code.clear();
            signedIn();
            return;
        }
        // A dropped reply leaves the digits in place; the other failures clear them so that a new
        // code can be typed.
        if (dropped(failure)) return;
        code.clear();
        if (auto wait = limitedFor(failure)) codeRetryAt.set(now() + *wait);
        setProblem(codeProblemFor(failure));
    }
}

void AccountFormModel::useAnotherEmail() {
    // Refused while a code is being checked, so a reply to `submitCode` cannot arrive for an
    // address already given up. The `email` field keeps its text for correcting.
    if (!sentTo.peek() || sending.peek() || checking.peek()) return;
    sentTo.set(std::nullopt);
    setProblem(std::nullopt);
    code.clear();
    if (account_.live()) account_->stopWaiting();
}

// Fills the form from a wait the account still holds, and only when no request or code step is
// open, so it does not replace one in progress. Setting `sentTo` last opens the code step with the
// fields already in place.
void AccountFormModel::resume() {
    if (sentTo.peek() || sending.peek() || !account_.live()) return;
    auto waiting = account_->pending();
    if (!waiting) return;
    if (waiting->signUp) {
        mode.set(Mode::signUp);
        firstName = waiting->signUp->firstName;
        lastName = waiting->signUp->lastName.value_or("");
        news = waiting->signUp->news;
    } else {
        mode.set(Mode::signIn);
    }
    email = waiting->email;
    sentTo.set(waiting->email);
}

std::optional<AccountFormModel::Problem> AccountFormModel::shownProblem() {
    const auto& own = problem.get();
    if (!account_.live()) return own;
    std::int64_t waits = account_->waits();
    // The form's own problem wins only within the wait it was set in. One stamped at 2 is passed
    // over once the count is 3, and the account's state below speaks instead.
    if (own && problemAt_ == waits) return own;
    if (auto ended = account_->waitEnd()) {
        return *ended == Account::WaitEnd::refused ? Problem::refused : Problem::signInEnded;
    }
    if (!account_->pending()) return std::nullopt;
    if (account_->askOffline()) return Problem::waitingOffline;
    // One or two failed asks show nothing; the third in the count brings up the message.
    if (account_->askFailures() >= 3) return Problem::waitingServer;
    return std::nullopt;
}

AccountFormModel::Problem AccountFormModel::problemFor(const std::exception_ptr& error) {
    AccountError keep;
    if (const AccountError* e = accountError(error, keep);
        e && (e->kind == AccountError::Kind::limited || e->kind == AccountError::Kind::tooManyRequests))
        return Problem::tooMany;
    if (AccountClient::offline(error)) return Problem::offline;
    return Problem::failed;
}

AccountFormModel::Problem AccountFormModel::codeProblemFor(const std::exception_ptr& error) {
    AccountError keep;
    if (const AccountError* e = accountError(error, keep)) {
        using Kind = AccountError::Kind;
        // Tested before the plain `signedOut` kind, which in a code check means that the code was
        // wrong. Only an app error carrying this very message stands for a real sign-out.
        if (e->kind == Kind::app && e->message && *e->message == AppMessage::make(AppText::signedOutAgain))
            return Problem::signedOut;
        if (e->kind == Kind::signedOut) return Problem::wrongCode;
        if (e->kind == Kind::limited || e->kind == Kind::tooManyRequests) return Problem::tooManyTries;
        // Any other server status falls through to the offline test and then to `codeFailed`.
        if (e->kind == Kind::server && e->words && e->words->status == 410) return Problem::codeEnded;
    }
    if (AccountClient::offline(error)) return Problem::offline;
    return Problem::codeFailed;
}

}  // namespace korvel::app::settings
