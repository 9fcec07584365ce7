// The store's notifiers: built on first use over closures that read the store, sharing the
// clipping notifier's gate, and told when the user's notification switches change.
#include <chrono>

#include "app/store/clipping_notifier.h"
#include "app/store/device_notifier.h"
#include "app/store/reminder_notifier.h"
#include "app/store/eq_store.h"

namespace korvel::app {

namespace {

// Ignores every event but still carries a working gate, because the device and reminder notifiers
// take the address of the clipping notifier's gate. The clock in the inputs is dereferenced here,
// so it must not be null.
struct InertClipping : ClippingNotifier {
    explicit InertClipping(ClippingNotifier::Inputs in) : shared(in.notifications, in.panelOpen, *in.clock) {}
    NotificationGate shared;
    NotificationGate& gate() override { return shared; }
    void follow() override {}
    void saw(const Clipping&) override {}
    void clear() override {}
    void acted() override {}
    void forget() override {}
};
struct InertDevice : DeviceNotifier {
    void follow() override {}
    void record(const std::string&) override {}
};
struct InertReminder : ReminderNotifier {
    void followEnabled() override {}
    void switched(bool) override {}
    void check() override {}
};

double seconds(std::chrono::nanoseconds span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

// The centre maker is left null, and the hook that asks for a centre then hands out a null
// pointer.
NotifierMakers NotifierMakers::inert() {
    return {[](ClippingNotifier::Inputs in) -> std::unique_ptr<ClippingNotifier> { return std::make_unique<InertClipping>(in); },
            [](DeviceNotifier::Inputs) -> std::unique_ptr<DeviceNotifier> { return std::make_unique<InertDevice>(); },
            [](ReminderNotifier::Inputs) -> std::unique_ptr<ReminderNotifier> {
                return std::make_unique<InertReminder>();
            },
            nullptr};
}

// Starts from the inert set and replaces the three notifiers, so the centre maker is still null
// here and has to be set by whoever wants a centre.
NotifierMakers NotifierMakers::live() {
    NotifierMakers makers = inert();
    makers.clipping = [](ClippingNotifier::Inputs in) -> std::unique_ptr<ClippingNotifier> {
        return std::make_unique<LiveClippingNotifier>(std::move(in));
    };
    makers.device = [](DeviceNotifier::Inputs in) -> std::unique_ptr<DeviceNotifier> {
        return std::make_unique<LiveDeviceNotifier>(std::move(in));
    };
    makers.reminder = [](ReminderNotifier::Inputs in) -> std::unique_ptr<ReminderNotifier> {
        return std::make_unique<LiveReminderNotifier>(std::move(in));
    };
    return makers;
}

// Installing the hooks builds no notifier: each closure goes through an accessor that builds its
// notifier when first called.
void EQStore::installNotifierHooks() {
    // The monotonic clock here does not count suspended time, the boot-time clock does:
    // the application's one boot-time clock, from one origin for the whole process.
    uptime = [] {
        static const double origin = BootTimeClock::shared().now();
        return BootTimeClock::shared().now() - origin;
    };
    awake = [] { return seconds(std::chrono::steady_clock::now().time_since_epoch()); };
    followOutput = [this] { clippingNotifier().follow(); };
    userActed = [this] { clippingNotifier().acted(); };
    followEnabled = [this] { reminderNotifier().followEnabled(); };
    checkReminder = [this] { reminderNotifier().check(); };
    // Registered before the first set below, so that the first service also gets its switch
    // callback from followSwitches.
    notifications.onChange([this](const std::shared_ptr<Notifications>&) { followSwitches(); });
    // The centre maker is looked up when the closure runs, not when it is installed.
    notifications.set(std::make_shared<Notifications>(defaults, [this]() -> std::shared_ptr<NotificationCentre> {
        return notifierMakers.centre ? notifierMakers.centre() : nullptr;
    }));
}

// The device status's name wins over the output's own. The result is empty only without an output;
// an unnamed output gives an empty string. The notifiers' closures rely on this when they
// dereference the result after checking the output.
std::optional<std::string> EQStore::outputName() const {
    const auto& o = output.peek();
    if (!o) return std::nullopt;
    if (status.peek().outputName) return status.peek().outputName;
    return o->name.value_or("");
}

// The other two notifiers keep a pointer to this one's gate, so it must not be rebuilt while they
// exist. The closures read with peek(), so each call sees the current state without observing it.
ClippingNotifier& EQStore::clippingNotifier() {
    if (!clippingNotifier_) {
        ClippingNotifier::Inputs in;
        in.notifications = [this] { return notifications.peek(); };
        in.defaults = defaults;
        in.uptime = [this] { return uptime(); };
        in.awake = [this] { return awake(); };
        in.output = [this]() -> std::optional<ClippingNotifier::Output> {
            const auto& o = output.peek();
            if (!o) return std::nullopt;
            return ClippingNotifier::Output{o->uid, *outputName(), o->kind};
        };
        in.panelOpen = [this] { return windows.panelOpen.peek(); };
        in.running = [this] { return status.peek().running; };
        in.clock = notifierClock ? notifierClock : &BootTimeClock::shared();
        clippingNotifier_ = notifierMakers.clipping(std::move(in));
    }
    return *clippingNotifier_;
}

DeviceNotifier& EQStore::deviceNotifier() {
    if (!deviceNotifier_) {
        DeviceNotifier::Inputs in;
        // Builds the clipping notifier first if nothing has used it yet.
        in.gate = &clippingNotifier().gate();
        in.defaults = defaults;
        in.device = [this]() -> std::optional<DeviceNotifier::Device> {
            const auto& o = output.peek();
            if (!o) return std::nullopt;
            const DeviceStatus& s = status.peek();
            // The flag alone is not enough: with dac true but the available rates missing or
            // empty, this is false.
            const bool dac = s.availableRates && !s.availableRates->empty() && s.dac.value_or(false);
            return DeviceNotifier::Device{o->uid, *outputName(), o->kind, o->correction.has_value(), dac};
        };
        in.main = &main_;
        deviceNotifier_ = notifierMakers.device(std::move(in));
        deviceNotifier_->dacSyncOffered = [this] {
            const auto& p = plugins.peek();
            // A missing plugin report or missing settings count as off, so the offer then depends
            // on pluginEnabled alone.
            const bool on = p && p->dacSync && p->dacSync->enabled.value_or(false);
            return pluginEnabled("dac-sync") && !on;
        };
        deviceNotifier_->turnOnDacSync = [this] {
            setDacSync([](DacSyncSettings& s) { s.enabled = true; });
        };
        deviceNotifier_->finds = [this](std::string name) -> Task<bool> { return finds(this, std::move(name)); };
    }
    return *deviceNotifier_;
}

// The store and the name are parameters, so they live in the coroutine's frame and do not depend
// on the closure that started it. A failed search answers false, just like one that found nothing;
// only a cancellation is passed on.
Task<bool> EQStore::finds(EQStore* store, std::string name) {
    auto searching = store->searchHeadphones(std::move(name));
    try {
        auto found = co_await std::move(searching);
        co_return !found.empty();
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        co_return false;
    }
}

ReminderNotifier& EQStore::reminderNotifier() {
    if (!reminderNotifier_) {
        ReminderNotifier::Inputs in;
        in.gate = &clippingNotifier().gate();
        in.defaults = defaults;
        in.clock = [this] { return clock(); };
        in.enabled = [this] { return enabled.peek(); };
        in.playing = [this] {
            const auto& playing = nowPlaying.peek();
            // An unknown playing state counts as not playing, and so does a player that reports
            // playing while the device status is not running.
            return status.peek().running && playing && playing->playing.value_or(false);
        };
        reminderNotifier_ = notifierMakers.reminder(std::move(in));
        // Takes the same path as the user's own switch, so the request, its failure report and the
        // toggle count apply here too.
        reminderNotifier_->turnOn = [this] { setEnabled(true); };
    }
    return *reminderNotifier_;
}

void EQStore::computerWoke() {
    clippingNotifier().woke();
    reminderNotifier().check();
}

// The id decides the kind, the gate decides whether the answer counts, and only then does a
// notifier act.
void EQStore::notificationAnswered(const std::string& id, const std::string& action,
                                   const std::map<std::string, std::string>& info) {
    std::optional<NotificationKind> kind;
    if (id.rfind("clipping.", 0) == 0)
        kind = NotificationKind::problem;
    else
        kind = kindNamed(id);
    // Clipping answers are accepted only with the "clipping." prefix. An unknown id, or one that
    // kindNamed maps to the problem kind without that prefix, is dropped.
    if (!kind || (*kind == NotificationKind::problem && id.rfind("clipping.", 0) != 0)) return;
    if (!clippingNotifier().gate().answer(*kind, info)) return;
    // A missing key reaches the notifier as no value, not as an empty string.
    auto value = [&info](const char* key) -> std::optional<std::string> {
        auto found = info.find(key);
        if (found == info.end()) return std::nullopt;
        return found->second;
    };
    switch (*kind) {
    case NotificationKind::device: deviceNotifier().answered(action, value("uid")); break;
    case NotificationKind::reminder: reminderNotifier().answered(action, value("offSince")); break;
    case NotificationKind::problem:
        // Every action other than "off" opens the panel.
        if (action == "off") {
            if (const auto& service = notifications.peek()) service->set(NotificationKind::problem, false);
        } else {
            clippingNotifier().openPanel();
        }
        break;
    }
}

bool EQStore::notificationMayShow(const std::string& id) {
    // The prefix is 9 characters long, so "clipping.abc" asks about "abc".
    if (id.rfind("clipping.", 0) == 0) return clippingNotifier().showable(id.substr(9));
    const auto kind = kindNamed(id);
    // Ids that belong to no known kind are not held back by the switches or the open windows.
    if (!kind || *kind == NotificationKind::problem) return true;
    const auto& service = notifications.peek();
    NotificationGate& gate = clippingNotifier().gate();
    // Device and reminder notifications need their switch on and neither the panel nor a window
    // open; without a service they are not shown.
    return service && service->on(*kind) && !gate.panelOpen() && !gate.windowOpen();
}

// The callback sits on the service object, so it has to be set again for each new one.
void EQStore::followSwitches() {
    const auto& current = notifications.peek();
    if (!current) return;
    current->switched = [this](NotificationKind kind, bool on) {
        // Switching any kind off reaches the gate. The reminder notifier hears both directions,
        // while the clipping notifier forgets only when its kind is switched on again.
        if (!on) clippingNotifier().gate().switchedOff(kind);
        if (kind == NotificationKind::reminder) reminderNotifier().switched(on);
        if (kind == NotificationKind::problem && on) clippingNotifier().forget();
    };
}

}  // namespace korvel::app
