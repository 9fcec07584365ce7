#pragma once
// `SoundPart`: the store's state of sound and devices, one of the parts `EQStore` is made of and
// owns. The store's operations keep it; windows read it only through their sources. Main thread
// only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/response_curves.h"
#include "app/store/store_services.h"
#include "app/wire/apps.h"
#include "app/wire/clipping.h"
#include "app/wire/engine_gain.h"
#include "app/wire/output_profile.h"
#include "app/wire/plugin_info.h"
#include "app/wire/plugins.h"
#include "app/wire/tone.h"
#include "app/wire/volume.h"

namespace korvel::app {

struct SoundPart {
    using Date = std::chrono::system_clock::time_point;

    // Plugins.
    Observed<std::optional<Plugins>> plugins;
    Observed<std::map<std::string, std::string>> pluginErrors;
    Observed<std::vector<PluginInfo>> hostedPlugins;
    Observed<std::optional<std::set<std::string>>> listedPlugins;
    Observed<std::set<std::string>> turnedOnNow;  // stages the user has just switched on
    // Plugin-list generations: every fetch and every local change of a hosted entry takes
    // the next one; `pluginsRead` is the newest fetch taken, `pluginsWritten` per plugin
    // the generation of its last local change.
    Observed<std::int64_t> pluginsGeneration{0};
    Observed<std::int64_t> pluginsRead{0};
    Observed<std::map<std::string, std::int64_t>> pluginsWritten;

    // The tone and RER odud plugins.
    Observed<std::optional<std::string>> toneVersion;     // of the hosted "tone" plugin
    Observed<std::optional<std::string>> dacSyncVersion;  // of the hosted "dac-sync" plugin
    std::optional<ToneSettings> toneEdited;               // last edited by the user

    // The usage snapshot's word for the output's transport, by uid; unset: "other".
    std::function<std::string(const std::string&)> transportName;
    Observed<std::optional<OutputProfile>> output;

    // Clipping.
    Observed<std::optional<Clipping>> clipping;
    Observed<std::int64_t> clippingEvents{0};

    Observed<Date> clippingAt;  // of the last "clipping" event

    // Plugin settings the user changed, held by key path, and what the daemon is taken to
    // run, with settings confirmed by newer write replies.
    std::map<std::string, PluginHold> pluginHolds;
    Plugins engineSaid;
    // Writes of synced settings that run while the key ledger is not in force; the first
    // adoption of the daemon's sync state waits for them.
    std::int64_t legacyWrites = 0;

    // The response curves of the plugin stages (GET /response), one fetch at a time, and
    // the Sweep Tune draft's preview that came with the newest reply.
    Observed<std::vector<PluginCurve>> responseCurves;
    Observed<bool> curvesFetching{false};
    Observed<bool> curvesAgain{false};
    Observed<std::optional<ResponsePreview>> sweepPreview;

    // The plugin settings the curves were last fetched for.
    Observed<std::optional<Plugins>> curvesPlugins;
};

}  // namespace korvel::app
