#pragma once
// Whether the user's desktop session is in front of them now: not locked, no screen saver
// showing, the computer not going to sleep. The program sets it from the desktop's buses
// (platform/notify/session_presence.h); with nothing watching it stays true. Windows that
// may keep sound going only while they are seen ask it and hear its changes. Main thread
// only.

#include <functional>
#include <memory>

namespace korvel::app {

class SessionSeen {
public:
    static bool now();
    // Runs every listener when the value changes.
    static void set(bool seen);
    // `heard` runs after each change while the returned token lives.
    [[nodiscard]] static std::shared_ptr<void> listen(std::function<void()> heard);
};

}  // namespace korvel::app
