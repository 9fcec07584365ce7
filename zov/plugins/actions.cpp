/*
 * Reads the actions a plugin's answer asks for, checking each against one constant table of kinds
 * and their members. Reply::read unwraps the answer and throws when its outer shape is wrong;
 * known_actions then takes the elements one by one, so a bad element costs only itself.
 * Action::read calls action_fault before it copies anything, and its copying step relies on that
 * check having passed. The object and the array form both end as the same by-name Action.
 */
#include "zov/plugins/actions.h"

#include <array>
#include <string_view>

#include "zov/store/log.h"

namespace zov {

namespace json = korvel::json;

namespace {

// `optional_number` differs from `number` only in also taking null. Whether a member may be left
// out altogether is decided by Member::required.
enum class MemberKind { text, any, number, optional_number, scope, boolean };

struct Member {
    const char* name;
    MemberKind kind;
    bool required;
};

// The order of `members` is part of the format: in the array form members[i] is read from element
// i + 1, so reordering a row changes what existing arrays mean.
struct Variant {
    const char* type;
    std::vector<Member> members;
    bool open;  // other members are ignored
};

// The array's size must match the number of rows. A spare slot would hold a null `type`, which the
// string comparisons and variant_list can't take.
const std::array<Variant, 6>& variants() {
    static const std::array<Variant, 6> table{{
        {"select_preset", {{"preset", MemberKind::text, true}}, false},
        {"save_settings", {{"settings", MemberKind::any, true}}, false},
        {"rebuild", {}, true},
        {"set_sample_rate",
         {{"rate", MemberKind::number, true}, {"idle_s", MemberKind::optional_number, false}, {"pause_s", MemberKind::optional_number, false}},
         false},
        {"overlay_preset",
         {{"preset", MemberKind::text, true}, {"key", MemberKind::text, true}, {"scope", MemberKind::scope, true}, {"by_name", MemberKind::boolean, true}},
         false},
        {"clear_overlay", {}, true},
    }};
    return table;
}

std::string variant_list() {
    std::string out;
    for (const Variant& v : variants()) out += (out.empty() ? "`" : ", `") + std::string(v.type) + "`";
    return out;
}

// The text gives the member's name first, then what is wrong with its value. Null passes for `any`
// and `optional_number` and is a fault for the other kinds.
std::optional<std::string> value_fault(const Member& member, const json::Value& value) {
    const std::string name = std::string("`") + member.name + "`: ";
    switch (member.kind) {
    case MemberKind::any:
        return std::nullopt;
    case MemberKind::text:
        if (!value.is_string()) return name + "invalid type: " + std::string(json::kind_name(value)) + ", expected a string";
        return std::nullopt;
    case MemberKind::number:
        if (!value.is_number()) return name + "invalid type: " + std::string(json::kind_name(value)) + ", expected a number";
        return std::nullopt;
    case MemberKind::optional_number:
        if (!value.is_number() && !value.is_null())
            return name + "invalid type: " + std::string(json::kind_name(value)) + ", expected a number or null";
        return std::nullopt;
    case MemberKind::boolean:
        if (!value.is_boolean()) return name + "invalid type: " + std::string(json::kind_name(value)) + ", expected a boolean";
        return std::nullopt;
    case MemberKind::scope:
        // There is no separate type check: a number or null equals none of the three strings
        // either, and gets the same "unknown variant" text.
        if (value != "track" && value != "album" && value != "artist")
            return name + "unknown variant " + json::write(value) + ", expected one of `track`, `album`, `artist`";
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> action_fault(const json::Value& action) {
    if (!action.is_object() && !action.is_array())
        return "invalid type: " + std::string(json::kind_name(action)) + ", expected an action";
    // An empty array has no element 0 to look at, so it is reported as a missing `type`, like an
    // object without one.
    const json::Value* type = action.is_object() ? json::find(action, "type") : action.empty() ? nullptr : &action[0];
    if (type == nullptr) return "missing field `type`";
    if (!type->is_string()) return "invalid type: " + std::string(json::kind_name(*type)) + ", expected an action's type";
    const std::string& name = type->get_ref<const std::string&>();
    const Variant* variant = nullptr;
    for (const Variant& v : variants())
        if (name == v.type) variant = &v;
    if (variant == nullptr) return "unknown variant `" + name + "`, expected one of " + variant_list();

    if (action.is_array()) {
        // The extra one is the type itself: "set_sample_rate" has three members, so four elements
        // pass and five are refused.
        if (!variant->open && action.size() > variant->members.size() + 1)
            return "invalid length " + std::to_string(action.size()) + ", expected at most " +
                   std::to_string(variant->members.size() + 1) + " elements";
        for (std::size_t i = 0; i < variant->members.size(); ++i) {
            const Member& member = variant->members[i];
            // Only trailing members can be left out of an array. ["set_sample_rate", 48000] has
            // size 2: `rate` is element 1, and the two optional members after it are skipped.
            // ["overlay_preset", "a", "b"] stops at i = 2 with `scope` missing.
            if (i + 1 >= action.size()) {
                if (member.required) return std::string("missing field `") + member.name + "`";
                continue;
            }
            if (auto fault = value_fault(member, action[i + 1])) return fault;
        }
        return std::nullopt;
    }
    // Stray keys are looked for before the members are checked, so an object with both a stray key
    // and a missing member is refused for the stray key.
    for (const auto& [key, value] : action.items()) {
        if (key == "type" || variant->open) continue;
        bool known = false;
        for (const Member& member : variant->members) known = known || key == member.name;
        if (!known) return "unknown field `" + key + "`";
    }
    for (const Member& member : variant->members) {
        const json::Value* value = json::find(action, member.name);
        if (value == nullptr) {
            if (member.required) return std::string("missing field `") + member.name + "`";
            continue;
        }
        if (auto fault = value_fault(member, *value)) return fault;
    }
    return std::nullopt;
}

std::variant<Action, std::string> Action::read(const json::Value& element) {
    if (auto fault = action_fault(element)) return *fault;
    Action action;
    const bool positional = element.is_array();
    action.type = (positional ? element[0] : element.at("type")).get<std::string>();
    // Going through the table's names instead of the element's own keys drops whatever an open
    // kind carried besides, and gives array values their names: ["set_sample_rate", 48000] is kept
    // as {"rate": 48000}.
    for (const Variant& v : variants()) {
        if (action.type != v.type) continue;
        for (std::size_t i = 0; i < v.members.size(); ++i) {
            const char* name = v.members[i].name;
            const json::Value* value = positional ? (i + 1 < element.size() ? &element[i + 1] : nullptr)
                                                  : json::find(element, name);
            if (value != nullptr) action.members[name] = *value;
        }
    }
    return action;
}

const json::Value* Action::member(std::string_view name) const { return json::find(members, name); }

// No row of the table names a member "type", so for an action that came from `read` the loop can't
// overwrite the kind.
json::Value Action::json() const {
    json::Value out = json::Value::object();
    out["type"] = type;
    for (const auto& [key, value] : members.items()) out[key] = value;
    return out;
}

Reply Reply::read(const json::Value& answer) {
    const json::Value* actions = nullptr;
    if (answer.is_array()) {
        // The outer array stands for the answer and its one element for the actions, as in
        // [[{"type": "rebuild"}]]. An empty outer array throws, whereas an object without
        // "actions" is an answer with none.
        if (answer.size() != 1) throw json::Error("expected one element, the actions");
        actions = &answer[0];
    } else {
        if (!answer.is_object()) throw json::Error("expected an object with actions");
        actions = json::find(answer, "actions");
        if (actions == nullptr) return {};
    }
    if (!actions->is_array()) throw json::Error("actions: expected an array");
    return Reply{known_actions(*actions)};
}

std::vector<Action> known_actions(const json::Value& actions) {
    std::vector<Action> out;
    for (const json::Value& element : actions) {
        auto read = Action::read(element);
        if (auto* fault = std::get_if<std::string>(&read)) {
            log_line("zov: skipping a plugin's action " + json::write(element) + ": " + *fault);
            continue;
        }
        out.push_back(std::move(std::get<Action>(read)));
    }
    return out;
}

}  // namespace zov
