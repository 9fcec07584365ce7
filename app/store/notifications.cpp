/*
 * Keeps the switches in `Defaults` and passes everything else to one centre, whose answers come
 * back through callbacks. The callbacks that `status` and `allow` hand over hold a weak pointer to
 * `alive_`, so an answer arriving after the object is gone touches none of its members. `known_`
 * changes only through `status`, which is why `allow` ends in a `status` read. Without a centre,
 * `status`, `post` and `delivered` still call back, at once, so a caller waiting for its callback
 * is not left hanging.
 */
#include "app/store/notifications.h"

#include "app/client/app_message.h"
#include "app/support/log.h"

namespace korvel::app {

namespace {

const char* keyOf(NotificationKind kind) {
    switch (kind) {
    case NotificationKind::problem: return "notificationsOn";
    case NotificationKind::device: return "notificationsDevices";
    case NotificationKind::reminder: return "notificationsReminders";
    }
    return "notificationsOn";
}

}  // namespace

const char* kindName(NotificationKind kind) {
    switch (kind) {
    case NotificationKind::problem: return "problem";
    case NotificationKind::device: return "device";
    case NotificationKind::reminder: return "reminder";
    }
    return "problem";
}

// Compares with `kindName` itself, so the two directions cannot drift apart; a new kind must also
// join the list in the loop.
std::optional<NotificationKind> kindNamed(const std::string& name) {
    for (NotificationKind kind : {NotificationKind::problem, NotificationKind::device, NotificationKind::reminder})
        if (name == kindName(kind)) return kind;
    return std::nullopt;
}

// The identifier "off" recurs in every category, so it tells a handler nothing without the
// category.
std::vector<NotificationCategory> notificationCategories() {
    // Each action's title in the user's language, its English text the key.
    const auto action = [](const char* identifier, const char* title) {
        return std::pair<std::string, std::string>{identifier, localized(title)};
    };
    const auto setUp = action("setUp", "Set Up"), off = action("off", "Don't Ask About New Devices");
    return {
        {"problem", {action("off", "Turn Off Clipping Alerts")}},
        {"device", {setUp, action("notNow", "Not Now"), off}},
        {"device.dac", {setUp, off}},
        {"device.dacSync", {setUp, action("dacSync", "Turn On RER Odud"), off}},
        {"reminder", {action("turnOn", "Turn On"), action("keepOff", "Keep Off"), action("off", "Don't Remind Me")}},
    };
}

Notifications::Notifications(std::shared_ptr<Defaults> given, MakeCentre makeCentre)
    : defaults(given ? std::move(given) : std::make_shared<MemoryDefaults>()), makeCentre_(std::move(makeCentre)) {}

bool Notifications::on(NotificationKind kind) const { return defaults->boolean(keyOf(kind)).value_or(true); }

void Notifications::set(NotificationKind kind, bool value) {
    // Read before the write. A missing key reads as on, so setting true there writes the key but
    // leaves `switched` uncalled.
    const bool was = on(kind);
    defaults->set(keyOf(kind), value);
    if (was != value && switched) switched(kind, value);
}

NotificationCentre* Notifications::centre() {
    if (!made_) {
        // Set before the maker runs, so a maker that returns nothing is not asked again.
        made_ = true;
        if (makeCentre_) centre_ = makeCentre_();
    }
    return centre_.get();
}

void Notifications::status(std::function<void(NotificationPermission)> done) {
    const std::uint64_t ticket = ++reads_;
    std::weak_ptr<bool> alive = alive_;
    auto apply = [this, alive, ticket, done = std::move(done)](NotificationPermission status) {
        // `alive` is tested first because `reads_` lives in the object. With two reads open,
        // tickets 1 and 2, the answer to 1 leaves `known_` alone, yet its `done` still runs.
        if (!alive.expired() && ticket == reads_) known_ = status;
        if (done) done(status);
    };
    if (NotificationCentre* c = centre())
        c->authorizationStatus(std::move(apply));
    else
        apply(NotificationPermission::notDetermined);
}

void Notifications::allow() {
    defaults->set("notificationsPostponed", nullptr);
    NotificationCentre* c = centre();
    if (asking_ || !c) return;
    // Held until the closing `status` read answers; a second call in between only clears the
    // postponement.
    asking_ = true;
    std::weak_ptr<bool> alive = alive_;
    auto refresh = [this, alive] {
        if (alive.expired()) return;
        status([this, alive](NotificationPermission) {
            if (!alive.expired()) asking_ = false;
        });
    };
    // The raw `c` is kept alive by `centre_`, so it may be used only after the `alive` test.
    c->authorizationStatus([this, alive, c, refresh](NotificationPermission status) {
        if (alive.expired()) return;
        if (status == NotificationPermission::notDetermined)
            c->requestAuthorization(refresh);
        else
            refresh();
    });
}

void Notifications::post(NotificationRequest request, std::function<void()> done) {
    NotificationCentre* c = centre();
    if (!c) {
        if (done) done();
        return;
    }
    c->add(std::move(request), [done = std::move(done)](std::optional<std::string> failure) {
        if (failure) appLog("korvel: a notification was not shown: " + *failure);
        if (done) done();
    });
}

void Notifications::delivered(std::function<void(std::vector<std::string>)> done) {
    if (NotificationCentre* c = centre())
        c->delivered(std::move(done));
    else
        done({});
}

void Notifications::remove(const std::string& identifier) {
    if (NotificationCentre* c = centre()) c->removeDelivered({identifier});
}

}  // namespace korvel::app
