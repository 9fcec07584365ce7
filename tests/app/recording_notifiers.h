/*
 * Gives the store makers whose notifiers append a line to one shared record instead of doing any
 * work. Makers and notifiers each hold a shared pointer to it, so a test that keeps its own can
 * still read it after they are gone. The three kinds write to the same list, which therefore also
 * shows the order of calls between them. The gate is the exception: it records, then still runs
 * the base behaviour.
 */
#pragma once
// Notifiers that record what the store tells them, and keep the inputs it built them with.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/store/domains/notifiers.h"

namespace korvel::app::testing {

struct NotifierRecord {
    std::vector<std::string> calls;  // "clipping.follow", "gate.switchedOff problem", …
    // Each of the three keeps only the latest build's inputs and is empty until that kind's maker
    // has run.
    std::optional<ClippingNotifier::Inputs> clippingInputs;
    std::optional<DeviceNotifier::Inputs> deviceInputs;
    std::optional<ReminderNotifier::Inputs> reminderInputs;
    // Counts builds of all kinds together: one of each makes 3.
    int built = 0;
};

inline NotifierMakers recordingNotifiers(std::shared_ptr<NotifierRecord> record) {
    struct Gate : NotificationGate {
        using NotificationGate::NotificationGate;
        // Set by the maker after construction, so nothing may call switchedOff() before then.
        std::shared_ptr<NotifierRecord> r;
        void switchedOff(NotificationKind kind) override {
            r->calls.push_back(std::string("gate.switchedOff ") + kindName(kind));
            NotificationGate::switchedOff(kind);
        }
    };
    struct Clip : ClippingNotifier {
        // Dereferences the clock, so the inputs must carry one, and hands the gate its arguments
        // at construction.
        explicit Clip(const ClippingNotifier::Inputs& in) : shared(in.notifications, in.panelOpen, *in.clock) {}
        std::shared_ptr<NotifierRecord> r;
        Gate shared;
        NotificationGate& gate() override { return shared; }
        void follow() override { r->calls.push_back("clipping.follow"); }
        void saw(const Clipping&) override { r->calls.push_back("clipping.saw"); }
        void clear() override { r->calls.push_back("clipping.clear"); }
        void acted() override { r->calls.push_back("clipping.acted"); }
        void forget() override { r->calls.push_back("clipping.forget"); }
    };
    struct Device : DeviceNotifier {
        std::shared_ptr<NotifierRecord> r;
        void follow() override { r->calls.push_back("device.follow"); }
        void record(const std::string& uid) override { r->calls.push_back("device.record " + uid); }
    };
    struct Reminder : ReminderNotifier {
        std::shared_ptr<NotifierRecord> r;
        void followEnabled() override { r->calls.push_back("reminder.followEnabled"); }
        void switched(bool on) override { r->calls.push_back(on ? "reminder.switched on" : "reminder.switched off"); }
        void check() override { r->calls.push_back("reminder.check"); }
    };
    return {[record](ClippingNotifier::Inputs in) -> std::unique_ptr<ClippingNotifier> {
                ++record->built;
                record->clippingInputs = in;
                auto n = std::make_unique<Clip>(in);
                n->r = record;
                // The gate keeps its own pointer; without this line its first switchedOff() would
                // go through a null one.
                n->shared.r = record;
                return n;
            },
            [record](DeviceNotifier::Inputs in) -> std::unique_ptr<DeviceNotifier> {
                ++record->built;
                record->deviceInputs = in;
                auto n = std::make_unique<Device>();
                n->r = record;
                return n;
            },
            [record](ReminderNotifier::Inputs in) -> std::unique_ptr<ReminderNotifier> {
                ++record->built;
                record->reminderInputs = in;
                auto n = std::make_unique<Reminder>();
                n->r = record;
                return n;
            }};
}

}  // namespace korvel::app::testing
