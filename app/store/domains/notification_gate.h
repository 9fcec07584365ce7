#pragma once
// The one place that decides whether a notice may show now: never while the panel or a
// window of the application is open (such a notice is dropped, not held back), only for
// a kind that is switched on and only with the desktop's permission. It hands notices of
// one identifier to the desktop one after another (an earlier hand-over that hangs holds
// a later one up for at most a minute on the continuous clock), withdraws a notice that
// stopped applying while it was handed over, matches the user's answer to the latest
// notice of its kind, and runs the notifiers' delayed checks until their kind is
// switched off. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/continuous_clock.h"
#include "app/store/notifications.h"

namespace korvel::app {

class NotificationGate {
public:
    using Still = std::function<bool()>;
    NotificationGate(std::function<std::shared_ptr<Notifications>()> notifications, std::function<bool()> panelOpen,
                     ContinuousClock& clock);
    virtual ~NotificationGate();
    NotificationGate(const NotificationGate&) = delete;
    NotificationGate& operator=(const NotificationGate&) = delete;

    std::function<std::shared_ptr<Notifications>()> notifications;
    std::function<bool()> panelOpen;
    // Whether a window of the application is open; set by the application.
    std::function<bool()> windowOpen = [] { return false; };
    // The longest wait for an earlier hand-over of the same identifier, in seconds.
    double addWait = 60;

    // A notice with a fresh "question" in its info (unless `info` holds one already).
    static NotificationRequest request(std::string identifier, std::string category, std::string title,
                                       std::string body, std::map<std::string, std::string> info = {});
    // Hands the request over; `done(true)` when it still may show afterwards, false when
    // it stopped applying (then it has been withdrawn).
    void post(NotificationKind kind, NotificationRequest request, Still still, std::function<void(bool)> done);
    // Reads the permission and, when a notice may show, builds it with `make` and posts it;
    // `dropped` runs when the post returns false, `ended` once the whole send is over
    // (whether anything was posted or not).
    void send(NotificationKind kind, Still still, std::function<void()> dropped,
              std::function<std::optional<NotificationRequest>()> make, std::function<void()> ended = nullptr);
    // Runs the action after `seconds` on the continuous clock, unless the kind is or gets
    // switched off first. The returned function cancels it (nothing once it ran or was
    // switched off); a caller that moves its check later cancels the earlier one.
    ContinuousClock::Cancel after(NotificationKind kind, double seconds, std::function<void()> action);
    // Forgets every delayed action of the kind and its open question.
    virtual void switchedOff(NotificationKind kind);
    // Whether the answer's "question" is that of the latest notice of the kind still open;
    // true once.
    bool answer(NotificationKind kind, const std::map<std::string, std::string>& info);
    // Whether a notice of the kind may show now (switch, panel, windows, permission).
    bool mayShow(NotificationKind kind, const Notifications& service) const;

    // Delayed actions waiting, per kind (for tests).
    std::size_t pending(NotificationKind kind) const;

private:
    struct HandOver;
    ContinuousClock& clock_;
    std::map<NotificationKind, std::map<std::uint64_t, ContinuousClock::Cancel>> pending_;
    std::uint64_t timer_ = 0;
    std::map<NotificationKind, std::string> open_;
    std::map<std::string, std::optional<std::string>> holders_;
    std::map<std::string, std::shared_ptr<HandOver>> adds_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool showable(NotificationKind kind, const Still& still, const Notifications& service) const;
    void forget(NotificationKind kind, std::uint64_t n);
};

}  // namespace korvel::app
