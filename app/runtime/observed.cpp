#include "app/runtime/observed.h"

#include <algorithm>

namespace korvel::app {

detail::TrackingScope*& detail::TrackingScope::current() {
    thread_local TrackingScope* scope = nullptr;
    return scope;
}

Observation ObservedBase::observe(std::function<void()> fn) const {
    auto shared = std::make_shared<std::function<void()>>(std::move(fn));
    observers_.push_back(shared);
    return Observation(shared);
}

void ObservedBase::noteRead() const {
    // The scope later registers its watches here, which touches only the mutable lists.
    if (auto* scope = detail::TrackingScope::current()) scope->reads.push_back(const_cast<ObservedBase*>(this));
}

void ObservedBase::notify() {
    // Taken out first: a watcher that tracks again while it runs registers anew.
    auto watches = std::exchange(watches_, {});
    for (auto& watch : watches) {
        if (watch->fired) continue;
        watch->fired = true;
        if (watch->onChange) watch->onChange();
    }
    std::erase_if(observers_, [](const auto& weak) {
        auto fn = weak.lock();
        return !fn || !*fn;
    });
    auto observers = observers_;
    for (auto& weak : observers)
        if (auto fn = weak.lock(); fn && *fn) (*fn)();
}

void watchAll(const std::vector<ObservedBase*>& reads, const std::shared_ptr<detail::Watch>& watch) {
    std::vector<ObservedBase*> unique = reads;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    for (ObservedBase* observed : unique) {
        // Forget watches that already fired elsewhere, so a value never set keeps no backlog.
        std::erase_if(observed->watches_, [](const auto& w) { return w->fired; });
        observed->watches_.push_back(watch);
    }
}

}  // namespace korvel::app
