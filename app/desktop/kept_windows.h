#pragma once
// The windows the store asks for, each made on first use through its maker and then kept;
// the makers give plain titled windows unless replaced (the application puts its own
// windows in their place). A window gets the narrow source the store makes for it, never
// the store. Main thread only.

#include <functional>
#include <memory>

#include <QWidget>

#include "app/store/sources/auto_presets_source.h"
#include "app/store/sources/editor_source.h"
#include "app/store/sources/held_view.h"
#include "app/store/sources/manage_presets_source.h"
#include "app/store/sources/measure_room_source.h"
#include "app/store/sources/settings_source.h"
#include "app/store/tip_windows.h"

namespace korvel::app {

class Defaults;

struct KeptWindows {
    struct Makers {
        std::function<std::unique_ptr<QWidget>(SettingsSource, SettingsTab, Defaults&)> settings;
        std::function<std::unique_ptr<QWidget>(EditorSource, Defaults&)> editor;
        std::function<std::unique_ptr<QWidget>(HeldView<ManagePresetsView>)> managePresets;
        std::function<std::unique_ptr<QWidget>(HeldView<AutoPresetsSource>)> autoPresets;
        std::function<std::unique_ptr<QWidget>(MeasureRoomSource)> measureRoom;
        static Makers shells();
    };
    Makers makers = Makers::shells();
    std::unique_ptr<QWidget> settings;
    std::unique_ptr<QWidget> editor;
    std::unique_ptr<QWidget> managePresets;
    std::unique_ptr<QWidget> autoPresets;
    std::unique_ptr<QWidget> measureRoom;
    std::unique_ptr<QWidget> sweepTune;

    // Shows `window` in front, made through `make` first when there is none yet.
    static void show(std::unique_ptr<QWidget>& window, const std::function<std::unique_ptr<QWidget>()>& make);
};

}  // namespace korvel::app
