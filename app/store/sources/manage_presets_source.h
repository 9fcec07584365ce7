#pragma once
// `ManagePresetsView`: what the Manage Presets window reads of the store and the one command
// it sends: the listed presets, the one playing, whether a preset is in use, and deleting
// several presets in turn. The store answers it; the window keeps it in a `HeldView` and
// asks `live()` in code that may run once the store is gone. Reads are observed (see
// `PresetsView`). Main thread only.

#include <functional>
#include <string>
#include <vector>

#include "app/store/sources/held_view.h"
#include "app/wire/preset.h"
#include "app/wire/preset_export.h"
#include "app/wire/preset_list.h"

namespace korvel::app {

class ManagePresetsView {
public:
    // What the deletion of one preset did.
    using Deletion = PresetDeletion;

    // Reads. The list is the store's own (see `PresetsView`).
    virtual const PresetList& presets() = 0;
    virtual std::string playingID() = 0;  // the auto preset's that applies now, else the selected one
    // Whether an auto preset or the output's correction uses the preset.
    virtual bool inUse(const std::string& id) = 0;

    // Deletes the presets in the order given and calls `done` with one record per preset it
    // acted on.
    virtual void deletePresets(std::vector<std::string> ids, std::function<void(std::vector<Deletion>)> done) = 0;

protected:
    ~ManagePresetsView() = default;
};

}  // namespace korvel::app
