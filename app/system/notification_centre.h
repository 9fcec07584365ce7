#pragma once
// What the application asks of the desktop's notification service: permission, showing
// a notice with a category's action buttons, the notices still on screen and their
// removal, and the user's answers. `DesktopCentre` is the desktop's; tests use their own.
// Main thread only; every completion runs on the main thread.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::app {

enum class NotificationPermission { notDetermined, denied, authorized, provisional, ephemeral };

// A notice. `identifier` names it: a later notice with the same identifier replaces it.
struct NotificationRequest {
    std::string identifier;
    std::string category;
    std::string title;
    std::string body;
    std::map<std::string, std::string> info;
    bool operator==(const NotificationRequest&) const = default;
};

// The buttons a category's notices carry: (action, title) in order.
struct NotificationCategory {
    std::string identifier;
    std::vector<std::pair<std::string, std::string>> actions;
    bool operator==(const NotificationCategory&) const = default;
};

// The action a click on the notice itself reports.
inline constexpr const char* kDefaultNotificationAction = "default";

class NotificationCentre {
public:
    virtual ~NotificationCentre() = default;
    virtual void requestAuthorization(std::function<void()> done) = 0;
    virtual void authorizationStatus(std::function<void(NotificationPermission)> done) = 0;
    // `done` gets why the notice was not shown, or none.
    virtual void add(NotificationRequest request, std::function<void(std::optional<std::string>)> done) = 0;
    // The identifiers of our notices still on screen.
    virtual void delivered(std::function<void(std::vector<std::string>)> done) = 0;
    virtual void removeDelivered(const std::vector<std::string>& identifiers) = 0;
    virtual void setCategories(std::vector<NotificationCategory> categories) = 0;
    // The user chose an action of a notice (identifier, action, the notice's info); set
    // by the application.
    std::function<void(const std::string&, const std::string&, const std::map<std::string, std::string>&)> answered;
};

}  // namespace korvel::app
