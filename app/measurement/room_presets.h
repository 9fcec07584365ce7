#pragma once
// The room measurement's road to the daemon's presets and outputs: fitted bands tried
// on an output as a temporary trial correction and the trial ended, a measured
// correction saved as a preset and found again, and a saved preset made the output's
// correction. No state between calls.

#include <optional>
#include <string>
#include <vector>

#include "app/client/zov_client.h"
#include "app/measurement/room_confidence.h"
#include "app/runtime/task.h"
#include "app/wire/output_profile.h"
#include "app/wire/preset.h"

namespace korvel::app {

struct RoomPresets {
    // The body of a trial correction: always automatic preamp and 0 dB.
    struct Trial {
        bool autoPreamp = true;
        double global = 0;
        std::vector<Band> bands;
    };
    // The body of saving a room preset: always parametric, automatic preamp, 0 dB and
    // not selected.
    struct Save {
        std::string id;
        std::string name;
        std::string kind = "parametric";
        bool autoPreamp = true;
        double global = 0;
        std::string description;
        std::vector<Band> bands;
        bool select = false;
    };

    ZovClient client;

    // "Room correction for <name>, measured <date>."
    static std::string note(const std::string& outputName, const std::string& date);
    // "/outputs/<uid>/trial-correction", the uid as one escaped path segment (a uid no
    // escape keeps one segment is refused with std::invalid_argument).
    static std::string trialPath(const std::string& uid);

    Task<void> trial(std::vector<Band> bands, std::string uid) const;
    // Sends the DELETE from a task of its own and waits for it, so that cancelling the
    // caller does not cancel the request; never throws.
    Task<void> endTrial(std::string uid) const;
    Task<Preset> save(Preset preset, std::string id) const;
    Task<std::optional<Preset>> stored(std::string id) const;
    // Refuses with notConfirmed before anything is sent: no confirmation, an output not
    // set as speakers, or a one-click use of a result that is not verified with 50 or more.
    Task<OutputProfile> accept(Preset preset, OutputProfile output, RoomConfidence confidence, bool confirmed,
                               bool oneClick) const;
};

}  // namespace korvel::app

namespace korvel::app::json {
KORVEL_APP_KEYS(RoomPresets::Trial,
    key("auto_preamp", &T::autoPreamp), key("global", &T::global), key("bands", &T::bands));
KORVEL_APP_KEYS(RoomPresets::Save,
    key("id", &T::id), key("name", &T::name), key("kind", &T::kind), key("auto_preamp", &T::autoPreamp),
    key("global", &T::global), key("description", &T::description), key("bands", &T::bands), key("select", &T::select));
}  // namespace korvel::app::json
