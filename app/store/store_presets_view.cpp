// The store's presets view: reads through the observed members, so that a window bound to
// them redraws on change; commands through the domains' operations.
#include "app/store/store_presets_view.h"

#include "app/runtime/when_alive.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/preset_choices.h"
#include "app/store/domains/preset_deletions.h"
#include "app/store/domains/preset_files.h"
#include "app/store/domains/presets_domain.h"

namespace korvel::app {

// Returned by reference to the domain's own list, unlike the copies most reads here give, so a
// caller that keeps the presets past a change must copy them.
const PresetList& StorePresetsView::presets() { return d_.presets.presets().get(); }
std::string StorePresetsView::selectedID() { return d_.presets.selectedID().get(); }
std::optional<Preset> StorePresetsView::draft() { return d_.presets.draft().get(); }
bool StorePresetsView::hasChanges() { return d_.editing.hasChanges(); }
bool StorePresetsView::canUndo() { return d_.editing.canUndo(); }
bool StorePresetsView::canRedo() { return d_.editing.canRedo(); }
std::optional<int> StorePresetsView::selectedBand() { return d_.editing.selectedBand().get(); }
std::optional<int> StorePresetsView::soloBand() { return d_.solo.soloBand().get(); }
std::optional<LeaveQuestion> StorePresetsView::leaveQuestion() { return d_.editing.leaveQuestion().get(); }
bool StorePresetsView::sessionBusy() { return d_.editing.sessionBusy().get(); }
std::int64_t StorePresetsView::switchesPending() { return d_.presets.switchesPending().get(); }
std::optional<AppMessage> StorePresetsView::editFailure() { return d_.editing.editFailure(); }
// The editing domain's count of session starts, so a window can tell a new session from the one it
// knew by comparing numbers: 3 before and 4 now means another has begun.
std::int64_t StorePresetsView::sessionRun() { return d_.editing.sessionStarts(); }
std::int64_t StorePresetsView::userChoices() { return d_.presets.userChoices().get(); }

bool StorePresetsView::edit(bool grouped, const std::function<void(Preset&)>& change) {
    return d_.editing.edit(grouped, change);
}
// Passed on even when the band is already selected; this view makes no comparison first.
void StorePresetsView::selectBand(std::optional<int> band) { d_.editing.selectBand(band); }
void StorePresetsView::toggleSolo(int band) { d_.solo.toggleSolo(band); }
// Both callbacks are moved into the editing domain, which holds the question in leaveQuestion()
// and takes the reply through answerLeave().
void StorePresetsView::leave(std::function<void()> then, std::function<void()> cancelled) {
    d_.editing.leave(std::move(then), std::move(cancelled));
}
void StorePresetsView::answerLeave(LeaveAnswer answer) { d_.editing.answerLeave(answer); }
// Goes through the preset choices rather than setting the presets domain's selection directly, so
// the steps that belong to a user's choice aren't skipped.
void StorePresetsView::select(const std::string& id) { d_.choices.selectPreset(id); }
void StorePresetsView::undo() { d_.editing.undo(); }
void StorePresetsView::redo() { d_.editing.redo(); }
void StorePresetsView::newPreset(std::optional<Kind> kind) { d_.choices.newPreset(kind); }
void StorePresetsView::duplicate(std::optional<std::string> name) { d_.choices.duplicate(std::move(name)); }
void StorePresetsView::setMode(Kind kind) { d_.choices.setMode(kind); }
void StorePresetsView::editorOpened() { d_.editing.editorOpened(); }
void StorePresetsView::editorClosed() { d_.editing.editorClosed(); }
// The lambda holds a bare this, which is valid only while the store lives; whenAlive checks alive_
// so that the domain isn't touched afterwards. The run number is passed on unchanged, and nothing
// here compares it with sessionRun().
Task<bool> StorePresetsView::saveEdits(std::int64_t run) {
    return whenAlive<bool>(alive_, [this, run] { return d_.editing.saveEditsFor(run); });
}
// Guarded and keyed by run just as saveEdits() is, so the two must change together.
Task<bool> StorePresetsView::discardEdits(std::int64_t run) {
    return whenAlive<bool>(alive_, [this, run] { return d_.editing.discardEditsFor(run); });
}
void StorePresetsView::dismissFailure() { d_.editing.dismissFailure(); }
void StorePresetsView::addBand(double hz, double db) { d_.editing.addBand(hz, db); }
void StorePresetsView::removeBand(int index) { d_.editing.removeBand(index); }
void StorePresetsView::deleteSelected() { d_.presetDeletions.deleteSelected(); }
Task<std::vector<PresetDeletion>> StorePresetsView::deletePresets(std::vector<std::string> ids) {
    // The lambda keeps its own copy of the ids, since the parameter is gone once this function
    // returns and the task may still need them.
    return whenAlive<std::vector<PresetDeletion>>(alive_, [this, ids] { return d_.presetDeletions.deletePresets(ids); });
}
bool StorePresetsView::canCompare() { return d_.compare.canCompare(); }
std::optional<Preset> StorePresetsView::comparing() { return d_.compare.comparing().get(); }
void StorePresetsView::holdCompare() { d_.compare.hold(); }
void StorePresetsView::releaseCompare() { d_.compare.release(); }
void StorePresetsView::importClipboard() { d_.presetFiles.importClipboard(); }
// The path is taken by value and moved on, so the caller's copy may go away at once.
void StorePresetsView::importFile(std::filesystem::path file) { d_.presetFiles.importFileAsked(std::move(file)); }
Task<std::optional<ExportChoices>> StorePresetsView::exportChoices() {
    // The draft is read inside the lambda, so the choices are made from the draft as it is when
    // the lambda runs. peek() keeps the export from becoming an observer of the draft. An empty
    // draft is passed on as it is.
    return whenAlive<std::optional<ExportChoices>>(alive_,
                                                   [this] { return d_.presetFiles.exportChoices(d_.presets.draft().peek()); });
}
// Unlike exportChoices() this is no task: it runs at once on the caller's thread and returns the
// result directly, without consulting alive_. The choices come from the caller, so later edits to
// the draft don't reach them.
bool StorePresetsView::writeExport(const ExportChoices& choices, ExportFormat format,
                                   const std::filesystem::path& to) {
    return d_.presetFiles.writeExport(choices, format, to);
}

}  // namespace korvel::app
