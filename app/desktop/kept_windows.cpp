#include "app/desktop/kept_windows.h"

#include "app/client/app_message.h"
#include "app/ui/windowing/app_windows.h"
#include "platform/window/x11_window_state.h"

#include <QGuiApplication>

namespace korvel::app {

KeptWindows::Makers KeptWindows::Makers::shells() {
    auto shell = [](const std::string& title) {
        auto window = std::make_unique<QWidget>();
        window->setWindowTitle(QString::fromStdString(localized(title)));
        window->resize(640, 440);
        return window;
    };
    Makers makers;
    makers.settings = [shell](SettingsSource, SettingsTab, Defaults&) { return shell("Settings"); };
    makers.editor = [shell](EditorSource, Defaults&) { return shell("Preset Editor"); };
    makers.managePresets = [shell](HeldView<ManagePresetsView>) { return shell("Manage Presets"); };
    makers.autoPresets = [shell](HeldView<AutoPresetsSource>) { return shell("Auto Presets"); };
    makers.measureRoom = [shell](MeasureRoomSource) { return shell("Measure Room"); };
    return makers;
}

namespace {

// Whether the window's X window was destroyed from outside (xkill, a window manager's
// kill): Qt still holds the window, but nothing it shows would reach the screen.
bool destroyedFromOutside(const QWidget& window) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || !window.testAttribute(Qt::WA_WState_Created)) return false;
    return !platform::window::x11WindowExists(x11->connection(), static_cast<xcb_window_t>(window.winId()));
}

}  // namespace

void KeptWindows::show(std::unique_ptr<QWidget>& window, const std::function<std::unique_ptr<QWidget>()>& make) {
    // Made again: the old one goes (its last requests to the server refused, harmlessly).
    if (window && destroyedFromOutside(*window)) window.reset();
    if (!window) window = make();
    if (window) AppWindows::shared().show(window.get());
}

}  // namespace korvel::app
