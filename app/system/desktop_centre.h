#pragma once
// The notification centre of a Linux desktop: org.freedesktop.Notifications on the session
// bus. The desktop asks no permission of applications, so it counts as granted. A notice
// keeps its identifier and info here, since the service knows only its own numbers; a
// notice with an identifier still on screen is replaced in place.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/executor.h"
#include "app/system/notification_centre.h"

namespace korvel::platform::notify {
class DesktopNotifications;
}

namespace korvel::app {

class DesktopCentre final : public NotificationCentre {
public:
    // None, with a "korvel: " log line, when there is no session bus.
    static std::shared_ptr<DesktopCentre> connect(Executor& main, std::optional<std::string> address = std::nullopt);
    ~DesktopCentre() override;

    void requestAuthorization(std::function<void()> done) override;
    void authorizationStatus(std::function<void(NotificationPermission)> done) override;
    void add(NotificationRequest request, std::function<void(std::optional<std::string>)> done) override;
    void delivered(std::function<void(std::vector<std::string>)> done) override;
    void removeDelivered(const std::vector<std::string>& identifiers) override;
    void setCategories(std::vector<NotificationCategory> categories) override;

private:
    DesktopCentre() = default;
    struct Shown {
        std::string identifier;
        std::map<std::string, std::string> info;
    };
    std::unique_ptr<platform::notify::DesktopNotifications> bus_;
    std::map<std::string, NotificationCategory> categories_;
    std::map<std::string, std::uint32_t> byIdentifier_;
    std::map<std::uint32_t, Shown> byNumber_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    void forget(std::uint32_t number);
};

}  // namespace korvel::app
