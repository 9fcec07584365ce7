#pragma once
// One sign-in of this computer's own that waits for the browser to come back: its page
// opened once at a time, taken only by a link that carries its own key, ended by itself
// after `wait` without a problem (a sign-in the user gave up), and forgotten at a sign-out,
// after which nothing that was under way for it changes what is shown. The account that
// owns it checks the link and finishes the sign-in. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QUrl>

#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"

namespace korvel::app {

class SignInWait {
public:
    struct Waiting {
        std::string key;     // what the link back must carry (OAuth's state, a login id)
        std::string secret;  // what the finish needs and nobody else sees
        std::int64_t turn = 0;
    };

    SignInWait(Executor& main, std::chrono::minutes wait) : main_(main), wait_(wait) {}
    ~SignInWait();
    SignInWait(const SignInWait&) = delete;
    SignInWait& operator=(const SignInWait&) = delete;

    bool signingIn() { return signingIn_.get(); }
    bool waits() const { return signingIn_.peek(); }
    std::optional<std::string> problem() { return problem_.get(); }
    void setProblem(std::optional<std::string> problem) { problem_.set(std::move(problem)); }

    // Waits for the link back with `key`, once `open` opened `page`; when nothing opened
    // it, nothing waits and `couldNotOpen` is the problem.
    void begin(std::string key, std::string secret, const QUrl& page, const std::function<bool(const QUrl&)>& open,
               const char* couldNotOpen);
    // The sign-in that waits for `key`, no longer waiting; none when none waits for it.
    std::optional<Waiting> take(const std::optional<std::string>& key);
    // Runs the finish of a taken sign-in; a sign-out ends it.
    void finishing(Task<void> finish) { finishing_ = ScopedJob(spawn(main_, std::move(finish))); }
    // Whether `turn` is still the sign-in that counts (no newer one, no sign-out since).
    bool current(std::int64_t turn) const { return turn == turns_; }
    // The sign-in of `turn` is over, with `problem` when it failed; nothing when it no
    // longer counts.
    void ended(std::int64_t turn, std::optional<std::string> problem = std::nullopt);
    // Forgets the sign-in that waits or finishes, which then counts no more: the turn
    // that counts from now on.
    std::int64_t forget();
    // Nothing waits and nothing is wrong.
    void clear();

private:
    Executor& main_;
    const std::chrono::minutes wait_;
    Observed<bool> signingIn_{false};
    Observed<std::optional<std::string>> problem_;
    std::optional<Waiting> waiting_;
    std::uint64_t timer_ = 0;
    std::int64_t turns_ = 0;
    ScopedJob finishing_;
};

}  // namespace korvel::app
