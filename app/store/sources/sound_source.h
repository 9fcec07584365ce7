#pragma once
// `SoundSource`: what the windows that show the sound and the devices (the panel's sound
// page and volume row, the settings' outputs) read of the store and the commands they
// send: the switch, the output, its clipping and the engine gain. Made by the
// store; once the store is gone every read answers nothing and every command does
// nothing. Reads are observed (see `PresetsSource`). Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/app_message.h"
#include "app/store/sources/tone_source.h"
#include "app/wire/advanced.h"
#include "app/wire/plugin_info.h"
#include "app/wire/plugins.h"
#include "app/wire/clipping.h"
#include "app/wire/engine_gain.h"
#include "app/wire/output_profile.h"
#include "app/wire/volume.h"

namespace korvel::app {

struct SoundSource {
    // Reads.
    std::function<bool()> enabled;
    std::function<std::optional<OutputProfile>()> output;
    std::function<std::optional<Clipping>()> clipping;
    std::function<std::optional<EngineGain>()> engineGain;
    // The level readouts, fed by the live spectrum while a panel watches it, else by the
    // daemon's status reports: the output's level, the limiter lit (it limited within the
    // last second), the largest gain reduction of the last second (dB, 0 when none), and
    // whether the limiter was busy over a fifth of the last 30 s.
    std::function<std::optional<OutputLevel>()> level;
    std::function<bool()> limiterLit;
    std::function<double()> reductionDb;
    std::function<bool()> limiterBusy;
    // The live spectrum: the band levels to draw (empty: nothing to draw) and the user's
    // "Show live spectrum".
    std::function<std::vector<double>()> spectrumBins;
    std::function<bool()> spectrumShown;
    // The plugin stages: their settings as shown (a change shows at once), the plugins the
    // daemon hosts and those of them waiting for a retry, whether a stage runs (on the
    // current output too, with `here`), the limiter's switch, the output's "Keep full
    // volume" switch, the advanced options, and the store's short notice.
    std::function<std::optional<Plugins>()> plugins;
    std::function<std::vector<PluginInfo>()> hostedPlugins;
    std::function<std::vector<PluginInfo>()> waitingPlugins;
    std::function<bool(const std::string& id, bool here)> stageRuns;
    std::function<bool()> limiterOn;
    std::function<std::optional<GainMovingToggle>()> gainMovingToggle;
    std::function<Advanced()> advanced;
    std::function<std::optional<AppMessage>()> notice;
    std::function<std::optional<AppMessage>()> lastError;

    // Commands.
    std::function<void(bool)> setEnabled;
    // One change of the current output; `done` runs once the reply was adopted or failed.
    std::function<void(OutputRequest, std::function<void()> done)> setOutput;
    // The panel watches the live spectrum for as long as it keeps the handle; the editor
    // holds it while its window is visible (then only while the spectrum is shown).
    std::function<std::shared_ptr<void>()> watchSpectrum;
    std::function<void(bool visible)> holdSpectrum;
    std::function<void(bool)> setSpectrumShown;
    std::function<void(VolumeMode)> setVolumeMode;
    std::function<void(const std::function<void(Advanced&)>&)> setAdvanced;
    // The plugin stages' settings.
    std::function<void(Crossfeed)> setCrossfeed;
    std::function<void(const std::function<void(WidenerSettings&)>&)> setWidener;
    std::function<void(const std::function<void(ConvolverSettings&)>&)> setConvolver;
    std::function<void(const std::function<void(DacSyncSettings&)>&)> setDacSync;
    std::function<void(bool)> setLimiter;
    std::function<void(bool)> setLoudness;
    std::function<void(bool)> setLinearPhase;
    std::function<void(bool)> setPerDevice;  // presets per output device
    // The limiter's own settings, which leave its switch as it is.
    std::function<void(double db)> setExtraLoudness;
    std::function<void(bool)> setDynamicBass;
    // The current output's "Keep full volume" switch; a click while one is sent is ignored.
    std::function<void(bool)> setGainMoving;
    std::function<void()> chooseImpulse;
    // The tone card's access to the tone settings, made afresh for each drawing.
    std::function<ToneSource(const ToneSettings& shown)> tone;
    // A plugin switch of the panel: bypass or restore; the "remote" plugin's switch also
    // carries the phone remote with it.
    std::function<void(const std::string& id, bool on)> switchPlugin;
    std::function<void(const std::string& id)> tryAgain;
    std::function<void()> tryAll;
};

}  // namespace korvel::app
