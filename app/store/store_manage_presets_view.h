#pragma once
// `StoreManagePresetsView`: the store's side of `ManagePresetsView`: the presets as the
// presets domain lists them, the playing one, what uses a preset (the output's correction,
// the auto presets shown) and the store's deletion of several presets. Owned by the store;
// the window holds it through `HeldView`. Main thread only.

#include "app/store/sources/manage_presets_source.h"
#include "app/store/store_shared.h"

namespace korvel::app {

class ContextDomain;
class PresetDeletions;
class PresetsDomain;
class SoundDomain;

class StoreManagePresetsView final : public ManagePresetsView {
public:
    StoreManagePresetsView(StoreShared& shared, PresetsDomain& presets, SoundDomain& sound, ContextDomain& context,
                           PresetDeletions& presetDeletions)
        : shared_(shared), presets_(presets), sound_(sound), context_(context), presetDeletions_(presetDeletions) {}
    StoreManagePresetsView(const StoreManagePresetsView&) = delete;
    StoreManagePresetsView& operator=(const StoreManagePresetsView&) = delete;

    const PresetList& presets() override;
    std::string playingID() override;
    bool inUse(const std::string& id) override;
    void deletePresets(std::vector<std::string> ids, std::function<void(std::vector<Deletion>)> done) override;

private:
    StoreShared& shared_;
    PresetsDomain& presets_;
    SoundDomain& sound_;
    ContextDomain& context_;
    PresetDeletions& presetDeletions_;
};

}  // namespace korvel::app
