#pragma once
// Saving a posted preset (POST /presets): a new preset of the user's, or a new version
// of one, and, when the post ends the computer's draft, the promise that what plays stays as
// it is. The change runs on the next store of a write transaction.

#include <optional>
#include <string>

#include "zov/http/reply.h"
#include "zov/presets/named_preset.h"
#include "zov/store/store.h"

namespace zov {

struct PresetSave {
    NamedPreset preset;                    // checked, its preamp resolved
    std::optional<std::string> posted_id;  // the body's "id", when it had one
    std::string fresh_id;                  // made before the write, for a body without one
    bool select = false;
    bool end_draft = false;
    std::optional<std::string> output;  // the current output, when one is known
    double rate_hz = kPreampSampleRateHz;
};

inline constexpr const char* kCompareHeldText = "Hold to compare is on: release it before saving";
inline constexpr const char* kWouldChangeText =
    "saving this would change what plays: save the draft as it is, selected if it isn't what plays";

// Places the preset in `next` and answers its JSON, or refuses (409) leaving `next` to
// be dropped.
Routed save_preset(Store& next, const PresetSave& save);

}  // namespace zov
