#pragma once
// `SoundSource`: what the windows that show the sound and the devices (the panel's sound
// page, volume row and app volumes, the settings' outputs) read of the store and the
// commands they send: the switch, the output, its volume and clipping, the engine gain
// and the per-app volumes. Made by the store; once the store is gone every read answers
// nothing and every command does nothing. Reads are observed (see `PresetsSource`). Main
// thread only.

#include <functional>
#include <optional>
#include <string>

#include "app/wire/apps.h"
#include "app/wire/clipping.h"
#include "app/wire/engine_gain.h"
#include "app/wire/output_profile.h"
#include "app/wire/volume.h"

namespace korvel::app {

struct SoundSource {
    // Reads.
    std::function<bool()> enabled;
    std::function<std::optional<OutputProfile>()> output;
    std::function<std::optional<Volume>()> volume;
    std::function<bool()> volumeRowShown;
    std::function<std::optional<Clipping>()> clipping;
    std::function<std::optional<EngineGain>()> engineGain;
    std::function<std::optional<Apps>()> apps;

    // Commands.
    std::function<void(bool)> setEnabled;
    // The slider: capped, and unmuting.
    std::function<void(double db)> setVolume;
    // None leaves that part as it is.
    std::function<void(std::optional<double> db, std::optional<bool> mute)> changeVolume;
    // None removes the cap.
    std::function<void(std::optional<double> db)> setVolumeLimit;
    // At or below -60 dB also mutes; any higher level unmutes.
    std::function<void(const std::string& app, double db)> setAppLevel;
    std::function<void(const std::string& app, bool mute)> setAppMute;
    std::function<void(const std::string& app)> resetApp;
    // One change of the current output; `done` runs once the reply was adopted or failed.
    std::function<void(OutputRequest, std::function<void()> done)> setOutput;
};

}  // namespace korvel::app
