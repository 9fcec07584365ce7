#pragma once
// A notification centre for tests: it records what it is given, answers the permission it
// is told, and holds a hand-over open when the test says so.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/system/notification_centre.h"

namespace korvel::app::testing {

class ScriptedCentre final : public NotificationCentre {
public:
    NotificationPermission permission = NotificationPermission::authorized;
    bool holdAdds = false;  // leave hand-overs unanswered
    std::vector<NotificationRequest> added;
    std::vector<std::string> removed;
    std::vector<std::string> shown;  // what it reports as still on screen
    std::vector<std::function<void()>> heldAdds;
    std::vector<std::function<void(NotificationPermission)>> heldReads;
    bool holdReads = false;
    int authorizationRequests = 0;

    void requestAuthorization(std::function<void()> done) override {
        ++authorizationRequests;
        if (permission == NotificationPermission::notDetermined) permission = NotificationPermission::authorized;
        done();
    }
    void authorizationStatus(std::function<void(NotificationPermission)> done) override {
        if (holdReads)
            heldReads.push_back(std::move(done));
        else
            done(permission);
    }
    void add(NotificationRequest request, std::function<void(std::optional<std::string>)> done) override {
        added.push_back(request);
        shown.push_back(request.identifier);
        if (holdAdds)
            heldAdds.push_back([done] { done(std::nullopt); });
        else
            done(std::nullopt);
    }
    void delivered(std::function<void(std::vector<std::string>)> done) override { done(shown); }
    void removeDelivered(const std::vector<std::string>& identifiers) override {
        for (const auto& id : identifiers) {
            removed.push_back(id);
            std::erase(shown, id);
        }
    }
    void setCategories(std::vector<NotificationCategory>) override {}
};

}  // namespace korvel::app::testing
