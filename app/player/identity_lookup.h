#pragma once
// The catalogue album and artist of songs the phones' queue plays, as the daemon asks for
// them to apply presets by album and artist. Answers are remembered (at most `capacity`;
// the next one past that starts the memory afresh) and questions for a song whose lookup
// is under way wait for that one lookup. A failed lookup is logged, answered with the
// empty result and leaves nothing behind, so the next question looks again.
//
// Only catalogue ids (1 to 20 ASCII digits) of "apple" and "tidal" are looked up; any
// other question is answered empty at once. Main thread only.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/wire/player_commands.h"

namespace korvel::app {

class IdentityLookup final : public std::enable_shared_from_this<IdentityLookup> {
public:
    // One service's lookup of a song id; fails when it can't be told.
    using Source = std::function<Task<PlayerIdentityResult>(std::string id)>;
    static constexpr std::size_t capacity = 1000;

    IdentityLookup(Executor& main, Source apple, Source tidal);

    // Where failed lookups are told (the application's log by default).
    std::function<void(const std::string&)> log;

    // Never fails; the empty result when nothing is known.
    Task<PlayerIdentityResult> result(std::string service, std::string id);
    // The answers remembered now, and the lookups under way.
    std::size_t remembered() const { return completed_.size(); }
    std::size_t underWay() const { return inFlight_.size(); }
    // The number logged for a failure: the system error's own code where it has one.
    static int code(const std::exception_ptr& failure);

private:
    using Key = std::pair<std::string, std::string>;  // service, id
    struct Flight;
    static Task<void> lookUp(std::shared_ptr<IdentityLookup> self, Key key, std::shared_ptr<Flight> flight);

    Executor& main_;
    Source apple_;
    Source tidal_;
    std::map<Key, std::shared_ptr<Flight>> inFlight_;
    std::map<Key, PlayerIdentityResult> completed_;
};

}  // namespace korvel::app
