#pragma once
// `SettingsSource`: what the settings window reads of the store and the commands it sends:
// its tab, the choices kept in the user's defaults, and the sources of its tabs. Made by
// the store; once the store is gone every read answers nothing and every command does
// nothing. Reads are observed (see `PresetsSource`). Main thread only.

#include <functional>
#include <optional>
#include <vector>

#include "app/store/parts/windows_part.h"
#include "app/store/sources/account_source.h"
#include "app/store/sources/remote_source.h"
#include "app/store/sources/sound_source.h"
#include "app/store/tip_windows.h"
#include "app/client/app_message.h"
#include "app/wire/plugin_info.h"

namespace korvel::app {

struct SettingsSource {
    using Appearance = WindowsPart::Appearance;
    using GraphColours = WindowsPart::GraphColours;

    // Reads.
    std::function<SettingsTab()> tab;
    std::function<Appearance()> appearance;
    std::function<GraphColours()> graphColours;
    std::function<bool()> showClipping;
    std::function<std::optional<AppMessage>()> lastError;
    std::function<std::optional<AppMessage>()> notice;
    std::function<std::vector<PluginInfo>()> plugins;

    // Commands.
    std::function<void(SettingsTab)> setTab;
    std::function<void(Appearance)> setAppearance;
    std::function<void(GraphColours)> setGraphColours;
    std::function<void(bool)> setShowClipping;
    // The window closed.
    std::function<void()> closed;

    // The tabs.
    SoundSource sound;
    RemoteSource remote;
    AccountSource account;
};

}  // namespace korvel::app
