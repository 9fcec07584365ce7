#include "app/desktop/kept_windows.h"

#include "app/client/app_message.h"
#include "app/ui/windowing/app_windows.h"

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

void KeptWindows::show(std::unique_ptr<QWidget>& window, const std::function<std::unique_ptr<QWidget>()>& make) {
    if (!window) window = make();
    if (window) AppWindows::shared().show(window.get());
}

}  // namespace korvel::app
