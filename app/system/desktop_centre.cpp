/*
 * Shows the application's notices through the session bus and keeps two maps in step: identifier
 * to the service's number, and number back to identifier and info. `add` fills both once the
 * service has answered with a number; a click uses the number to recover what was shown, and a
 * close or `removeDelivered` drops the pair through `forget`. The connection is given the main
 * executor to post its jobs to, and the maps carry no lock, so the methods belong on that executor
 * too.
 */
#include "app/system/desktop_centre.h"

#include "app/client/app_message.h"
#include "app/support/log.h"
#include "platform/notify/desktop_notifications.h"

namespace korvel::app {

using platform::notify::DesktopNotifications;

std::shared_ptr<DesktopCentre> DesktopCentre::connect(Executor& main, std::optional<std::string> address) {
    std::shared_ptr<DesktopCentre> centre(new DesktopCentre());
    std::string why;
    std::weak_ptr<bool> alive = centre->alive_;
    // `main` is captured by reference, so the executor must outlive the connection.
    centre->bus_ = DesktopNotifications::connect(
        [&main](std::function<void()> job) { main.post(std::move(job)); }, std::move(address), &why);
    if (!centre->bus_) {
        appLog("korvel: notifications cannot be shown: " + why);
        return nullptr;
    }
    // A raw pointer, since a shared one held by the centre's own connection would form a cycle and
    // keep the centre alive for good.
    DesktopCentre* self = centre.get();
    centre->bus_->actionInvoked = [self](std::uint32_t number, const std::string& action) {
        auto found = self->byNumber_.find(number);
        if (found == self->byNumber_.end()) return;  // another application's notice
        // Copied, because the handler may call `removeDelivered`, which erases the entry `found`
        // points to.
        const Shown shown = found->second;
        if (self->answered) self->answered(shown.identifier, action, shown.info);
    };
    centre->bus_->closed = [self](std::uint32_t number, std::uint32_t) { self->forget(number); };
    return centre;
}

DesktopCentre::~DesktopCentre() { *alive_ = false; }

void DesktopCentre::forget(std::uint32_t number) {
    auto found = byNumber_.find(number);
    if (found == byNumber_.end()) return;
    auto named = byIdentifier_.find(found->second.identifier);
    // Erased only while it still leads to this number, so that an identifier that has moved on to
    // a newer notice keeps its entry.
    if (named != byIdentifier_.end() && named->second == number) byIdentifier_.erase(named);
    byNumber_.erase(found);
}

void DesktopCentre::requestAuthorization(std::function<void()> done) { done(); }

void DesktopCentre::authorizationStatus(std::function<void(NotificationPermission)> done) {
    done(NotificationPermission::authorized);
}

void DesktopCentre::add(NotificationRequest request, std::function<void(std::optional<std::string>)> done) {
    platform::notify::Notice notice;
    notice.application = "korvel";
    notice.desktopEntry = "korvel";
    notice.title = request.title;
    notice.body = request.body;
    // The click on the notice itself answers like the system's default action.
    notice.actions.emplace_back(kDefaultNotificationAction, localized("Open korvel"));
    // A category that was never set adds no buttons: the notice then has its default action alone.
    if (auto category = categories_.find(request.category); category != categories_.end())
        for (const auto& action : category->second.actions) notice.actions.push_back(action);
    if (auto shown = byIdentifier_.find(request.identifier); shown != byIdentifier_.end()) notice.replaces = shown->second;
    std::weak_ptr<bool> alive = alive_;
    bus_->notify(std::move(notice), [this, alive, request = std::move(request), done = std::move(done)](
                                        DesktopNotifications::Shown shown) {
        // `alive_` is the last member, so it is gone before the connection is destroyed; an answer
        // that comes during or after that touches nothing here, and `done` is not called.
        if (alive.expired()) return;
        if (const std::string* why = std::get_if<std::string>(&shown)) {
            done(*why);
            return;
        }
        const std::uint32_t number = std::get<std::uint32_t>(shown);
        // The service may answer with a new number instead of the replaced one: with 7 on record
        // and 9 answered, 7's entry goes, so a late close of 7 finds nothing in `forget`.
        if (auto old = byIdentifier_.find(request.identifier); old != byIdentifier_.end() && old->second != number)
            byNumber_.erase(old->second);
        byIdentifier_[request.identifier] = number;
        byNumber_[number] = Shown{request.identifier, request.info};
        done(std::nullopt);
    });
}

void DesktopCentre::delivered(std::function<void(std::vector<std::string>)> done) {
    std::vector<std::string> identifiers;
    for (const auto& [number, shown] : byNumber_) identifiers.push_back(shown.identifier);
    done(std::move(identifiers));
}

void DesktopCentre::removeDelivered(const std::vector<std::string>& identifiers) {
    for (const std::string& identifier : identifiers) {
        auto found = byIdentifier_.find(identifier);
        if (found == byIdentifier_.end()) continue;
        // Copied first, since `forget` erases the entry `found` points to.
        const std::uint32_t number = found->second;
        bus_->close(number);
        forget(number);
    }
}

void DesktopCentre::setCategories(std::vector<NotificationCategory> categories) {
    categories_.clear();
    // The key is read before the assignment moves the category's contents; of two with one
    // identifier the last stays.
    for (auto& category : categories) categories_[category.identifier] = std::move(category);
}

}  // namespace korvel::app
