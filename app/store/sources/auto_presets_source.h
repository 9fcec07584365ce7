#pragma once
// `AutoPresetsSource`: what the Auto Presets window reads of the store and the one command
// it sends: the auto-preset rules as shown (none while the store has none), the listed
// presets and the selected one, the record of music seen playing (most recent first),
// whether rules can be added or removed now, the note about their saving, the last error,
// and assigning a listed preset to a track, album or artist key (none removes the rule).
// Made by the store; once the store is gone every read answers nothing and the command
// does nothing. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/client/app_message.h"
#include "app/store/seen_music.h"
#include "app/wire/context.h"
#include "app/wire/preset.h"

namespace korvel::app {

struct AutoPresetsSource {
    std::function<std::optional<ContextEQSettings>()> autoPresetRules;
    std::function<std::vector<Preset>()> presets;
    std::function<std::vector<SeenTrack>()> seenRows;
    std::function<std::string()> selectedID;
    std::function<bool()> contextEQAvailable;
    std::function<std::optional<AppMessage>()> contextAssignmentNote;
    std::function<std::optional<AppMessage>()> lastError;
    std::function<void(ContextScope, const std::string&, std::optional<std::string>)> assignContext;
};

}  // namespace korvel::app
