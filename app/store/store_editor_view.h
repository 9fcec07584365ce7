#pragma once
// `StoreEditorView`: the store's side of `EditorView`: the output's name as the device
// status gives it, saving the running edit session, the settings window, and the file
// import the application installs. Owned by the store; the editor holds it through
// `HeldView`. Main thread only.

#include <functional>

#include "app/store/sources/editor_source.h"

namespace korvel::app {

class EQStore;

class StoreEditorView final : public EditorView {
public:
    explicit StoreEditorView(EQStore& store) : store_(store) {}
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
    EQStore& store_;
};

}  // namespace korvel::app
