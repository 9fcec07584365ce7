// The editor's own view of the store.
#include "app/store/store_editor_view.h"

#include "app/store/eq_store.h"

namespace korvel::app {

std::optional<std::string> StoreEditorView::outputName() { return store_.status.get().outputName; }

void StoreEditorView::save() {
    EditingDomain& editing = store_.editingDomain;
    store_.start([](Task<bool> saving) -> Task<void> { co_await std::move(saving); }(
        editing.saveEditsFor(editing.sessionStarts)));
}

void StoreEditorView::importFile() {
    if (chooseImportFile) chooseImportFile();
}

void StoreEditorView::openSettings(SettingsTab tab) {
    store_.windows.settingsTab.set(tab);
    store_.windows.openSettings();
}

}  // namespace korvel::app
