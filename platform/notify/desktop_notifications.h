#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the D-Bus session
// bus): shows a notice with a title, a body and action buttons, closes it again, and
// reports which action the user chose and when a notice went away. sd-bus underneath, on
// a thread of its own; every answer is handed to `deliver`, which runs it on the
// caller's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvel::platform::notify {

struct Notice {
    std::string application;  // the application's name as the server shows it
    std::string title;
    std::string body;
    // (key, label) pairs in order; the key "default" is the click on the notice itself.
    std::vector<std::pair<std::string, std::string>> actions;
    std::uint32_t replaces = 0;  // a notice of ours that this one replaces; 0: none
    std::string desktopEntry;    // the application's desktop entry, without ".desktop"
};

class DesktopNotifications {
public:
    using Deliver = std::function<void(std::function<void()>)>;
    // The server's number for a shown notice, or why it was not shown.
    using Shown = std::variant<std::uint32_t, std::string>;

    // Connects to the session bus, or to the bus at `address`; none, with the reason in
    // `why`, when there is no bus.
    static std::unique_ptr<DesktopNotifications> connect(Deliver deliver, std::optional<std::string> address,
                                                         std::string* why);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // Any thread. `done` runs through `deliver`, once.
    void notify(Notice notice, std::function<void(Shown)> done);
    // Any thread. Closes a notice of ours; nothing when it is gone already.
    void close(std::uint32_t id);

    // Set before the first notice; run through `deliver`. The server's reasons for a
    // close: 1 expired, 2 dismissed by the user, 3 closed by a call, 4 other.
    std::function<void(std::uint32_t id, std::string action)> actionInvoked;
    std::function<void(std::uint32_t id, std::uint32_t reason)> closed;

    struct Loop;

private:
    explicit DesktopNotifications(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

}  // namespace korvel::platform::notify
