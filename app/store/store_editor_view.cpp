// The editor's own view of the store.
#include "app/store/store_editor_view.h"

#include "app/store/domains/editing_domain.h"
#include "app/store/domains/windows_domain.h"

namespace korvel::app {

std::optional<std::string> StoreEditorView::outputName() { return status_.get().outputName; }

void StoreEditorView::save() {
    // The task is a parameter, not a capture: the coroutine's frame then owns it after this
    // temporary lambda is gone. The bool result is dropped.
    shared_.start([](Task<bool> saving) -> Task<void> { co_await std::move(saving); }(
        editing_.saveEditsFor(editing_.sessionStarts())));
}

void StoreEditorView::importFile() {
    if (chooseImportFile) chooseImportFile();
}

void StoreEditorView::openSettings(SettingsTab tab) {
    // Chosen before the window is asked to open, so the tab is already set by then.
    windows_.showSettingsTab(tab);
    windows_.openSettings();
}

}  // namespace korvel::app
