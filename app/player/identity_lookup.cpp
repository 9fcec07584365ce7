/*
 * Answers a question from the remembered results, else joins it to the lookup already running for
 * that key, else starts one. The lookup ends by moving its key out of the running ones and waking
 * the questions that wait on its shared flight. A failure wakes them too, with the empty result,
 * but isn't remembered.
 */
#include "app/player/identity_lookup.h"

#include <system_error>
#include <vector>

#include "app/system/music_link.h"
#include "app/support/log.h"

namespace korvel::app {

// One lookup under way and the questions waiting for it.
struct IdentityLookup::Flight {
    std::vector<Completion<PlayerIdentityResult>> waiting;
    std::optional<PlayerIdentityResult> outcome;  // set once it ended (empty on failure)
};

// The sources are kept and asked again for each new key, so they must stay callable as long as
// this lives.
IdentityLookup::IdentityLookup(Executor& main, Source apple, Source tidal)
    : main_(main), apple_(std::move(apple)), tidal_(std::move(tidal)) {
    log = [](const std::string& line) { appLog(line); };
}

int IdentityLookup::code(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
        return e.code().value();
    } catch (...) {
        // Anything that isn't a system error has no number of its own and is logged as 1.
        return 1;
    }
}

Task<PlayerIdentityResult> IdentityLookup::result(std::string service, std::string id) {
    if ((service != "apple" && service != "tidal") || !MusicLink::isCatalogID(id)) co_return PlayerIdentityResult{};
    Key key{std::move(service), std::move(id)};
    if (auto it = completed_.find(key); it != completed_.end()) co_return it->second;
    std::shared_ptr<Flight> flight;
    if (auto it = inFlight_.find(key); it != inFlight_.end()) {
        flight = it->second;
    } else {
        // The lookup is its own task: a question given up doesn't end it for the others.
        flight = std::make_shared<Flight>();
        inFlight_.emplace(key, flight);
        // Entered in the map before the task is spawned, so the erase at the lookup's end finds
        // its entry.
        spawn(main_, lookUp(shared_from_this(), key, flight));
    }
    // The plain pointer stays valid because `flight` in this coroutine owns the record until the
    // answer is here.
    Flight* waiting = flight.get();
    Async<PlayerIdentityResult> ended([waiting](Completion<PlayerIdentityResult> done, Executor&)
                                          -> Async<PlayerIdentityResult>::Abort {
        // The lookup may have ended before this question began to wait; nobody would wake it then,
        // so it takes the outcome at once.
        if (waiting->outcome)
            done.resolve(*waiting->outcome);
        else
            waiting->waiting.push_back(done);
        return {};
    });
    co_return co_await ended;
}

Task<void> IdentityLookup::lookUp(std::shared_ptr<IdentityLookup> self, Key key, std::shared_ptr<Flight> flight) {
    PlayerIdentityResult found;
    try {
        auto asking = (key.first == "apple" ? self->apple_ : self->tidal_)(key.second);
        found = co_await std::move(asking);
        if (self->completed_.size() >= capacity) self->completed_.clear();
        self->completed_[key] = found;
    } catch (...) {
        // Neither the song nor its service: only what failed, as a number.
        self->log("korvel: identity_lookup_failed code=" + std::to_string(code(std::current_exception())));
        found = PlayerIdentityResult{};
    }
    self->inFlight_.erase(key);
    // Set before the waiters are woken: a question that holds this flight but hasn't queued yet
    // finds the answer here.
    flight->outcome = found;
    for (const auto& done : flight->waiting) done.resolve(found);
    flight->waiting.clear();
}

}  // namespace korvel::app
