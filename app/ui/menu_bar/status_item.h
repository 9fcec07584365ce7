#pragma once
// The application's place on the desktop: an icon in the desktop's tray where it has
// one, otherwise a small window of its own holding the icon. Both behind one interface,
// so that the panel and its tests do not care which.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QRect>

#include "app/runtime/executor.h"

namespace korvel::app {

class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual void setIcon(const QImage& icon) = 0;
    // The icon's rectangle on screen; none while it has no place yet.
    virtual std::optional<QRect> iconFrame() const = 0;
    virtual bool inTray() const = 0;
    // Whether korvel's icon goes into the desktop's tray (else into its own small window):
    // what sentences naming the icon's place say.
    static bool trayShown();

    // A press on the icon: the primary or the secondary button (or the tray's context
    // request), whether Control was held, and the event's time in ms when known.
    struct Press {
        enum class Kind { primary, secondary };
        Kind kind = Kind::primary;
        bool control = false;
        std::optional<double> time;
    };
    std::function<void(const Press&)> onPress = [](const Press&) {};
    // A primary press, after `onPress`.
    std::function<void()> onClick = [] {};
    void pressed(const Press& press) {
        onPress(press);
        if (press.kind == Press::Kind::primary) onClick();
    }

    // The tray's icon when the desktop has a tray, else the window.
    static std::unique_ptr<StatusItem> make();
    static std::unique_ptr<StatusItem> window();
};

// Finding the status item's icon on screen, which can take a while after login or with a
// crowded tray: a new icon is moved into place some time after it is made.
struct IconPlace {
    using Later = std::function<void(std::function<void()>)>;
    // The icon's frame on screen; none while it has no place (or there is no item).
    static std::optional<QRect> frame(const StatusItem* item) { return item ? item->iconFrame() : std::nullopt; }
    // The frame when it is not empty and lies wholly inside one of the screens; else none
    // (the icon is still being moved into place).
    static std::optional<QRect> onScreen(const QRect& frame, const std::vector<QRect>& screens);
    // The frames of the current screens.
    static std::vector<QRect> screens();
    // Runs a step 20 ms later on `main`.
    static Later later(Executor& main);
    // Waits for a frame: a failed `alive` ends the wait silently; a frame read at once ends
    // it with the frame and no looks; otherwise up to `tries` more looks are scheduled
    // through `later`, each asking `alive` first, then `frame`; a frame, or the last try,
    // ends the wait with the frame (or none) and the looks made. `done` runs at most once.
    static void wait(std::function<std::optional<QRect>()> frame, int tries, Later later, std::function<bool()> alive,
                     std::function<void(std::optional<QRect>, int)> done);
};

}  // namespace korvel::app
