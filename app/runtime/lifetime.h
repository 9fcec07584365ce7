#pragma once
// `Lifetime`: an owner's life as its callbacks see it. A callback made through `weak`
// runs only while the owner lives; once it is gone the callback does nothing and answers
// a default value. The callbacks may be copied to any thread, but are called on the
// owner's (main) thread, where the owner also ends.
//
// `follow` and `observe` tie an observation of the store to a life: the observation
// stops when the owner goes, so no callback ever reaches a destroyed owner.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/observed.h"

namespace korvel::app {

// `fn`, running only while `*alive` holds; otherwise a call answers the result type's
// default value (nothing for void). Results are answered by value.
template <class F>
auto whileAlive(std::shared_ptr<bool> alive, F fn) {
    return [alive = std::move(alive), fn = std::move(fn)](auto&&... args) mutable
           -> std::decay_t<std::invoke_result_t<F&, decltype(args)...>> {
        if (!*alive) return std::decay_t<std::invoke_result_t<F&, decltype(args)...>>();
        return fn(std::forward<decltype(args)>(args)...);
    };
}

class Lifetime {
public:
    Lifetime() = default;
    ~Lifetime() { *alive_ = false; }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    bool alive() const { return *alive_; }
    // Ends the life early (an owner's destructor that still has work to do).
    void end() {
        *alive_ = false;
        observations_.clear();
    }

    // `fn`, running only while the owner lives; see `whileAlive`.
    template <class F>
    auto weak(F fn) const {
        return whileAlive(alive_, std::move(fn));
    }

    // Runs `body` now, recording every observed value it reads, and again (posted to
    // `main`) after any of them is set, for as long as the owner lives. The recorded
    // values may outlive the owner and its executor: a change after the end does nothing.
    void follow(Executor& main, std::function<void()> body) const {
        auto shared = std::make_shared<std::function<void()>>(std::move(body));
        run(main, alive_, std::move(shared));
    }

    // Calls `fn` after every set of `value` while the owner lives; the subscription ends
    // with the owner.
    void observe(ObservedBase& value, std::function<void()> fn) {
        observations_.push_back(value.observe(std::move(fn)));
    }

private:
    static void run(Executor& main, const std::shared_ptr<bool>& alive, std::shared_ptr<std::function<void()>> body) {
        if (!*alive) return;
        track([&] { (*body)(); },
              [&main, alive, body] {
                  if (!*alive) return;
                  main.post([&main, alive, body] { run(main, alive, body); });
              });
    }

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<Observation> observations_;
};

}  // namespace korvel::app
