#pragma once
// The actions a plugin may ask for in a reply, and the reader that keeps only those it
// can carry out: "select_preset" {"preset"}, "save_settings" {"settings"}, "rebuild",
// "set_sample_rate" {"rate", "idle_s", "pause_s"}, "overlay_preset" {"preset", "key",
// "scope", "by_name"} and "clear_overlay". An action is an object tagged by "type", or
// an array: the type, then its members in that order. "rebuild" and "clear_overlay"
// ignore other members; the others allow none.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace zov {

// Why one action does not read, or none when it does.
std::optional<std::string> action_fault(const korvel::json::Value& action);

// The actions of a reply's "actions" array that read, in order; each one that does not
// is left out with the line "zov: skipping a plugin's action <action>: <why>".
std::vector<korvel::json::Value> known_actions(const korvel::json::Value& actions);

}  // namespace zov
