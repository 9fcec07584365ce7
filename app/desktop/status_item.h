#pragma once
// The application's place on the desktop: an icon in the desktop's tray where it has
// one, otherwise a small window of its own holding the icon. Both behind one interface,
// so that the panel and its tests do not care which.

#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QRect>

class QMenu;

namespace korvel::app {

class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual void setIcon(const QImage& icon) = 0;
    // The icon's rectangle on screen; none while it has no place yet.
    virtual std::optional<QRect> iconFrame() const = 0;
    // The menu shown on a right click (or the tray's context request).
    virtual void setMenu(QMenu* menu) = 0;
    virtual bool inTray() const = 0;

    // A left click on the icon.
    std::function<void()> onClick = [] {};

    // The tray's icon when the desktop has a tray, else the window.
    static std::unique_ptr<StatusItem> make();
    static std::unique_ptr<StatusItem> window();
};

}  // namespace korvel::app
