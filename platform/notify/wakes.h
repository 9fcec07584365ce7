#pragma once
// The computer waking from sleep, as the login manager announces it on the D-Bus system
// bus (org.freedesktop.login1's PrepareForSleep, false once the computer is back). sd-bus
// on a thread of its own; each wake is handed to `deliver`, which runs it on the caller's
// thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel::platform::notify {

class Wakes {
public:
    using Deliver = std::function<void(std::function<void()>)>;
    // Listens on the system bus, or on the bus at `address`; none, with the reason in
    // `why`, when there is no bus.
    static std::unique_ptr<Wakes> connect(Deliver deliver, std::optional<std::string> address, std::string* why);
    ~Wakes();
    Wakes(const Wakes&) = delete;
    Wakes& operator=(const Wakes&) = delete;

    // Set before the first wake; run through `deliver`.
    std::function<void()> woke;

    struct Loop;

private:
    explicit Wakes(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

}  // namespace korvel::platform::notify
