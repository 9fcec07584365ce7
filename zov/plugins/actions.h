#pragma once
// The actions a plugin may ask for in a reply, and the reader that keeps only those it
// can carry out: "select_preset" {"preset"}, "save_settings" {"settings"}, "rebuild",
// "set_sample_rate" {"rate", "idle_s", "pause_s"}, "overlay_preset" {"preset", "key",
// "scope", "by_name"} and "clear_overlay". An action is an object tagged by "type", or
// an array: the type, then its members in that order. "rebuild" and "clear_overlay"
// ignore other members; the others allow none.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace zov {

// One action of a plugin's reply as the daemon keeps it: its kind ("type") and its
// members by name, whichever of the two forms the plugin wrote it in. Members the kind
// does not name are not kept; an optional member the plugin left out is absent.
struct Action {
    std::string type;
    korvel::json::Value members = korvel::json::Value::object();

    // Reads one element of a reply's "actions": the action, or why it does not read.
    static std::variant<Action, std::string> read(const korvel::json::Value& element);
    bool is(std::string_view kind) const { return type == kind; }
    // The member `name`, or none when the action has no such member.
    const korvel::json::Value* member(std::string_view name) const;
    // The object form: "type" first, then the members.
    korvel::json::Value json() const;

    friend bool operator==(const Action&, const Action&) = default;
};

// A plugin's answer as the daemon reads it: {"actions": [...]} (no member: no
// actions; other members ignored), or the positional [[...]].
struct Reply {
    std::vector<Action> actions;

    // Throws json::Error with why the answer does not read.
    static Reply read(const korvel::json::Value& answer);
};

// Why one action does not read, or none when it does.
std::optional<std::string> action_fault(const korvel::json::Value& action);

// The actions of a reply's "actions" array that read, in order; each one that does not
// is left out with the line "zov: skipping a plugin's action <action>: <why>".
std::vector<Action> known_actions(const korvel::json::Value& actions);

}  // namespace zov
