#pragma once
// The daemon's plugin map as the state snapshot carries it: for each plugin the
// application knows, its settings. The map's key is the plugin id itself, matched
// exactly ("per_device" is not "per-device"); other ids are not seen here.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/json/keys.h"
#include "app/wire/context.h"
#include "app/wire/dac_sync.h"
#include "app/wire/now_playing.h"
#include "app/wire/remote_requests.h"
#include "app/wire/sound_plugins.h"
#include "app/wire/tone.h"

namespace korvel::app {

struct Plugins {
    std::optional<CrossfeedSettings> crossfeed;
    std::optional<Toggled> limiter;
    std::optional<Toggled> perDevice;
    std::optional<Toggled> linearPhase;
    std::optional<Toggled> loudness;
    std::optional<WidenerSettings> widener;
    std::optional<ConvolverSettings> convolver;
    std::optional<RemoteSettings> remote;  // presence only
    std::optional<ToneSettings> tone;
    std::optional<PersonalAutoEqSettings> personalAutoeq;  // presence only
    std::optional<StreamingSettings> streaming;            // presence only
    std::optional<DacSyncSettings> dacSync;
    std::optional<ContextEQSettings> contextEQ;
    bool operator==(const Plugins&) const = default;
};

// The ids of the plugin map in a snapshot's text, whatever the model knows of them:
// none when the text is not an object or holds no "plugins" object.
std::optional<std::set<std::string>> pluginIDs(std::string_view snapshot);

}  // namespace korvel::app

namespace korvel::app::json {

// Read and written in this key order, which is not the declaration order.
KORVEL_APP_KEYS(Plugins,
    key("crossfeed", &T::crossfeed), key("limiter", &T::limiter), key("loudness", &T::loudness),
    key("widener", &T::widener), key("convolver", &T::convolver), key("remote", &T::remote), key("tone", &T::tone),
    key("streaming", &T::streaming), key("personal-autoeq", &T::personalAutoeq), key("dac-sync", &T::dacSync),
    key("context-eq", &T::contextEQ), key("per-device", &T::perDevice), key("linear-phase", &T::linearPhase));

// Their readers and writers are compiled once, in plugins.cpp.
extern template struct RecordCoding<Plugins>;

}  // namespace korvel::app::json
