#pragma once
// `SettingsSource`: what the settings window reads of the store and the commands it sends:
// its tab and the choices kept in the user's defaults (`SettingsChoicesView`), the plugin
// list, the presets, the updater, the notifications, and the sources of its tabs (the Sweep
// Tune window opens over the Sound tab). Made by the store; once the store is gone every read answers
// nothing and every command does nothing. Reads are observed (see `PresetsSource`).
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/store/seen_music.h"
#include "app/store/window_choices.h"
#include "app/store/sources/account_source.h"
#include "app/store/sources/held_view.h"
#include "app/store/sources/remote_source.h"
#include "app/store/sources/settings_choices_source.h"
#include "app/store/sources/sound_source.h"
#include "app/store/sources/sweep_tune_source.h"
#include "app/store/sources/sync_source.h"
#include "app/store/sources/volume_source.h"
#include "app/store/tip_windows.h"
#include "app/client/app_message.h"
#include "app/wire/plugin_info.h"
#include "app/wire/preset.h"

namespace korvel::app {

class Notifications;
class Updating;

struct SettingsSource {
    using Appearance = WindowChoices::Appearance;
    using GraphColours = WindowChoices::GraphColours;

    // The tab and the looks.
    HeldView<SettingsChoicesView> choices;

    // Reads.
    std::function<std::optional<AppMessage>()> lastError;
    std::function<std::optional<AppMessage>()> notice;
    // The presets as listed, for the output's correction.
    std::function<std::vector<Preset>()> presets;
    // The output's sample rate (Hz) as the daemon reports it.
    std::function<std::optional<double>()> sampleRate;
    // The application's software updater (never null while the store lives).
    std::function<std::shared_ptr<Updating>()> updates;
    // The notification switches and the desktop's permission; none before the store made it.
    std::function<std::shared_ptr<Notifications>()> notifications;
    // The music seen playing, made when the store has none yet; none without a maker.
    std::function<std::shared_ptr<SeenMusic>()> seenMusic;
    // The volume keys while korvel's own volume is in effect: whether korvel holds them
    // on the whole desktop, and whether this desktop lets a program hold them at all.
    std::function<bool()> keysTrusted;
    std::function<bool()> keysTakeable;

    // Commands.
    // The user's "Share usage data" (kept in the defaults as "analytics").
    std::function<void(bool)> setSharing;
    // Tries again to take the volume keys (another program may have let them go).
    std::function<void()> followKeys;
    // Opens a page of korvel's site by its path (the sign-up form's terms and privacy).
    std::function<void(std::string path)> openSite;

    // The tabs.
    SoundSource sound;
    HeldView<VolumeView> volume;
    HeldView<RemoteView> remote;
    HeldView<AccountView> account;
    HeldView<SyncView> sync;
    SweepTuneSource sweepTune;
};

}  // namespace korvel::app
