#pragma once
// The desktop's colour scheme as it changes: the settings portal's SettingChanged for
// org.freedesktop.appearance color-scheme on the D-Bus session bus, heard only from the
// connection that owns the portal's name (a signal any other peer sends is dropped).
// sd-bus on a thread of its own; each change is handed to `deliver`, which runs it on
// the caller's thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel::platform::notify {

class SchemeChanges {
public:
    using Deliver = std::function<void(std::function<void()>)>;
    // Listens on the session bus, or on the bus at `address`; none, with the reason in
    // `why`, when there is no bus.
    static std::unique_ptr<SchemeChanges> connect(Deliver deliver, std::optional<std::string> address, std::string* why);
    ~SchemeChanges();
    SchemeChanges(const SchemeChanges&) = delete;
    SchemeChanges& operator=(const SchemeChanges&) = delete;

    // Set before the first change; run through `deliver` with the scheme the user now
    // prefers: true dark, false light, none for no preference.
    std::function<void(std::optional<bool> dark)> changed;

    // The portal's value of color-scheme as a preference: 1 dark, 2 light, anything else
    // none.
    static std::optional<bool> darkOf(std::uint32_t value);

    struct Loop;

private:
    explicit SchemeChanges(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

}  // namespace korvel::platform::notify
