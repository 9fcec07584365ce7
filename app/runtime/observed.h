#pragma once
// `Observed<T>`: a value whose readers are tracked and whose every set notifies.
//
// Reading through `get()` inside `track(body, onChange)` records the value as one the
// body depends on; the next set of any recorded value calls `onChange` once (a view
// redraws, then tracks again while it draws). `observe` subscribes for every set.
// Every set notifies, also when the new value equals the old one: the store relies on
// resetting a value to re-announce it.
//
// Main thread only: nothing here is locked.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace korvel::app {

class ObservedBase;

namespace detail {
struct Watch {
    std::function<void()> onChange;
    bool fired = false;
};
// The tracking scope open on this thread, if any.
struct TrackingScope {
    std::vector<ObservedBase*> reads;
    static TrackingScope*& current();
};
}  // namespace detail

// A subscription made by `observe`; unsubscribes when destroyed.
class Observation {
public:
    Observation() = default;
    explicit Observation(std::shared_ptr<std::function<void()>> fn) : fn_(std::move(fn)) {}
    Observation(Observation&&) = default;
    Observation& operator=(Observation&&) = default;
    ~Observation() { reset(); }
    void reset() {
        if (fn_) *fn_ = nullptr;
        fn_.reset();
    }

private:
    std::shared_ptr<std::function<void()>> fn_;
};

class ObservedBase {
public:
    ObservedBase() = default;
    ObservedBase(const ObservedBase&) = delete;
    ObservedBase& operator=(const ObservedBase&) = delete;

    // Calls `fn` after every set until the observation is dropped. Reading and watching
    // leave the value alone, so a reader holding only a const reference may do both.
    [[nodiscard]] Observation observe(std::function<void()> fn) const;

protected:
    void noteRead() const;
    void notify();

private:
    friend void watchAll(const std::vector<ObservedBase*>&, const std::shared_ptr<detail::Watch>&);
    mutable std::vector<std::shared_ptr<detail::Watch>> watches_;
    mutable std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

template <class T>
class Observed : public ObservedBase {
public:
    Observed() = default;
    explicit Observed(T value) : value_(std::move(value)) {}

    const T& get() const {
        noteRead();
        return value_;
    }
    // Reads without recording a dependency.
    const T& peek() const { return value_; }
    // Stores the value, runs the change handler with the previous value, then notifies.
    void set(T value) {
        if (handler_) {
            T previous = std::exchange(value_, std::move(value));
            handler_(previous);
        } else {
            value_ = std::move(value);
        }
        notify();
    }
    // Changes the value in place, then runs the change handler and notifies once.
    template <class F>
    void modify(F&& change) {
        if (handler_) {
            T previous = value_;
            change(value_);
            handler_(previous);
        } else {
            change(value_);
        }
        notify();
    }
    // The one change handler: runs inside every set, after the value is stored and before
    // readers are told, with the value it replaced. Handlers that act only on a real
    // change compare the two themselves.
    void onChange(std::function<void(const T& previous)> handler) { handler_ = std::move(handler); }

private:
    T value_{};
    std::function<void(const T&)> handler_;
};

// Runs `body`, recording every `Observed` it reads; the first later set of any of them
// calls `onChange` once. Returns what `body` returns.
template <class F>
auto track(F&& body, std::function<void()> onChange);

void watchAll(const std::vector<ObservedBase*>& reads, const std::shared_ptr<detail::Watch>& watch);

template <class F>
auto track(F&& body, std::function<void()> onChange) {
    detail::TrackingScope scope;
    detail::TrackingScope* outer = std::exchange(detail::TrackingScope::current(), &scope);
    struct Restore {
        detail::TrackingScope* outer;
        detail::TrackingScope& scope;
        std::function<void()>& onChange;
        ~Restore() {
            detail::TrackingScope::current() = outer;
            // A read inside a nested scope is also a read of the outer one.
            if (outer) outer->reads.insert(outer->reads.end(), scope.reads.begin(), scope.reads.end());
            watchAll(scope.reads, std::make_shared<detail::Watch>(detail::Watch{std::move(onChange), false}));
        }
    } restore{outer, scope, onChange};
    return body();
}

}  // namespace korvel::app
