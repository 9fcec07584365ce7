#pragma once
// A session store whose keyring calls run on a thread of their own, so that the main
// thread never waits on the Secret Service: one that never answers, or keeps its
// collection locked behind a prompt nobody completes, would hold it for the whole bound
// of each call. What is kept is read by `load`; until it has answered, and after, the
// store answers from what it holds, and each change is kept on that thread in the order
// made (a change made before the read answered wins over what the read found). A read
// the keyring refuses (a locked collection, a service that answers late or wrong) is
// tried again, a few times with growing pauses, before `load` answers; each refusal is
// logged.
// Any thread.

#include <chrono>
#include <memory>

#include "app/secrets/sessions.h"

namespace korvel::app {

class BackgroundSessions final : public SessionStore {
public:
    static constexpr int kReadTries = 4;
    // `kept`: the store the keyring's thread reads and writes; `pause`: the wait before
    // the second try of a refused read, doubled before each try after it.
    explicit BackgroundSessions(std::shared_ptr<SessionStore> kept,
                                std::chrono::milliseconds pause = std::chrono::seconds(15));

    Async<void> load() override;
    std::optional<Saved> session() override;
    void setSession(const std::optional<Saved>& saved) override;
    std::optional<WaitingSignIn> waiting() override;
    void setWaiting(const std::optional<WaitingSignIn>& waiting) override;
    // Ends the session here at once; an item the keyring refuses to erase is logged once
    // the keyring has answered (the store's mark erases it at its next read).
    bool end() override;

    struct Held;

private:
    std::shared_ptr<Held> held_;
};

}  // namespace korvel::app
