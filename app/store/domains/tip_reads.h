#pragma once
// `TipReads`: what a tip's rule reads of the other domains: the state gathered for one
// preset (the preset, the output, the sound stages that play, the engine gain, the limiter),
// the sources that lift the bass, the preset in view and the sound cards with settings.
// `WindowsDomain` asks it through its `Reads`. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/observed.h"
#include "app/store/drag_hold.h"
#include "app/store/response_curves.h"
#include "app/store/tips/tip_state.h"
#include "app/wire/advanced.h"
#include "app/wire/device_status.h"
#include "app/wire/preset.h"

namespace korvel::app {

class CorrectionLinks;
class EditingDomain;
class PlaybackDomain;
class PluginsDomain;
class PresetsDomain;
class SoundDomain;
class VolumeDomain;

class TipReads {
public:
    // What it reads that stays in the store.
    struct Around {
        DragHolder& drag;
        const Observed<DeviceStatus>& status;
        const Observed<Advanced>& advanced;
        const Observed<bool>& enabled;
        // The limiter limits at this moment; it limited over a fifth of the last 30 s.
        std::function<bool()> limiterCatching;
        std::function<bool()> limiterBusy;
        // The curves drawn for the plugins now.
        std::function<std::vector<PluginCurve>()> pluginCurves;
        // The user compared the sound with the equaliser on and off (observed); the output
        // whose correction the user last edited.
        std::function<bool()> compared;
        const CorrectionLinks& corrections;
    };

    TipReads(PresetsDomain& presets, EditingDomain& editing, SoundDomain& sound, PluginsDomain& plugins,
             VolumeDomain& volumes, PlaybackDomain& playback, Around around);
    TipReads(const TipReads&) = delete;
    TipReads& operator=(const TipReads&) = delete;

    // What a tip's rule reads, for `preset` (none: the held drag's, else the draft);
    // `sound` adds the sources that lift the bass.
    TipState tipState(std::optional<Preset> preset, bool sound);
    // The sources ("eq", "tone", "loudness") that lift the bass now.
    std::vector<std::string> bassSources();
    // The preset tips read: the held drag's, else the draft.
    std::optional<Preset> presetInView();
    // The ids of the sound cards whose plugin has settings now.
    std::vector<std::string> cardsWithSettings();

private:
    PresetsDomain& presets_;
    EditingDomain& editing_;
    SoundDomain& sound_;
    PluginsDomain& plugins_;
    VolumeDomain& volumes_;
    PlaybackDomain& playback_;
    Around around_;
};

}  // namespace korvel::app
