#pragma once
// `ContextEQView`: what the panel's auto-preset views read of the store and the commands
// they send: what plays, the auto preset playing now and the status line, the note on
// saving, each scope's heading and identity key for what plays, the presets and the
// selected one, the rules, whether auto presets can be used; assigning a preset to a key
// (none removes the key's rule), going back to the selected preset and opening the Auto
// Presets window. Answered by the store's auto presets and held through `HeldView`: once
// the store is gone `live()` turns false. Reads are observed. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "app/client/app_message.h"
#include "app/store/sources/held_view.h"
#include "app/wire/context.h"
#include "app/wire/now_playing.h"
#include "app/wire/preset_list.h"

namespace korvel::app {

class ContextEQView {
public:
    virtual std::optional<NowPlayingFormat> nowPlaying() = 0;
    virtual std::optional<ContextOverlay> overlay() = 0;
    virtual std::string contextStatus() = 0;
    virtual std::optional<AppMessage> contextAssignmentNote() = 0;
    virtual std::string contextAssignmentLabel(ContextScope scope) = 0;
    virtual std::optional<std::string> contextKey(ContextScope scope) = 0;
    // The listed presets, as the store holds them (no copy).
    virtual const PresetList& presets() = 0;
    virtual std::string selectedID() = 0;
    virtual std::optional<ContextEQSettings> autoPresetRules() = 0;
    virtual bool contextEQAvailable() = 0;

    // Does nothing while the store has no context EQ settings, or for a preset not listed.
    virtual void assignContext(ContextScope scope, const std::string& key, std::optional<std::string> presetID) = 0;
    virtual void backToBaseline() = 0;
    virtual void openAutoPresets() = 0;

protected:
    ~ContextEQView() = default;
};

}  // namespace korvel::app
