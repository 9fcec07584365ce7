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

    std::optional<ToneSettings> toneEdited;               // last edited by the user

    // The output's transport type as a four-character code, by uid; unset: unknown.
    std::function<std::optional<std::uint32_t>(const std::string&)> transportType;
    Observed<std::optional<OutputProfile>> output;

    // Clipping.
    Observed<std::optional<Clipping>> clipping;
    Observed<std::int64_t> clippingEvents{0};

    Observed<Date> clippingAt;  // of the last "clipping" event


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
