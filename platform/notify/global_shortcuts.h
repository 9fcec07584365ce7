#pragma once
// The desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts on the
// D-Bus session bus): a session of this application's, the shortcuts bound in it (the
// portal asks the user to approve them, in its own dialog, and may give the keys the user
// picks there), the shortcuts it holds, and their activations. sd-bus on a thread of its
// own. Each method call waits at most `callTimeout` for its reply; the portal's answer,
// which waits for the user, at most `answerTimeout`. Answers are handed to `deliver`,
// which runs them on the caller's thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvel::platform::notify {

class GlobalShortcuts {
public:
    using Deliver = std::function<void(std::function<void()>)>;
    struct Shortcut {
        std::string id;
        std::string description;
        std::string trigger;  // the preferred keys, as the shortcuts specification writes them
    };
    // The ids the portal holds bound, or why there are none.
    using Bound = std::variant<std::vector<std::string>, std::string>;

    // Connects to the session bus, or the bus at `address`, and asks whether the portal
    // offers global shortcuts; none, with the reason in `why`, when it does not.
    static std::unique_ptr<GlobalShortcuts> connect(Deliver deliver, std::optional<std::string> address, std::string* why,
                                                    std::chrono::milliseconds callTimeout = std::chrono::milliseconds(2000),
                                                    std::chrono::milliseconds answerTimeout = std::chrono::minutes(5));
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Any thread. Opens the session when there is none, then binds the shortcuts; `done`
    // runs through `deliver`, once.
    void bind(std::vector<Shortcut> shortcuts, std::function<void(Bound)> done);
    // Any thread. Opens the session when there is none, then asks which shortcuts it holds
    // (those the user approved before stay bound across sessions); `done` as for `bind`.
    void list(std::function<void(Bound)> done);

    // Set before the first bind; run through `deliver` with a bound shortcut's id.
    std::function<void(std::string id)> activated;
    // Set before the first bind; run through `deliver` with the shortcuts the session holds
    // after the user changed them in the desktop's settings.
    std::function<void(Bound)> changed;

    struct Loop;

private:
    explicit GlobalShortcuts(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

}  // namespace korvel::platform::notify
