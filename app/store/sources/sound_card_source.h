#pragma once
// `SoundCardSource`: what a sound card's row reads of the store and the commands it sends:
// the plugin settings, the plugins the daemon hosts, a card's switch and the retry of the
// plugins the daemon started without. Made by the store; once the store is gone every read
// answers nothing and every command does nothing. Reads are observed (see
// `PresetsSource`). Main thread only.

#include <functional>
#include <optional>
#include <vector>

#include "app/store/store_rules.h"
#include "app/wire/plugin_info.h"
#include "app/wire/plugins.h"

namespace korvel::app {

struct SoundCardSource {
    std::function<std::optional<Plugins>()> plugins;
    std::function<std::vector<PluginInfo>()> hostedPlugins;
    // A sound card's plugin on or off (unset: that card's switch is not wired yet).
    std::function<void(SoundCard, bool)> setCardOn;
    std::function<void()> tryAll;
};

}  // namespace korvel::app
