#pragma once
// `SoundCardSource`: what a sound card reads of the store and the commands it sends: the
// plugin settings, the plugins the daemon hosts, the current output, a card's switch, the
// retry of one plugin or of all the daemon started without, the writes of the cards' own
// controls, and the cards' tips. Made by the store; once the store is gone every read
// answers nothing and every command does nothing. Reads are observed (see
// `PresetsSource`). Main thread only.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/store/sources/tips_source.h"
#include "app/store/sources/tone_source.h"
#include "app/store/store_rules.h"
#include "app/store/tip_windows.h"
#include "app/wire/output_profile.h"
#include "app/wire/plugin_info.h"
#include "app/wire/plugins.h"

namespace korvel::app {

struct SoundCardSource {
    std::function<std::optional<Plugins>()> plugins;
    std::function<std::vector<PluginInfo>()> hostedPlugins;
    // A sound card's plugin on or off (unset: that card's switch is not wired yet).
    std::function<void(SoundCard, bool)> setCardOn;
    std::function<void()> tryAll;
    // Asks the daemon to start one plugin again (by id), then reads the hosted list again.
    std::function<void(const std::string& id)> tryAgain;
    // The current output (its name, kind and the plugins held off on it).
    std::function<std::optional<OutputProfile>()> output;
    // The version of the hosted "dac-sync" plugin (none: unknown).
    std::function<std::optional<std::string>()> dacSyncVersion;
    // The cards' own controls.
    std::function<void(Crossfeed)> setCrossfeed;
    std::function<void(const std::function<void(WidenerSettings&)>&)> setWidener;
    std::function<void(const std::function<void(DacSyncSettings&)>&)> setDacSync;
    std::function<void()> chooseImpulse;
    // The tone card: its access to the settings it shows (made afresh for each drawing), the
    // hosted tone plugin's version (none: unknown) and a starting point chosen.
    std::function<ToneSource(const ToneSettings& shown)> tone;
    std::function<std::optional<std::string>()> toneVersion;
    std::function<void(const TonePreset&)> chooseTone;
    // The tip each running card shows, by the card's plugin id; and where a card reports
    // the tip it draws while that is on screen.
    std::function<std::map<std::string, ShownTip>()> cardTips;
    HeldView<TipsView> tips;
};

}  // namespace korvel::app
