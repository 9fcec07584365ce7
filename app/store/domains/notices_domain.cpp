// The store's notifiers: built on first use over closures that read the other domains,
// sharing the clipping notifier's gate, and told when the user's notification switches change.
#include "app/store/domains/notices_domain.h"

#include <chrono>

#include "app/store/domains/playback_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/windows_domain.h"

namespace korvel::app {

namespace {

double seconds(std::chrono::nanoseconds span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

NoticesDomain::NoticesDomain(StoreShared& shared, SoundDomain& sound, PluginsDomain& plugins, WindowsDomain& windows,
                             PlaybackDomain& playback, Around around)
    : shared_(shared),
      sound_(sound),
      plugins_(plugins),
      windows_(windows),
      playback_(playback),
      around_(std::move(around)) {}

// The defaults are stored first because the notifiers copy this pointer when they are built. The
// hooks capture just `this`, so setting them builds nothing; the first call through one of them
// does.
void NoticesDomain::install(std::shared_ptr<Defaults> defaults) {
    defaults_ = std::move(defaults);
    // The monotonic clock here does not count suspended time, the boot-time clock does:
    // the application's one boot-time clock, from one origin for the whole process.
    uptime = [] {
        // The static is set on the first call, before the second reading is taken, so that call
        // returns about 0. With an origin of 500 s, a call when the clock shows 560 s returns 60,
        // whichever instance asks.
        static const double origin = BootTimeClock::shared().now();
        return BootTimeClock::shared().now() - origin;
    };
    awake = [] { return seconds(std::chrono::steady_clock::now().time_since_epoch()); };
    // Until now nothing listens: a notifier is built only once the defaults are known.
    followOutput = [this] { clippingNotifier().follow(); };
    userActed = [this] { clippingNotifier().acted(); };
    followEnabled = [this] { reminderNotifier().followEnabled(); };
    checkReminder = [this] { reminderNotifier().check(); };
    // Registered before the value is set below, so that the first service is also a change to hear
    // and gets its `switched` hook.
    notifications_.onChange([this](const std::shared_ptr<Notifications>&) { followSwitches(); });
    notifications_.set(std::make_shared<Notifications>(defaults_, [this]() -> std::shared_ptr<NotificationCentre> {
        // The maker is read when the centre is asked for, not during `install`, so one assigned
        // later still counts.
        return makers.centre ? makers.centre() : nullptr;
    }));
}

// Has a value exactly when there is an output, which is why the closures below dereference it
// straight after their own check of the output. If both names are missing the result is an empty
// string, not nullopt.
std::optional<std::string> NoticesDomain::outputName() const {
    const auto& o = sound_.output().peek();
    if (!o) return std::nullopt;
    if (around_.status.peek().outputName) return around_.status.peek().outputName;
    return o->name.value_or("");
}

// Builds the notifier on the first call and returns the same one from then on. The closures read
// current values whenever they are called, but `defaults` and `clock` are taken once: assigning
// either after the first call does not reach the notifier.
ClippingNotifier& NoticesDomain::clippingNotifier() {
    if (!clipping_) {
        ClippingNotifier::Inputs in;
        in.notifications = [this] { return notifications_.peek(); };
        in.defaults = defaults_;
        // Goes through the member at each call, so a function put in its place later is the one
        // that is read.
        in.uptime = [this] { return uptime(); };
        in.awake = [this] { return awake(); };
        in.output = [this]() -> std::optional<ClippingNotifier::Output> {
            const auto& o = sound_.output().peek();
            if (!o) return std::nullopt;
            return ClippingNotifier::Output{o->uid, *outputName(), o->kind};
        };
        in.panelOpen = [this] { return windows_.panelOpen().peek(); };
        in.running = [this] { return around_.status.peek().running; };
        in.clock = clock ? clock : &BootTimeClock::shared();
        clipping_ = makers.clipping(std::move(in));
    }
    return *clipping_;
}

DeviceNotifier& NoticesDomain::deviceNotifier() {
    if (!device_) {
        DeviceNotifier::Inputs in;
        // Asking for the gate builds the clipping notifier if need be. `clipping_` is declared
        // before `device_` and `reminder_` and is therefore destroyed after them, so a gate it
        // owns outlasts the raw pointers they hold.
        in.gate = &clippingNotifier().gate();
        in.defaults = defaults_;
        in.device = [this]() -> std::optional<DeviceNotifier::Device> {
            const auto& o = sound_.output().peek();
            if (!o) return std::nullopt;
            const DeviceStatus& s = around_.status.peek();
            // Needs both a non-empty list of rates and the flag: a device flagged as a DAC with an
            // empty or missing list gives false, and so does a missing flag.
            const bool dac = s.availableRates && !s.availableRates->empty() && s.dac.value_or(false);
            return DeviceNotifier::Device{o->uid, *outputName(), o->kind, o->correction.has_value(), dac};
        };
        in.main = &shared_.main();
        device_ = makers.device(std::move(in));
        device_->dacSyncOffered = [this] {
            const auto& p = plugins_.plugins().peek();
            // Missing plugins or settings count as off, so the offer then depends on the plugin
            // being enabled alone.
            const bool on = p && p->dacSync && p->dacSync->enabled.value_or(false);
            return plugins_.pluginEnabled("dac-sync") && !on;
        };
        device_->turnOnDacSync = [this] {
            plugins_.setDacSync([](DacSyncSettings& s) { s.enabled = true; });
        };
        device_->finds = [this](std::string name) -> Task<bool> { return finds(around_.searchHeadphones, std::move(name)); };
    }
    return *device_;
}

// Static, with both parameters by value, so the coroutine frame owns what it uses and never
// touches the domain after a suspension. Holding `search` in the frame also keeps its captures
// alive while the search runs.
Task<bool> NoticesDomain::finds(std::function<Task<std::vector<Headphone>>(std::string)> search, std::string name) {
    auto searching = search(std::move(name));
    try {
        auto found = co_await std::move(searching);
        co_return !found.empty();
    } catch (const Cancelled&) {
        // Cancellation has to reach whoever awaits this task; any other failure reads as no
        // headphone found.
        throw;
    } catch (...) {
        co_return false;
    }
}

ReminderNotifier& NoticesDomain::reminderNotifier() {
    if (!reminder_) {
        ReminderNotifier::Inputs in;
        in.gate = &clippingNotifier().gate();
        in.defaults = defaults_;
        in.clock = [this] { return shared_.now(); };
        in.enabled = [this] { return around_.enabled.peek(); };
        in.playing = [this] {
            const auto& playing = playback_.nowPlaying().peek();
            // Unknown playback counts as not playing, and a player that reports playing does not
            // count while the device status is not running.
            return around_.status.peek().running && playing && playing->playing.value_or(false);
        };
        reminder_ = makers.reminder(std::move(in));
        reminder_->turnOn = [this] { around_.setEnabled(true); };
    }
    return *reminder_;
}

// Either call builds its notifier if nothing has used it yet, so waking before the first notice
// still works.
void NoticesDomain::computerWoke() {
    clippingNotifier().woke();
    reminderNotifier().check();
}

void NoticesDomain::notificationAnswered(const std::string& id, const std::string& action,
                                         const std::map<std::string, std::string>& info) {
    std::optional<NotificationKind> kind;
    if (id.rfind("clipping.", 0) == 0)
        kind = NotificationKind::problem;
    else
        kind = kindNamed(id);
    // The problem kind is reached through the "clipping." prefix alone; an identifier that merely
    // names that kind is dropped, like an unknown one. This comes before the gate is asked,
    // because a matching answer uses up the open question.
    if (!kind || (*kind == NotificationKind::problem && id.rfind("clipping.", 0) != 0)) return;
    if (!clippingNotifier().gate().answer(*kind, info)) return;
    auto value = [&info](const char* key) -> std::optional<std::string> {
        auto found = info.find(key);
        if (found == info.end()) return std::nullopt;
        return found->second;
    };
    switch (*kind) {
    case NotificationKind::device: deviceNotifier().answered(action, value("uid")); break;
    case NotificationKind::reminder: reminderNotifier().answered(action, value("offSince")); break;
    case NotificationKind::problem:
        // "off" turns the switch off, and every other action, an empty one included, opens the
        // panel.
        if (action == "off") {
            if (const auto& service = notifications_.peek()) service->set(NotificationKind::problem, false);
        } else {
            clippingNotifier().openPanel();
        }
        break;
    }
}

bool NoticesDomain::notificationMayShow(const std::string& id) {
    // The prefix is 9 characters long, so "clipping.abc" asks about the output key "abc".
    if (id.rfind("clipping.", 0) == 0) return clippingNotifier().showable(id.substr(9));
    const auto kind = kindNamed(id);
    // Identifiers that belong to no kind handled here are let through; the switch, panel and
    // window checks below apply to the device and reminder kinds.
    if (!kind || *kind == NotificationKind::problem) return true;
    const auto& service = notifications_.peek();
    NotificationGate& gate = clippingNotifier().gate();
    return service && service->on(*kind) && !gate.panelOpen() && !gate.windowOpen();
}

// Has to run for each new service, since the hook sits on the service object and a replacement
// starts without it.
void NoticesDomain::followSwitches() {
    const auto& current = notifications_.peek();
    if (!current) return;
    current->switched = [this](NotificationKind kind, bool on) {
        // The gate drops the kind's timers and open question before the reminder notifier hears of
        // the change, so the notifier does not meet its old checks still pending.
        if (!on) clippingNotifier().gate().switchedOff(kind);
        if (kind == NotificationKind::reminder) reminderNotifier().switched(on);
        if (kind == NotificationKind::problem && on) clippingNotifier().forget();
    };
}

}  // namespace korvel::app
