#include "app/player/sign_in_wait.h"

namespace korvel::app {

SignInWait::~SignInWait() {
    if (waiting_) main_.cancelTimer(timer_);
}

void SignInWait::begin(std::string key, std::string secret, const QUrl& page, const std::function<bool(const QUrl&)>& open,
                       const char* couldNotOpen) {
    const std::int64_t turn = ++turns_;
    // The timer goes with the wait: cancelled when it is taken, forgotten or destroyed.
    timer_ = main_.schedule(main_.now() + wait_, [this, turn] {
        if (!waiting_ || waiting_->turn != turn) return;
        waiting_.reset();
        signingIn_.set(false);
    });
    waiting_ = Waiting{std::move(key), std::move(secret), turn};
    problem_.set(std::nullopt);
    signingIn_.set(true);
    if (open(page)) return;
    // Nothing waits for a page that never opened.
    main_.cancelTimer(timer_);
    waiting_.reset();
    problem_.set(std::string(couldNotOpen));
    signingIn_.set(false);
}

std::optional<SignInWait::Waiting> SignInWait::take(const std::optional<std::string>& key) {
    if (!waiting_ || !key || *key != waiting_->key) return std::nullopt;
    std::optional<Waiting> taken = std::move(waiting_);
    waiting_.reset();
    main_.cancelTimer(timer_);
    return taken;
}

void SignInWait::ended(std::int64_t turn, std::optional<std::string> problem) {
    if (!current(turn)) return;
    if (problem) problem_.set(std::move(problem));
    signingIn_.set(false);
}

std::int64_t SignInWait::forget() {
    ++turns_;
    if (waiting_) main_.cancelTimer(timer_);
    waiting_.reset();
    finishing_ = ScopedJob();
    return turns_;
}

void SignInWait::clear() {
    problem_.set(std::nullopt);
    signingIn_.set(false);
}

}  // namespace korvel::app
