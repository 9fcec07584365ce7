#pragma once
// Whether the user's desktop session is in front of them: not locked, its screen saver not
// showing, the computer not going to sleep. The login manager on the system bus tells the
// session's LockedHint and PrepareForSleep; the screen saver on the session bus tells
// ActiveChanged (org.freedesktop.ScreenSaver, and org.gnome.ScreenSaver). Both buses are
// heard with sd-bus on a thread of its own; the first readings are asked for there, each
// waiting at most `timeout`. A bus or a service that does not answer leaves its part
// counted as seen. Each change is handed to `deliver`, which runs it on the caller's
// thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel::platform::notify {

class SessionPresence {
public:
    using Deliver = std::function<void(std::function<void()>)>;
    struct Buses {
        // The system and session buses at these addresses, else the user's own.
        std::optional<std::string> system, session;
    };
    // None, with the reasons in `why`, when neither bus can be had; with one of them, `why`
    // names the one missing.
    static std::unique_ptr<SessionPresence> connect(Deliver deliver, Buses buses, std::string* why,
                                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(500));
    ~SessionPresence();
    SessionPresence(const SessionPresence&) = delete;
    SessionPresence& operator=(const SessionPresence&) = delete;

    // Seen now (any thread).
    bool seen() const;
    // Set before the first change; run through `deliver` with the new value.
    std::function<void(bool seen)> changed;

    struct Loop;

private:
    explicit SessionPresence(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

}  // namespace korvel::platform::notify
