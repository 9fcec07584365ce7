#pragma once
// `StorePresetsView`: the store's side of `PresetsView`: the presets, the selection and the
// draft as `PresetsDomain` keeps them, and the editing, solo and deletion operations the
// store runs on them. Owned by the store; windows hold it through `HeldView`. Main thread
// only.

#include <memory>

#include "app/store/sources/presets_source.h"

namespace korvel::app {

class BandSolo;
class CompareHold;
class EditingDomain;
class PresetDeletions;
class PresetChoices;
class PresetFiles;
class PresetsDomain;

class StorePresetsView final : public PresetsView {
public:
    // The domains the view reads and commands.
    struct Domains {
        PresetsDomain& presets;
        EditingDomain& editing;
        BandSolo& solo;
        CompareHold& compare;
        PresetFiles& presetFiles;
        PresetDeletions& presetDeletions;
        PresetChoices& choices;
    };
    // `alive`: false once the store is gone; a task asked for then gives nothing.
    StorePresetsView(Domains domains, std::shared_ptr<bool> alive) : d_(domains), alive_(std::move(alive)) {}
    StorePresetsView(const StorePresetsView&) = delete;
    StorePresetsView& operator=(const StorePresetsView&) = delete;

    const PresetList& presets() override;
    std::string selectedID() override;
    std::optional<Preset> draft() override;
    bool hasChanges() override;
    bool canUndo() override;
    bool canRedo() override;
    std::optional<int> selectedBand() override;
    std::optional<int> soloBand() override;
    std::optional<LeaveQuestion> leaveQuestion() override;
    bool sessionBusy() override;
    std::int64_t switchesPending() override;
    std::optional<AppMessage> editFailure() override;
    std::int64_t sessionRun() override;
    std::int64_t userChoices() override;

    bool edit(bool grouped, const std::function<void(Preset&)>& change) override;
    void selectBand(std::optional<int> band) override;
    void toggleSolo(int band) override;
    void leave(std::function<void()> then, std::function<void()> cancelled) override;
    void answerLeave(LeaveAnswer answer) override;
    void select(const std::string& id) override;
    void undo() override;
    void redo() override;
    void newPreset(std::optional<Kind> kind) override;
    void duplicate(std::optional<std::string> name) override;
    void setMode(Kind kind) override;
    void editorOpened() override;
    void editorClosed() override;
    Task<bool> saveEdits(std::int64_t run) override;
    Task<bool> discardEdits(std::int64_t run) override;
    void dismissFailure() override;
    void addBand(double hz, double db) override;
    void removeBand(int index) override;
    void deleteSelected() override;
    Task<std::vector<PresetDeletion>> deletePresets(std::vector<std::string> ids) override;
    bool canCompare() override;
    std::optional<Preset> comparing() override;
    void holdCompare() override;
    void releaseCompare() override;
    void importClipboard() override;
    void importFile(std::filesystem::path file) override;
    Task<std::optional<ExportChoices>> exportChoices() override;
    bool writeExport(const ExportChoices& choices, ExportFormat format, const std::filesystem::path& to) override;

private:
    Domains d_;
    std::shared_ptr<bool> alive_;
};

}  // namespace korvel::app
