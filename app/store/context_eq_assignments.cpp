// The auto-preset assignments as the store holds them: the daemon's snapshot with the
// user's choices laid over it, each choice recorded with its generation and settled by the
// send that carried it.
#include "app/store/store_services.h"

#include <algorithm>

namespace korvel::app {

// Without a snapshot the answer is none, even while choices wait in `pending`. Otherwise the
// choices are laid over a copy, so the daemon's own state stays as received and a settled choice
// simply stops covering it.
std::optional<ContextEQSettings> ContextEQAssignments::settings() const {
    if (!snapshot) return std::nullopt;
    ContextEQSettings out = *snapshot;
    for (const auto& [scope, edits] : pending) {
        auto& map = scopeMap(out, scope);
        for (const auto& [key, edit] : edits) {
            // An edit without a preset is a removal: it hides the daemon's entry for the key until
            // the edit is settled.
            if (edit.preset)
                map[key] = *edit.preset;
            else
                map.erase(key);
        }
    }
    return out;
}

bool ContextEQAssignments::hasPending() const {
    for (const auto& [scope, edits] : pending)
        if (!edits.empty()) return true;
    return false;
}

void ContextEQAssignments::record(ContextScope scope, const std::string& key, std::optional<std::string> preset) {
    // Choosing A, then B, then A again while the first A is being sent leaves an edit with a newer
    // generation, so `finish` can tell it from the one sent.
    ++generation;
    pending[scope][key] = Edit{std::move(preset), generation};
}

namespace {
void dropEmptyScopes(ContextEQAssignments::Edits& edits) {
    std::erase_if(edits, [](const auto& scope) { return scope.second.empty(); });
}
}  // namespace

bool ContextEQAssignments::dropChoices(const std::set<std::string>& listed) {
    bool dropped = false;
    // Removals name no preset and therefore stay.
    for (auto& [scope, edits] : pending)
        dropped |= std::erase_if(edits, [&](const auto& e) {
                       return e.second.preset && !listed.contains(*e.second.preset);
                   }) > 0;
    dropEmptyScopes(pending);
    return dropped;
}

void ContextEQAssignments::finish(const Edits& sent, const std::optional<ContextEQSettings>& settings,
                                  std::optional<std::int64_t> revision) {
    // With revision 7 held, a reply at 6 leaves the snapshot alone, while one at 7 or without a
    // revision replaces it.
    if (settings && !(revision && *revision < this->revision)) {
        if (revision) this->revision = *revision;
        snapshot = settings;
    }
    // The sent choices are settled whichever way the snapshot went. An edit that no longer equals
    // the one sent was made since, and stays pending.
    for (const auto& [scope, edits] : sent) {
        auto at = pending.find(scope);
        if (at == pending.end()) continue;
        for (const auto& [key, edit] : edits)
            if (auto e = at->second.find(key); e != at->second.end() && e->second == edit) at->second.erase(e);
    }
    dropEmptyScopes(pending);
}

}  // namespace korvel::app
