/*
 * Keeps one process-wide flag and a list of weak references to callbacks; a change of the flag
 * prunes the dead references, then runs a copy of the list.
 */
#include "app/system/session_seen.h"

#include <algorithm>
#include <vector>

namespace korvel::app {

namespace {

struct Listeners {
    bool seen = true;
    std::vector<std::weak_ptr<std::function<void()>>> heard;
};

Listeners& listeners() {
    static Listeners shared;
    return shared;
}

}  // namespace

bool SessionSeen::now() { return listeners().seen; }

void SessionSeen::set(bool seen) {
    Listeners& all = listeners();
    if (all.seen == seen) return;
    all.seen = seen;
    std::erase_if(all.heard, [](const auto& h) { return h.expired(); });
    // A listener may add or drop listeners: the ones there now are run.
    const auto now = all.heard;
    // Locking inside the loop skips a listener whose token an earlier listener dropped in this
    // same round.
    for (const auto& weak : now)
        if (auto heard = weak.lock()) (*heard)();
}

std::shared_ptr<void> SessionSeen::listen(std::function<void()> heard) {
    auto held = std::make_shared<std::function<void()>>(std::move(heard));
    listeners().heard.push_back(held);
    // The list keeps a weak reference, so dropping this token unregisters the callback.
    return held;
}

}  // namespace korvel::app
