#pragma once
// `SoundSource`: what the windows that show the sound and the devices (the panel's sound
// page and volume row, the settings' outputs, sound and plugins tabs) read of the store and
// the commands they send, as three typed views and the equaliser's switch:
// - `OutputView`: the current output, its clipping, its "Keep full volume" switch and the
//   advanced options, and their changes;
// - `LevelsView`: the output's level and the limiter's reduction as the readouts hold them,
//   and the live spectrum;
// - `PluginSwitchesView`: the plugin stages' settings, the hosted and listed plugins and
//   their errors, and the switches of the stages.
// Each is answered by a domain of the store and held through `HeldView`: once the store is
// gone `live()` turns false. Reads are observed (see `PresetsSource`). Main thread only.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/client/app_message.h"
#include "app/store/sources/held_view.h"
#include "app/store/sources/tone_source.h"
#include "app/wire/advanced.h"
#include "app/wire/plugin_info.h"
#include "app/wire/plugins.h"
#include "app/wire/clipping.h"
#include "app/wire/engine_gain.h"
#include "app/wire/output_profile.h"
#include "app/wire/volume.h"

namespace korvel::app {

class OutputView {
public:
    virtual std::optional<OutputProfile> currentOutput() = 0;
    virtual std::optional<Clipping> shownClipping() = 0;
    // The output's "Keep full volume" switch; none without an output.
    virtual std::optional<GainMovingToggle> gainMovingToggle() = 0;
    virtual Advanced options() = 0;

    // One change of the current output; `done` runs once the reply was adopted or failed.
    virtual void setOutput(OutputRequest change, std::function<void()> done) = 0;
    // A click while a switch of "Keep full volume" is sent is ignored.
    virtual void setGainMoving(bool on) = 0;
    virtual void setVolumeMode(VolumeMode mode) = 0;
    virtual void setAdvanced(const std::function<void(Advanced&)>& change) = 0;

protected:
    ~OutputView() = default;
};

class LevelsView {
public:
    // The output's level, fed by the live spectrum while a panel watches it, else by the
    // daemon's status reports; the limiter's held reduction, when the level came and when
    // the held reduction falls.
    virtual std::optional<OutputLevel> level() = 0;
    virtual double heldReduction() = 0;
    virtual std::chrono::steady_clock::time_point levelAt() = 0;
    virtual std::chrono::steady_clock::time_point reductionFallsAt() = 0;
    // The live spectrum: the band levels to draw (empty: nothing to draw) and the user's
    // "Show live spectrum".
    virtual std::vector<double> spectrumBins() = 0;
    virtual bool spectrumShown() = 0;

    // The panel watches the live spectrum for as long as it keeps the handle.
    virtual std::shared_ptr<void> watchSpectrum() = 0;
    virtual void setSpectrumShown(bool shown) = 0;

protected:
    ~LevelsView() = default;
};

class PluginSwitchesView {
public:
    // The plugin stages' settings as shown (a change shows at once), the plugins korveld
    // hosts, the ids its plugin folder lists (none before it was read), the errors by
    // plugin, and whether a plugin is hosted and not bypassed.
    virtual std::optional<Plugins> shownPlugins() = 0;
    virtual std::vector<PluginInfo> hostedList() = 0;
    virtual std::optional<std::set<std::string>> listed() = 0;
    virtual std::map<std::string, std::string> errors() = 0;
    virtual bool enabled(const std::string& id) = 0;

    virtual void setLimiter(bool on) = 0;
    virtual void setPerDevice(bool on) = 0;  // presets per output device
    // The limiter's own settings, which leave its switch as it is.
    virtual void setExtraLoudness(double db) = 0;
    virtual void setDynamicBass(bool on) = 0;
    // A plugin switch of the panel: bypass or restore; the "remote" plugin's switch also
    // carries the phone remote with it.
    virtual void switchPlugin(const std::string& id, bool on) = 0;
    virtual void tryAgain(const std::string& id) = 0;
    virtual void tryAll() = 0;

protected:
    ~PluginSwitchesView() = default;
};

struct SoundSource {
    HeldView<OutputView> output;
    HeldView<LevelsView> levels;
    HeldView<PluginSwitchesView> plugins;
    // The equaliser's switch.
    std::function<void(bool)> setEnabled;
};

}  // namespace korvel::app
