#pragma once
// `StoreEditorView`: the store's side of `EditorView`: the output's name as the device
// status gives it, saving the running edit session, the settings window, and the file
// import the application installs. Owned by the store; the editor holds it through
// `HeldView`. Main thread only.

#include <functional>

#include "app/runtime/observed.h"
#include "app/store/sources/editor_source.h"
#include "app/store/store_shared.h"
#include "app/wire/device_status.h"

namespace korvel::app {

class EditingDomain;
class WindowsDomain;

class StoreEditorView final : public EditorView {
public:
    // `status`: the daemon's device status as the store shows it.
    StoreEditorView(StoreShared& shared, EditingDomain& editing, WindowsDomain& windows,
                    const Observed<DeviceStatus>& status)
        : shared_(shared), editing_(editing), windows_(windows), status_(status) {}
    StoreEditorView(const StoreEditorView&) = delete;
    StoreEditorView& operator=(const StoreEditorView&) = delete;

    std::optional<std::string> outputName() override;
    void save() override;
    bool canImport() override { return static_cast<bool>(chooseImportFile); }
    void importFile() override;
    void openSettings(SettingsTab tab) override;

    // Asks for a filter or preset file and imports it; set by the application as it
    // connects its windows. Unset, the editor offers no import.
    std::function<void()> chooseImportFile;

private:
    StoreShared& shared_;
    EditingDomain& editing_;
    WindowsDomain& windows_;
    const Observed<DeviceStatus>& status_;
};

}  // namespace korvel::app
