/*
 * Takes a notice from the wish to show it, through the hand-over to the desktop, to the user's
 * answer. `send` asks for the permission, builds the request and passes it to `post`, which queues
 * it behind an unfinished hand-over of the same identifier and checks before and after handing
 * over that it still applies. The question in the request ties these steps together: one map keeps
 * the latest per kind for `answer`, another the latest per identifier, so an older notice cannot
 * withdraw a newer one. Delayed checks are kept per kind so that switching it off cancels them.
 * Callbacks hold a weak pointer to `alive_` and test it before touching the gate.
 */
#include "app/store/domains/notification_gate.h"

#include <vector>

#include <QUuid>

namespace korvel::app {

// One hand-over of a notice to the desktop: who waits for it to end.
struct NotificationGate::HandOver {
    bool ended = false;
    std::vector<std::function<void()>> waiters;
    // The list is moved out before the waiters run, so one that adds to it does not disturb the
    // loop, and a second `end` does not run them again.
    void end() {
        ended = true;
        auto waiting = std::move(waiters);
        for (auto& waiter : waiting) waiter();
    }
};

NotificationGate::NotificationGate(std::function<std::shared_ptr<Notifications>()> notifications_,
                                   std::function<bool()> panelOpen_, ContinuousClock& clock)
    : notifications(std::move(notifications_)), panelOpen(std::move(panelOpen_)), clock_(clock) {}

// The clock is only referred to and can outlive the gate, so its timers are cancelled here. Other
// callbacks test whether `alive_` has expired, not its value; as the last data member it is
// destroyed first.
NotificationGate::~NotificationGate() {
    *alive_ = false;
    for (auto& [kind, timers] : pending_)
        for (auto& [n, cancel] : timers) cancel();
}

NotificationRequest NotificationGate::request(std::string identifier, std::string category, std::string title,
                                              std::string body, std::map<std::string, std::string> info) {
    if (!info.count("question"))
        info["question"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    return {std::move(identifier), std::move(category), std::move(title), std::move(body), std::move(info)};
}

bool NotificationGate::mayShow(NotificationKind kind, const Notifications& service) const {
    const auto now = notifications();
    if (!now || !now->on(kind) || panelOpen() || windowOpen()) return false;
    // A permission not yet known does not block the notice; a known one must be authorized or
    // provisional.
    const auto known = service.known();
    return !known || *known == NotificationPermission::authorized || *known == NotificationPermission::provisional;
}

// An empty `still` means the notice has no condition of its own.
bool NotificationGate::showable(NotificationKind kind, const Still& still, const Notifications& service) const {
    return (!still || still()) && mayShow(kind, service);
}

void NotificationGate::post(NotificationKind kind, NotificationRequest request, Still still,
                            std::function<void(bool)> done) {
    std::shared_ptr<Notifications> service = notifications();
    std::optional<std::string> question;
    if (auto found = request.info.find("question"); found != request.info.end()) question = found->second;
    // Replaces the question of any earlier notice of the kind, whose answer is refused from now
    // on. Without a question the notice cannot be answered.
    if (question)
        open_[kind] = *question;
    else
        open_.erase(kind);
    const std::string id = request.identifier;
    holders_[id] = question;
    std::shared_ptr<HandOver> previous;
    if (auto found = adds_.find(id); found != adds_.end() && !found->second->ended) previous = found->second;
    auto handOver = std::make_shared<HandOver>();
    adds_[id] = handOver;
    std::weak_ptr<bool> alive = alive_;

    // After the hand-over: still wanted, or taken off the screen again.
    auto settle = [this, alive, kind, id, question, still, service, handOver, done = std::move(done)] {
        // Ended before the gate is checked, so that waiting posts are released even when the gate
        // is gone; `done` is not called in that case.
        handOver->end();
        if (alive.expired()) return;
        // A later post may have put its own hand-over under this identifier, and that entry must
        // stay.
        if (auto found = adds_.find(id); found != adds_.end() && found->second == handOver) adds_.erase(found);
        if (showable(kind, still, *service)) {
            if (done) done(true);
            return;
        }
        // If Q1 is being handed over when Q2 is posted under the same identifier, the holder is
        // Q2, and Q1 must not remove it.
        if (auto holder = holders_.find(id); holder != holders_.end() && holder->second == question) service->remove(id);
        if (done) done(false);
    };
    auto handOverNow = [this, alive, kind, id, question, still, service, request = std::move(request), settle]() mutable {
        if (alive.expired()) return settle();
        auto holder = holders_.find(id);
        // Checked again because the wait may have been long: a newer post may hold the identifier,
        // or the switch, panel or windows may have changed.
        if (holder == holders_.end() || holder->second != question || !showable(kind, still, *service)) return settle();
        service->post(std::move(request), settle);
    };
    if (!previous) {
        handOverNow();
        return;
    }
    // The earlier hand-over of this identifier first, but not for longer than `addWait`.
    auto once = std::make_shared<bool>(false);
    auto cancel = std::make_shared<ContinuousClock::Cancel>();
    auto go = [once, cancel, handOverNow]() mutable {
        if (*once) return;
        *once = true;
        // Empty until the timer call below has returned.
        if (*cancel) (*cancel)();
        handOverNow();
    };
    previous->waiters.push_back(go);
    *cancel = clock_.after(addWait, go);
}

// A refusal before `post` runs `ended` but not `dropped`. `still` is not asked here; `post` asks
// it.
void NotificationGate::send(NotificationKind kind, Still still, std::function<void()> dropped,
                            std::function<std::optional<NotificationRequest>()> make, std::function<void()> ended) {
    std::shared_ptr<Notifications> service = notifications();
    auto end = [ended = std::move(ended)] {
        if (ended) ended();
    };
    if (!service) return end();
    std::weak_ptr<bool> alive = alive_;
    service->status([this, alive, kind, still = std::move(still), dropped = std::move(dropped), make = std::move(make),
                     end](NotificationPermission status) mutable {
        if (alive.expired()) return end();
        if (status != NotificationPermission::authorized && status != NotificationPermission::provisional) return end();
        // Read anew, since the status may arrive after the user has changed the switch or opened
        // the panel.
        const auto now = notifications();
        if (!now || !now->on(kind) || panelOpen() || windowOpen()) return end();
        auto made = make();
        if (!made) return end();
        post(kind, std::move(*made), std::move(still), [dropped = std::move(dropped), end](bool shown) {
            if (!shown && dropped) dropped();
            end();
        });
    });
}

ContinuousClock::Cancel NotificationGate::after(NotificationKind kind, double seconds, std::function<void()> action) {
    const auto service = notifications();
    if (!service || !service->on(kind)) return [] {};
    const std::uint64_t n = ++timer_;
    std::weak_ptr<bool> alive = alive_;
    auto cancel = clock_.after(seconds, [this, alive, kind, n, action = std::move(action)] {
        // Removed before the action runs, so the action can start a new check without the finished
        // one being counted.
        if (!alive.expired()) forget(kind, n);
        action();
    });
    pending_[kind][n] = std::move(cancel);
    return [this, alive, kind, n] {
        if (alive.expired()) return;
        auto found = pending_.find(kind);
        if (found == pending_.end()) return;
        auto timer = found->second.find(n);
        if (timer == found->second.end()) return;
        // Moved out first, because `forget` destroys the stored function.
        ContinuousClock::Cancel cancel = std::move(timer->second);
        forget(kind, n);
        cancel();
    };
}

void NotificationGate::forget(NotificationKind kind, std::uint64_t n) {
    auto found = pending_.find(kind);
    if (found == pending_.end()) return;
    found->second.erase(n);
    if (found->second.empty()) pending_.erase(found);
}

void NotificationGate::switchedOff(NotificationKind kind) {
    if (auto found = pending_.find(kind); found != pending_.end()) {
        // Taken out of the map before any cancel runs, so the loop does not depend on `pending_`.
        auto timers = std::move(found->second);
        pending_.erase(found);
        for (auto& [n, cancel] : timers) cancel();
    }
    open_.erase(kind);
}

// With Q2 open, an answer carrying Q1 is refused and leaves Q2 open; Q2 is accepted once and
// refused the second time.
bool NotificationGate::answer(NotificationKind kind, const std::map<std::string, std::string>& info) {
    auto question = info.find("question");
    if (question == info.end()) return false;
    auto found = open_.find(kind);
    if (found == open_.end() || found->second != question->second) return false;
    open_.erase(found);
    return true;
}

std::size_t NotificationGate::pending(NotificationKind kind) const {
    auto found = pending_.find(kind);
    return found == pending_.end() ? 0 : found->second.size();
}

}  // namespace korvel::app
