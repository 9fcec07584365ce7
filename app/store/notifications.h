#pragma once
// The notifications service: the user's three notification switches (kept in the user's
// defaults), the permission last read from the desktop, and every call into the desktop's
// notification centre. The centre is made on first use; without one nothing is shown.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/support/defaults.h"
#include "app/system/notification_centre.h"

namespace korvel::app {

enum class NotificationKind { problem, device, reminder };

// "problem", "device", "reminder"; and back (none for any other text).
const char* kindName(NotificationKind kind);
std::optional<NotificationKind> kindNamed(const std::string& name);

// The categories and their buttons, as the desktop is told them at launch.
std::vector<NotificationCategory> notificationCategories();

class Notifications {
public:
    using MakeCentre = std::function<std::shared_ptr<NotificationCentre>()>;
    // Without defaults, switches live in memory; without a maker, there is no centre.
    explicit Notifications(std::shared_ptr<Defaults> defaults = nullptr, MakeCentre makeCentre = nullptr);

    // The switch of a kind ("notificationsOn", "notificationsDevices",
    // "notificationsReminders"; a missing key or a value that is not a flag reads as on).
    bool on(NotificationKind kind) const;
    // Writes the key always; calls `switched` only when the value changed.
    void set(NotificationKind kind, bool value);
    std::function<void(NotificationKind, bool)> switched;

    // The permission last read; none before the first read.
    std::optional<NotificationPermission> known() const { return known_; }
    bool asking() const { return asking_; }
    // Reads the permission (not determined without a centre); only the newest read sets
    // `known`.
    void status(std::function<void(NotificationPermission)> done);
    // Asks for permission once, unless decided already; forgets a postponement.
    void allow();
    void post(NotificationRequest request, std::function<void()> done = nullptr);
    void delivered(std::function<void(std::vector<std::string>)> done);
    void remove(const std::string& identifier);

    std::shared_ptr<Defaults> defaults;

private:
    NotificationCentre* centre();
    MakeCentre makeCentre_;
    std::shared_ptr<NotificationCentre> centre_;
    bool made_ = false;
    std::optional<NotificationPermission> known_;
    bool asking_ = false;
    std::uint64_t reads_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
    ~Notifications() { *alive_ = false; }
};

}  // namespace korvel::app
