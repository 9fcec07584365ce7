#pragma once
// Every plugin problem the daemon knows of, gathered for the state's "plugin_errors".
//
// One PluginErrors lives in the daemon behind its own mutex (PluginFaults owns both);
// the functions here run under that mutex, held by their caller.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace zov {

struct PluginErrors {
    // Replaced by every published plan: plugins whose response did not end within the
    // measured span, in chain order.
    std::vector<std::string> incomplete;
    // Replaced by every published plan: why nothing limits although the limiter is on.
    std::optional<std::string> limiter_note;
    // Why a plugin's stored settings were refused when they were given back to it.
    std::map<std::string, std::string> refused;
    // The "fault" texts of the latest status replies; rebuilt whole at every refresh.
    std::map<std::string, std::string> faults;
    // Plugins that reported a panic, with its text; out of every chain until retried.
    std::map<std::string, std::string> left_out;

    // Plugin id to text, members in id order; texts for one id joined with "; " in
    // the order refused, fault, limiter note, incomplete, left out.
    korvel::json::Value json() const;
};

inline constexpr const char* kIncompleteText = "its response didn't end within 2 s: the trim may not cover it";
inline constexpr const char* kLimiterBypassedNote = "bypassed, so nothing limits: the trim covers every peak";
inline constexpr const char* kLimiterUnbuiltNote =
    "enabled, but its stage didn't build, so nothing limits: the trim covers every peak";

// The limiter note of a published plan: none unless the limiter is enabled and its
// stage does not build.
std::optional<std::string> limiter_note(bool enabled, bool builds, bool bypassed);

// One status reply as the refresh keeps it: the plugin id and what it answered.
struct StatusReply {
    std::string id;
    korvel::json::Value status;
};

// What merging one refresh's replies changed.
struct Merged {
    bool changed = false;    // a new panic, or a different faults map
    bool new_panic = false;  // a plugin was newly left out
    // Plugins that said the stage they prepared is ready ("stage_preparation": "ready").
    std::vector<std::string> prepared;
    // Plugins that said a stage is still being prepared ("stage_preparation": "running").
    std::vector<std::string> preparing;
};

// Rebuilds the faults map from the replies (a later reply for one id wins) and adds
// every newly panicked plugin to the left-out map, logging one line for each. A reply
// without a text "fault" or "panicked" contributes nothing.
Merged merge_status(PluginErrors& errors, const std::vector<StatusReply>& replies);

}  // namespace zov
