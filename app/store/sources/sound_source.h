#pragma once
// `SoundSource`: what the windows that show the sound and the devices (the panel's sound
// page and volume row, the settings' outputs) read of the store and the commands they
// send: the switch, the output and its clipping, the live spectrum and the plugin stages.
// Made by the store; once the store is gone every read answers nothing and every command
// does nothing. Reads are observed (see `PresetsSource`). Main thread only.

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
    std::function<std::optional<OutputProfile>()> output;
    std::function<std::optional<Clipping>()> clipping;
    // The output's level, fed by the live spectrum while a panel watches it, else by the
    // daemon's status reports.
    std::function<std::optional<OutputLevel>()> level;
    // The live spectrum: the band levels to draw (empty: nothing to draw) and the user's
    // "Show live spectrum".
    std::function<std::vector<double>()> spectrumBins;
    std::function<bool()> spectrumShown;
    // The plugin stages' settings as shown (a change shows at once), the output's "Keep
    // full volume" switch and the advanced options.
    std::function<std::optional<Plugins>()> plugins;
    std::function<std::optional<GainMovingToggle>()> gainMovingToggle;
    std::function<Advanced()> advanced;

    // Commands.
    std::function<void(bool)> setEnabled;
    // One change of the current output; `done` runs once the reply was adopted or failed.
    std::function<void(OutputRequest, std::function<void()> done)> setOutput;
    // The panel watches the live spectrum for as long as it keeps the handle.
    std::function<std::shared_ptr<void>()> watchSpectrum;
    std::function<void(bool)> setSpectrumShown;
    std::function<void(VolumeMode)> setVolumeMode;
    std::function<void(const std::function<void(Advanced&)>&)> setAdvanced;
    // The plugin stages' switches.
    std::function<void(bool)> setLimiter;
    std::function<void(bool)> setPerDevice;  // presets per output device
    // The limiter's own settings, which leave its switch as it is.
    std::function<void(double db)> setExtraLoudness;
    std::function<void(bool)> setDynamicBass;
    // The current output's "Keep full volume" switch; a click while one is sent is ignored.
    std::function<void(bool)> setGainMoving;
    // A plugin switch of the panel: bypass or restore; the "remote" plugin's switch also
    // carries the phone remote with it.
    std::function<void(const std::string& id, bool on)> switchPlugin;
    std::function<void(const std::string& id)> tryAgain;
};

}  // namespace korvel::app
