#pragma once
// `HelpBubble`: the state of one explanation bubble behind an info button. Hovering the
// button opens it at once; leaving the button and the bubble closes it after `linger`,
// unless the pointer came back, moved into the bubble, or a click pinned it (a pinned
// bubble stays until `close`). Only `isOpen` and `pinned` are observed; the pointer's
// whereabouts and the pending close are bookkeeping. Main thread only.

#include <chrono>
#include <functional>
#include <memory>

#include "app/runtime/observed.h"

namespace korvel::app::ui {

class HelpBubble {
public:
    // Runs `job` after a delay; calling what it returns cancels the job.
    using After = std::function<std::function<void()>(std::chrono::milliseconds, std::function<void()>)>;

    HelpBubble();
    ~HelpBubble();
    HelpBubble(const HelpBubble&) = delete;
    HelpBubble& operator=(const HelpBubble&) = delete;

    Observed<bool> isOpen{false};
    Observed<bool> pinned{false};
    static constexpr std::chrono::milliseconds linger{300};
    bool onIcon = false;
    bool onBubble = false;
    // How the delayed close waits (a timer by default; tests give their own clock).
    After after;

    // Opens the bubble and drops a pending close.
    void show();
    // The pointer left the icon or the bubble: closes after `linger` unless it is back on
    // either by then, or the bubble was pinned meanwhile.
    void left();
    // Closes and unpins, dropping a pending close.
    void close();
    // Drops a pending close (the pointer entered the bubble).
    void keep();
    // Pins the bubble open (a click on the icon).
    void pin();
    bool closing() const { return static_cast<bool>(cancel_); }

private:
    static void put(Observed<bool>& flag, bool value);
    std::function<void()> cancel_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvel::app::ui
