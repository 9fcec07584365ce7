#pragma once
// `SettingsSource`: what the settings window reads of the store and the commands it sends:
// its tab and the choices kept in the user's defaults (`SettingsChoicesView`), what the
// tabs share of the application (`SettingsAppView`), the plugin list, and the sources of
// its tabs (the Sweep Tune window opens over the Sound tab). Made by the store; once the
// store is gone every read answers nothing and every command does nothing. Reads are
// observed (see `PresetsSource`). Main thread only.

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
#include "app/wire/preset_list.h"

namespace korvel::app {

class Notifications;
class Updating;

// What the tabs share of the application: the message under their rows, the presets and
// the output's rate (Outputs), the updater, the notifications, the music seen playing and
// the volume keys (General), the usage-data switch, and how a page of korvel's site opens.
class SettingsAppView {
public:
    // Reads. The store's last error and its notice.
    virtual std::optional<AppMessage> lastErrorNow() = 0;
    virtual std::optional<AppMessage> noticeNow() = 0;
    // The presets as listed, for the output's correction: the store's own list, valid
    // until the next list arrives.
    virtual const PresetList& presetsNow() = 0;
    // The output's sample rate (Hz) as the daemon reports it.
    virtual std::optional<double> sampleRateNow() = 0;
    // The application's software updater.
    virtual std::shared_ptr<Updating> updates() = 0;
    // The notification switches and the desktop's permission; none before the store made it.
    virtual std::shared_ptr<Notifications> notificationsNow() = 0;
    // The music seen playing, made when the store has none yet; none without a maker.
    virtual std::shared_ptr<SeenMusic> seenMusic() = 0;
    // The volume keys while korvel's own volume is in effect: whether korvel holds them
    // on the whole desktop (true without keys), and whether this desktop lets a program
    // hold them at all.
    virtual bool keysTrustedNow() = 0;
    virtual bool keysTakeable() = 0;
    // Whether the desktop approves the keys itself when korvel asks, and whether korvel
    // asked it before.
    virtual bool keysApprovable() { return false; }
    virtual bool keysAsked() { return false; }

    // Commands.
    // The user's "Share usage data" (kept in the defaults as "analytics").
    virtual void setSharing(bool on) = 0;
    // Tries again to take the volume keys (another program may have let them go).
    virtual void followKeys() = 0;
    // Looks again, asking nothing, whether the volume keys are korvel's (as the General tab
    // shows).
    virtual void recheckKeys() = 0;
    // Opens a page of korvel's site by its path (the sign-up form's terms and privacy).
    virtual void openSite(std::string path) = 0;

protected:
    ~SettingsAppView() = default;
};

struct SettingsSource {
    using Appearance = WindowChoices::Appearance;
    using GraphColours = WindowChoices::GraphColours;

    // The tab and the looks.
    HeldView<SettingsChoicesView> choices;

    // What the tabs share of the application.
    HeldView<SettingsAppView> app;

    // Reads.

    // The tabs.
    SoundSource sound;
    HeldView<VolumeView> volume;
    HeldView<RemoteView> remote;
    HeldView<AccountView> account;
    HeldView<SyncView> sync;
    SweepTuneSource sweepTune;
};

}  // namespace korvel::app
