/*
 * Asks the user once about an output device that becomes current, and acts on the answer. `follow`
 * notices the change and, after a settling delay, `settled` decides whether a question is needed
 * and hands it to the gate, which gets callbacks that check the device again. A list of uids in
 * the defaults keeps a device from being asked about twice. Answers lead to the headphone picker
 * or the Outputs settings, and `follow` picks up the kind chosen there. Work that runs later holds
 * a weak reference to `alive_` and checks it before touching the notifier.
 */
#include "app/store/domains/device_notifier.h"

#include <algorithm>

#include "app/client/app_message.h"

namespace korvel::app {

namespace {
const char* const kAsked = "devicesAsked";
const std::string kBuiltIn = "BuiltIn";

// Searching backwards from position 0 makes this a prefix test: "BuiltInSpeaker" matches,
// "MyBuiltIn" does not.
bool builtIn(const std::string& uid) { return uid.rfind(kBuiltIn, 0) == 0; }
}  // namespace

LiveDeviceNotifier::LiveDeviceNotifier(Inputs inputs) : in_(std::move(inputs)) {}

LiveDeviceNotifier::~LiveDeviceNotifier() { *alive_ = false; }

NotificationRequest LiveDeviceNotifier::request(const Device& device, const std::string& category) {
    if (category == "device")
        return NotificationGate::request(
            "device", category, AppMessage::filled("Set up %@?", {device.name}).text,
            localized("Say whether it is headphones or speakers, and korvel can correct its sound."), {{"uid", device.uid}});
    // Both DAC categories share this text; they differ only in the category passed on.
    return NotificationGate::request("device", category, AppMessage::filled("New DAC: %@", {device.name}).text,
                                     localized("Tell korvel what you listen on."), {{"uid", device.uid}});
}

bool LiveDeviceNotifier::asked(const std::string& uid) const {
    const auto list = in_.defaults->texts(kAsked);
    return list && std::find(list->begin(), list->end(), uid) != list->end();
}

bool LiveDeviceNotifier::switchOn() const {
    const auto service = in_.gate->notifications();
    return service && service->on(NotificationKind::device);
}

bool LiveDeviceNotifier::stillCurrent(const std::string& uid) const {
    const auto now = in_.device();
    return now && now->uid == uid;
}

void LiveDeviceNotifier::record(const std::string& uid) {
    if (asked(uid)) return;
    auto list = in_.defaults->texts(kAsked).value_or(std::vector<std::string>{});
    list.push_back(uid);
    in_.defaults->set(kAsked, list);
}

void LiveDeviceNotifier::forget(const std::string& uid) {
    auto list = in_.defaults->texts(kAsked);
    // A missing list stays missing, because `follow` takes its absence for the first run.
    if (!list) return;
    std::erase(*list, uid);
    in_.defaults->set(kAsked, *list);
}

void LiveDeviceNotifier::follow() {
    const auto d = in_.device();
    if (!d) {
        // Forgetting the uid makes the same device count as a change when it returns.
        current_.reset();
        return;
    }
    // The device being set up in the Outputs settings got its kind: headphones go on to
    // the picker.
    if (settingUp_ && settingUp_->uid == d->uid && settingUp_->kind != d->kind) {
        settingUp_.reset();
        if (d->kind == OutputKind::headphones && !d->corrected) pick(*d);
    }
    // Must stay below the kind check: choosing a kind keeps the uid, so returning earlier would
    // miss it.
    if (current_ == d->uid) return;
    current_ = d->uid;
    if (!in_.defaults->texts(kAsked) || onboarding()) {  // the first run, or the onboarding asks
        record(d->uid);
        return;
    }
    if (asked(d->uid)) return;
    // Each wait gets its own number. If A waits with 1 and B then takes 2, A's callback finds 1 !=
    // 2 and does nothing.
    const std::uint64_t n = ++serial_;
    std::weak_ptr<bool> alive = alive_;
    in_.gate->after(NotificationKind::device, settle, [this, alive, uid = d->uid, n] {
        if (!alive.expired()) settled(uid, n);
    });
}

void LiveDeviceNotifier::settled(const std::string& uid, std::uint64_t n) {
    if (n != serial_) return;
    const auto d = in_.device();
    if (!d || d->uid != uid || asked(uid) || onboarding()) return;
    // Devices that need no question: nameless, corrected, built in, or of a known kind
    // unless a DAC.
    if (d->name.empty() || d->corrected || builtIn(uid) || (d->kind && !d->dac)) {
        // Recorded although nothing was asked, so the device is not examined again.
        record(uid);
        return;
    }
    if (!switchOn() || in_.gate->panelOpen() || in_.gate->windowOpen()) return;  // a later change may ask
    std::weak_ptr<bool> alive = alive_;
    in_.gate->send(
        NotificationKind::device,
        [this, alive, uid] { return !alive.expired() && stillCurrent(uid) && !onboarding(); },
        [this, alive, uid] {
            if (!alive.expired()) forget(uid);  // asked at a later change
        },
        [this, alive, uid]() -> std::optional<NotificationRequest> {
            if (alive.expired()) return std::nullopt;
            const auto now = in_.device();
            // Checked again because device, list and onboarding may have changed since the gate
            // took the question.
            if (!now || now->uid != uid || asked(uid) || onboarding()) return std::nullopt;
            const bool offered = dacSyncOffered && dacSyncOffered();
            if (now->corrected || builtIn(uid)) return std::nullopt;
            if (now->dac) {
                // Recorded only as the request is made; DACs come before the kind test, since a
                // DAC is asked about even when its kind is known.
                record(uid);
                return request(*now, offered ? "device.dacSync" : "device.dac");
            }
            if (now->kind) return std::nullopt;
            record(uid);
            return request(*now, "device");
        });
}

void LiveDeviceNotifier::answered(const std::string& action, const std::optional<std::string>& uid) {
    std::optional<Device> d;
    // An answer about a device that is no longer current leaves `d` empty. "off" works regardless,
    // while "setUp" then just opens the Outputs settings.
    if (switchOn() && uid)
        if (auto now = in_.device(); now && now->uid == *uid) d = std::move(now);
    if (action == "off") {
        if (const auto service = in_.gate->notifications()) service->set(NotificationKind::device, false);
    } else if (action == "dacSync") {
        if (d && d->dac && dacSyncOffered && dacSyncOffered() && turnOnDacSync) turnOnDacSync();
    } else if (action == "setUp" || action == kDefaultNotificationAction) {
        setUp(d);
    }
}

void LiveDeviceNotifier::setUp(const std::optional<Device>& d) {
    if (d && d->kind == OutputKind::headphones && !d->corrected) {
        pick(*d);
        return;
    }
    // Keeps the kind as it is now, so `follow` can tell when it changes, such as from none to
    // headphones, and go on to the picker.
    if (d) settingUp_ = SettingUp{d->uid, d->kind};
    openOutputs();
}

void LiveDeviceNotifier::pick(const Device& d) {
    picking = d.uid;
    if (!in_.main) return;
    opening_ = ScopedJob(spawn(*in_.main, openPicker(alive_, this, d)));
}

// The device is taken by value to outlive the caller. After the await `alive` is tested before
// `self` is read, and a newer pick or another current device ends this one.
Task<void> LiveDeviceNotifier::openPicker(std::weak_ptr<bool> alive, LiveDeviceNotifier* self, Device d) {
    bool found = false;
    if (!d.name.empty() && !alive.expired() && self->finds) found = co_await self->finds(d.name);
    if (alive.expired() || self->picking != d.uid || !self->stillCurrent(d.uid)) co_return;
    self->openHeadphones(found ? std::optional<std::string>(d.name) : std::nullopt);
}

}  // namespace korvel::app
