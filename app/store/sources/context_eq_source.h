#pragma once
// `ContextEQSource`: what the panel's auto-preset views read of the store and the commands
// they send: what plays, the auto preset playing now and the status line, the note on
// saving, each scope's heading and identity key for what plays, the presets and the
// selected one, the rules, whether auto presets can be used; assigning a preset to a key,
// removing a key's rule, going back to the selected preset and opening the Auto Presets
// window. Made by the store; once the store is gone every read answers nothing and every
// command does nothing. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/client/app_message.h"
#include "app/wire/context.h"
#include "app/wire/now_playing.h"
#include "app/wire/preset.h"

namespace korvel::app {

struct ContextEQSource {
    std::function<std::optional<NowPlayingFormat>()> nowPlaying;
    std::function<std::optional<ContextOverlay>()> overlay;
    std::function<std::string()> status;
    std::function<std::optional<AppMessage>()> note;
    std::function<std::string(ContextScope)> label;
    std::function<std::optional<std::string>(ContextScope)> key;
    std::function<std::vector<Preset>()> presets;
    std::function<std::string()> selectedID;
    std::function<std::optional<ContextEQSettings>()> rules;
    std::function<bool()> available;
    std::function<void(ContextScope, const std::string&, const std::string&)> assign;
    std::function<void(ContextScope, const std::string&)> remove;
    std::function<void()> backToBaseline;
    std::function<void()> openAutoPresets;
};

}  // namespace korvel::app
