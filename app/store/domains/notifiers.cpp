// How the notifiers are made: inert ones that hear everything and post nothing, and the
// live ones that post through the desktop.
#include "app/store/domains/notifiers.h"

#include "app/store/domains/clipping_notifier.h"
#include "app/store/domains/device_notifier.h"
#include "app/store/domains/reminder_notifier.h"

namespace korvel::app {

namespace {

// Holds a real gate even though it posts nothing, because the other notifiers and the domain ask
// this one for it. `showable` keeps the base's false, so clipping notices are not presented.
struct InertClipping : ClippingNotifier {
    // The clock is dereferenced here, so the input must not be null; the domain fills in the
    // boot-time clock when it has none.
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

}  // namespace

NotifierMakers NotifierMakers::inert() {
    // The values follow the order of the members in the struct: clipping, device, reminder,
    // centre. The null centre makes the domain pass on a null notification centre.
    return {[](ClippingNotifier::Inputs in) -> std::unique_ptr<ClippingNotifier> { return std::make_unique<InertClipping>(in); },
            [](DeviceNotifier::Inputs) -> std::unique_ptr<DeviceNotifier> { return std::make_unique<InertDevice>(); },
            [](ReminderNotifier::Inputs) -> std::unique_ptr<ReminderNotifier> {
                return std::make_unique<InertReminder>();
            },
            nullptr};
}

NotifierMakers NotifierMakers::live() {
    // Starting from the inert set leaves `centre` null, so the application still has to supply it
    // for anything to be shown.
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

}  // namespace korvel::app
