#pragma once
// `AutoPresetsSource`: what the Auto Presets window reads of the store and the one command
// it sends: the auto-preset rules as shown (none while the store has none), the listed
// presets and the selected one, the record of music seen playing (most recent first),
// whether rules can be added or removed now, the note about their saving, the last error,
// and assigning a listed preset to a track, album or artist key (none removes the rule).
// Answered by the store's auto presets and held through `HeldView`: once the store is gone
// `live()` turns false. Reads are observed. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "app/client/app_message.h"
#include "app/store/seen_music.h"
#include "app/store/sources/held_view.h"
#include "app/wire/context.h"
#include "app/wire/preset_list.h"

namespace korvel::app {

class AutoPresetsSource {
public:
    virtual std::optional<ContextEQSettings> autoPresetRules() = 0;
    // The listed presets, as the store holds them (no copy).
    virtual const PresetList& presets() = 0;
    virtual std::vector<SeenTrack> seenRows() = 0;
    virtual std::string selectedID() = 0;
    virtual bool contextEQAvailable() = 0;
    virtual std::optional<AppMessage> contextAssignmentNote() = 0;
    virtual std::optional<AppMessage> lastError() = 0;
    virtual void assignContext(ContextScope scope, const std::string& key, std::optional<std::string> presetID) = 0;

protected:
    ~AutoPresetsSource() = default;
};

}  // namespace korvel::app
