// The store's view for Manage Presets: reads through the observed members, so that the
// window bound to them redraws on change; the deletion runs as one of the store's tasks.
#include "app/store/store_manage_presets_view.h"

#include "app/store/domains/context_domain.h"
#include "app/store/domains/preset_deletions.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"

namespace korvel::app {

const PresetList& StoreManagePresetsView::presets() { return presets_.presets().get(); }

std::string StoreManagePresetsView::playingID() {
    const auto& shownOverlay = presets_.overlay().get();
    return shownOverlay ? shownOverlay->preset : presets_.selectedID().get();
}

bool StoreManagePresetsView::inUse(const std::string& id) {
    const auto& o = sound_.output().get();
    if (o && o->correction && *o->correction == id) return true;
    const auto settings = context_.contextView();
    if (!settings) return false;
    for (const auto* scope : {&settings->tracks, &settings->albums, &settings->artists})
        for (const auto& [key, preset] : *scope)
            if (preset == id) return true;
    return false;
}

void StoreManagePresetsView::deletePresets(std::vector<std::string> ids,
                                           std::function<void(std::vector<Deletion>)> done) {
    shared_.start([](PresetDeletions* deletions, std::vector<std::string> ids,
                     std::function<void(std::vector<PresetDeletion>)> done) -> Task<void> {
        done(co_await deletions->deletePresets(std::move(ids)));
    }(&presetDeletions_, std::move(ids), std::move(done)));
}

}  // namespace korvel::app
