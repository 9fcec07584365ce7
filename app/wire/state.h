#pragma once
// The daemon's state snapshot: the GET /state reply (which alone carries "status",
// "clipping" and "build"), the reply of every state-changing route and the "state" event
// (whose id is the revision). A snapshot is applied whole or not at all.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/json/keys.h"
#include "app/wire/advanced.h"
#include "app/wire/clipping.h"
#include "app/wire/context.h"
#include "app/wire/device_status.h"
#include "app/wire/output_profile.h"
#include "app/wire/plugins.h"
#include "base/measure/audition.h"
#include "base/state/recovered.h"

namespace korvel::app {

// The daemon's settings file did not read and it started from its backup
// (base/state/recovered.h).
using korvel::state::Recovered;

// The frequency region heard alone; also the body of POST /audition. DELETE
// /audition?owner=<owner> ends only that owner's audition (base/measure/audition.h).
using korvel::measure::Audition;

// Consumers compare its parts: the snapshot as a whole has no equality.
struct EQState {
    bool enabled = false;
    std::string selected;
    std::optional<Advanced> advanced;
    std::optional<Plugins> plugins;
    std::optional<std::map<std::string, std::string>> pluginErrors;  // keyed by plugin id
    std::optional<Recovered> recoveredFromBackup;
    std::optional<std::string> safeMode;
    std::optional<std::string> storeRefused;
    std::optional<DeviceStatus> status;
    std::optional<Audition> audition;
    std::optional<Clipping> clipping;
    std::optional<std::string> build;
    std::optional<std::int64_t> revision;
    std::optional<OutputProfile> output;
    std::optional<ContextOverlay> overlay;

    // The preset that plays: the overlay's while one is in force, else the selected one.
    const std::string& playingId() const { return overlay ? overlay->preset : selected; }
};

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(EQState,
    key("enabled", &T::enabled), key("selected", &T::selected), key("advanced", &T::advanced),
    key("plugins", &T::plugins), key("plugin_errors", &T::pluginErrors),
    key("recovered_from_backup", &T::recoveredFromBackup), key("safe_mode", &T::safeMode),
    key("store_refused", &T::storeRefused), key("status", &T::status), key("audition", &T::audition),
    key("clipping", &T::clipping), key("build", &T::build), key("revision", &T::revision), key("output", &T::output),
    key("overlay", &T::overlay));

// Their readers and writers are compiled once, in state.cpp.
extern template struct RecordCoding<Recovered>;
extern template struct RecordCoding<Audition>;
extern template struct RecordCoding<EQState>;

}  // namespace korvel::app::json
