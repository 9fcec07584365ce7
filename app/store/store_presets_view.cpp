// The store's presets view: reads through the observed members, so that a window bound to
// them redraws on change; commands through the store's operations.
#include "app/store/store_presets_view.h"

#include "app/runtime/when_alive.h"
#include "app/store/eq_store.h"

namespace korvel::app {

std::vector<Preset> StorePresetsView::presets() { return store_.presets.get(); }
std::string StorePresetsView::selectedID() { return store_.selectedID.get(); }
std::optional<Preset> StorePresetsView::draft() { return store_.draft.get(); }
bool StorePresetsView::hasChanges() { return store_.hasChanges(); }
bool StorePresetsView::canUndo() { return store_.canUndo(); }
bool StorePresetsView::canRedo() { return store_.canRedo(); }
std::optional<int> StorePresetsView::selectedBand() { return store_.selectedBand.get(); }
std::optional<int> StorePresetsView::soloBand() { return store_.bandSolo.soloBand.get(); }
std::optional<LeaveQuestion> StorePresetsView::leaveQuestion() { return store_.leaveQuestion.get(); }
bool StorePresetsView::sessionBusy() { return store_.sessionBusy.get(); }
std::int64_t StorePresetsView::switchesPending() { return store_.switchesPending.get(); }
std::optional<AppMessage> StorePresetsView::editFailure() { return store_.editFailure(); }
std::int64_t StorePresetsView::sessionRun() { return store_.sessionStarts; }
std::int64_t StorePresetsView::userChoices() { return store_.userChoices.get(); }

bool StorePresetsView::edit(bool grouped, const std::function<void(Preset&)>& change) {
    return store_.edit(grouped, change);
}
void StorePresetsView::selectBand(std::optional<int> band) { store_.editingDomain.selectBand(band); }
void StorePresetsView::toggleSolo(int band) { store_.toggleSolo(band); }
void StorePresetsView::leave(std::function<void()> then, std::function<void()> cancelled) {
    store_.leave(std::move(then), std::move(cancelled));
}
void StorePresetsView::answerLeave(LeaveAnswer answer) { store_.answerLeave(answer); }
void StorePresetsView::select(const std::string& id) { store_.presetsDomain.selectPreset(id); }
void StorePresetsView::undo() { store_.undo(); }
void StorePresetsView::redo() { store_.redo(); }
void StorePresetsView::newPreset(std::optional<Kind> kind) { store_.newPreset(kind); }
void StorePresetsView::duplicate(std::optional<std::string> name) { store_.duplicate(std::move(name)); }
void StorePresetsView::setMode(Kind kind) { store_.setMode(kind); }
void StorePresetsView::editorOpened() { store_.editorOpened(); }
void StorePresetsView::editorClosed() { store_.editorClosed(); }
Task<bool> StorePresetsView::saveEdits(std::int64_t run) {
    return whenAlive<bool>(alive_, [this, run] { return store_.editingDomain.saveEditsFor(run); });
}
Task<bool> StorePresetsView::discardEdits(std::int64_t run) {
    return whenAlive<bool>(alive_, [this, run] { return store_.editingDomain.discardEditsFor(run); });
}
void StorePresetsView::dismissFailure() { store_.failed.set(std::nullopt); }
void StorePresetsView::addBand(double hz, double db) { store_.addBand(hz, db); }
void StorePresetsView::removeBand(int index) { store_.removeBand(index); }
void StorePresetsView::deleteSelected() { store_.deleteSelected(); }
Task<std::vector<PresetDeletion>> StorePresetsView::deletePresets(std::vector<std::string> ids) {
    return whenAlive<std::vector<PresetDeletion>>(alive_, [this, ids] { return store_.deletePresets(ids); });
}
bool StorePresetsView::canCompare() { return store_.canCompare(); }
std::optional<Preset> StorePresetsView::comparing() { return store_.comparing.get(); }
void StorePresetsView::holdCompare() { store_.holdCompare(); }
void StorePresetsView::releaseCompare() { store_.releaseCompare(); }
void StorePresetsView::importClipboard() { store_.importClipboard(); }
void StorePresetsView::importFile(std::filesystem::path file) { store_.presetFiles.importFileAsked(std::move(file)); }
Task<std::optional<ExportChoices>> StorePresetsView::exportChoices() {
    return whenAlive<std::optional<ExportChoices>>(alive_, [this] { return store_.exportChoices(store_.draft.peek()); });
}
bool StorePresetsView::writeExport(const ExportChoices& choices, ExportFormat format,
                                   const std::filesystem::path& to) {
    return store_.presetFiles.writeExport(choices, format, to);
}

}  // namespace korvel::app
