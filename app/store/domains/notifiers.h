#pragma once
// What the store needs of the notifiers (clipping, new output device, equaliser-off
// reminder) and of the user's notification switches. The notifiers themselves post
// through the desktop; the store only builds them on first use through makers the
// application installs, hands them closures that read the store, and tells them what
// changed. Without installed makers the notifiers are inert: they hear everything and
// post nothing.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/continuous_clock.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/store/domains/notification_gate.h"
#include "app/store/notifications.h"
#include "app/support/defaults.h"
#include "app/wire/clipping.h"
#include "app/wire/output_profile.h"

namespace korvel::app {

class ClippingNotifier {
public:
    // The output as the notifier names it.
    struct Output {
        std::string key;
        std::string name;
        std::optional<OutputKind> kind;
        bool operator==(const Output&) const = default;
    };
    // What it reads of the store, each read when it asks.
    struct Inputs {
        std::function<std::shared_ptr<Notifications>()> notifications;
        std::shared_ptr<Defaults> defaults;
        std::function<double()> uptime;  // seconds, counting through sleep
        std::function<double()> awake;   // seconds, not counting sleep
        std::function<std::optional<Output>()> output;
        std::function<bool()> panelOpen;
        std::function<bool()> running;
        ContinuousClock* clock = nullptr;  // the delayed checks' clock
    };
    virtual ~ClippingNotifier() = default;
    virtual NotificationGate& gate() = 0;
    // Whether a clipping notice for the output may be on screen now.
    virtual bool showable(const std::string& key) { (void)key; return false; }
    virtual void follow() = 0;
    virtual void saw(const Clipping& report) = 0;
    virtual void clear() = 0;
    virtual void acted() = 0;
    virtual void forget() = 0;
    // The computer woke: a notice older than the quiet time goes at once.
    virtual void woke() {}
    // The user answered a notice by opening the panel; set by the application.
    std::function<void()> openPanel = [] {};
};

class DeviceNotifier {
public:
    struct Device {
        std::string uid;
        std::string name;
        std::optional<OutputKind> kind;
        bool corrected = false;
        bool dac = false;
        bool operator==(const Device&) const = default;
    };
    struct Inputs {
        NotificationGate* gate = nullptr;
        std::shared_ptr<Defaults> defaults;
        std::function<std::optional<Device>()> device;
        Executor* main = nullptr;  // where the headphone search runs
    };
    virtual ~DeviceNotifier() = default;
    virtual void follow() = 0;
    // The user answered a new-device notice with an action; `uid` from its info.
    virtual void answered(const std::string& action, const std::optional<std::string>& uid) { (void)action; (void)uid; }
    // Records the output as asked about: no new-device notice is posted for it.
    virtual void record(const std::string& uid) = 0;
    // The output for which the notifier opened the headphone picker, if any.
    std::optional<std::string> picking;
    // Set by the store after building.
    std::function<bool()> dacSyncOffered;
    std::function<void()> turnOnDacSync;
    std::function<Task<bool>(std::string)> finds;
    // Set by the application: whether onboarding runs (no notice meanwhile), and the
    // answers that open the Outputs settings or the panel's headphone browser with a
    // search text.
    std::function<bool()> onboarding = [] { return false; };
    std::function<void()> openOutputs = [] {};
    std::function<void(std::optional<std::string>)> openHeadphones = [](std::optional<std::string>) {};
};

class ReminderNotifier {
public:
    using Date = std::chrono::system_clock::time_point;
    struct Inputs {
        NotificationGate* gate = nullptr;
        std::shared_ptr<Defaults> defaults;
        std::function<Date()> clock;
        std::function<bool()> enabled;
        std::function<bool()> playing;
    };
    virtual ~ReminderNotifier() = default;
    virtual void followEnabled() = 0;
    virtual void switched(bool on) = 0;
    virtual void check() = 0;
    // The user answered a reminder; `offSince` from its info.
    virtual void answered(const std::string& action, const std::optional<std::string>& offSince) { (void)action; (void)offSince; }
    // Set by the store after building.
    std::function<void()> turnOn;
    // The user answered a reminder by opening the panel; set by the application.
    std::function<void()> openPanel = [] {};
};

// How the notifiers are made; the clipping notifier makes the shared gate.
struct NotifierMakers {
    std::function<std::unique_ptr<ClippingNotifier>(ClippingNotifier::Inputs)> clipping;
    std::function<std::unique_ptr<DeviceNotifier>(DeviceNotifier::Inputs)> device;
    std::function<std::unique_ptr<ReminderNotifier>(ReminderNotifier::Inputs)> reminder;
    // The desktop's notification centre, made on first use; none: nothing is shown.
    std::function<std::shared_ptr<NotificationCentre>()> centre;
    // Notifiers that post nothing.
    static NotifierMakers inert();
    // The notifiers that post through the gate.
    static NotifierMakers live();
};

}  // namespace korvel::app
