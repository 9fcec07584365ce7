#pragma once
// `NoticesDomain`: the desktop notices the store posts and hears answered: the clipping,
// new-output and equaliser-off reminder notifiers, built on first use through the makers
// the application installs (the clipping notifier first: the others share its gate), the
// user's notification switches, the clocks their delayed checks count on, and the hooks by
// which the rest of the store tells them what changed. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/continuous_clock.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/domains/notifiers.h"
#include "app/store/store_shared.h"
#include "app/wire/device_status.h"
#include "app/wire/headphone.h"

namespace korvel::app {

class PlaybackDomain;
class PluginsDomain;
class SoundDomain;
class WindowsDomain;

class NoticesDomain {
public:
    // What the notifiers read of the store and ask it to do.
    struct Around {
        const Observed<DeviceStatus>& status;
        const Observed<bool>& enabled;
        std::function<void(bool on)> setEnabled;
        // GET /autoeq/search for the query.
        std::function<Task<std::vector<Headphone>>(std::string query)> searchHeadphones;
    };

    NoticesDomain(StoreShared& shared, SoundDomain& sound, PluginsDomain& plugins, WindowsDomain& windows,
                  PlaybackDomain& playback, Around around);
    NoticesDomain(const NoticesDomain&) = delete;
    NoticesDomain& operator=(const NoticesDomain&) = delete;

    // How the notifiers are made; inert ones post nothing.
    NotifierMakers makers = NotifierMakers::inert();
    // The user's notification switches, made by `install`; their switch hook points here.
    const Observed<std::shared_ptr<Notifications>>& notifications() const { return notifications_; }
    // The clock of the notifiers' delayed checks: it counts while the computer sleeps.
    ContinuousClock* clock = nullptr;  // the boot-time clock when none
    // Seconds since a process-wide origin, counting while the computer sleeps; and the
    // system's uptime in seconds, which does not.
    std::function<double()> uptime;
    std::function<double()> awake;
    // What the rest of the store tells the notifiers: the output changed, the user acted
    // (the clipping notifier's), the switch changed, the reminder is due a look (the
    // reminder's). Tests replace them to listen.
    std::function<void()> followOutput;
    std::function<void()> userActed;
    std::function<void()> followEnabled;
    std::function<void()> checkReminder;

    // Reads the user's notification switches from `defaults`, which the notifiers keep too,
    // and points the hooks and clocks at the notifiers.
    void install(std::shared_ptr<Defaults> defaults);
    ClippingNotifier& clippingNotifier();
    DeviceNotifier& deviceNotifier();
    ReminderNotifier& reminderNotifier();
    // The user answered a notice: the identifier picks the kind, the gate accepts only the
    // latest notice of that kind, and its notifier acts.
    void notificationAnswered(const std::string& id, const std::string& action,
                              const std::map<std::string, std::string>& info);
    // The computer woke from sleep: a clipping notice quiet for longer than the sleep goes,
    // and a reminder due meanwhile is looked at again.
    void computerWoke();
    // Whether a notice with the identifier may be presented while the application is in front.
    bool notificationMayShow(const std::string& id);

private:
    Observed<std::shared_ptr<Notifications>> notifications_;
    // Points the current switches' hook at the notifiers.
    void followSwitches();
    // The output's name as the notifiers show it: the device status's, else the profile's.
    std::optional<std::string> outputName() const;
    static Task<bool> finds(std::function<Task<std::vector<Headphone>>(std::string)> search, std::string name);

    StoreShared& shared_;
    SoundDomain& sound_;
    PluginsDomain& plugins_;
    WindowsDomain& windows_;
    PlaybackDomain& playback_;
    Around around_;
    std::shared_ptr<Defaults> defaults_;
    std::unique_ptr<ClippingNotifier> clipping_;
    std::unique_ptr<DeviceNotifier> device_;
    std::unique_ptr<ReminderNotifier> reminder_;
};

}  // namespace korvel::app
