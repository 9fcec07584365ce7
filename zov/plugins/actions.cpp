#include "zov/plugins/actions.h"

#include <array>
#include <string_view>

#include "zov/store/log.h"

namespace zov {

namespace json = korvel::json;

namespace {

enum class Kind { text, any, number, optional_number, scope, boolean };

struct Member {
    const char* name;
    Kind kind;
    bool required;
};

struct Variant {
    const char* type;
    std::vector<Member> members;
    bool open;  // other members are ignored
};

const std::array<Variant, 6>& variants() {
    static const std::array<Variant, 6> table{{
        {"select_preset", {{"preset", Kind::text, true}}, false},
        {"save_settings", {{"settings", Kind::any, true}}, false},
        {"rebuild", {}, true},
        {"set_sample_rate",
         {{"rate", Kind::number, true}, {"idle_s", Kind::optional_number, false}, {"pause_s", Kind::optional_number, false}},
         false},
        {"overlay_preset",
         {{"preset", Kind::text, true}, {"key", Kind::text, true}, {"scope", Kind::scope, true}, {"by_name", Kind::boolean, true}},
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

std::optional<std::string> value_fault(const Member& member, const json::Value& value) {
    const std::string name = std::string("`") + member.name + "`: ";
    switch (member.kind) {
    case Kind::any:
        return std::nullopt;
    case Kind::text:
        if (!value.is_string()) return name + "invalid type: " + std::string(json::kind_name(value)) + ", expected a string";
        return std::nullopt;
    case Kind::number:
        if (!value.is_number()) return name + "invalid type: " + std::string(json::kind_name(value)) + ", expected a number";
        return std::nullopt;
    case Kind::optional_number:
        if (!value.is_number() && !value.is_null())
            return name + "invalid type: " + std::string(json::kind_name(value)) + ", expected a number or null";
        return std::nullopt;
    case Kind::boolean:
        if (!value.is_boolean()) return name + "invalid type: " + std::string(json::kind_name(value)) + ", expected a boolean";
        return std::nullopt;
    case Kind::scope:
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
    const json::Value* type = action.is_object() ? json::find(action, "type") : action.empty() ? nullptr : &action[0];
    if (type == nullptr) return "missing field `type`";
    if (!type->is_string()) return "invalid type: " + std::string(json::kind_name(*type)) + ", expected an action's type";
    const std::string& name = type->get_ref<const std::string&>();
    const Variant* variant = nullptr;
    for (const Variant& v : variants())
        if (name == v.type) variant = &v;
    if (variant == nullptr) return "unknown variant `" + name + "`, expected one of " + variant_list();

    if (action.is_array()) {
        if (!variant->open && action.size() > variant->members.size() + 1)
            return "invalid length " + std::to_string(action.size()) + ", expected at most " +
                   std::to_string(variant->members.size() + 1) + " elements";
        for (std::size_t i = 0; i < variant->members.size(); ++i) {
            const Member& member = variant->members[i];
            if (i + 1 >= action.size()) {
                if (member.required) return std::string("missing field `") + member.name + "`";
                continue;
            }
            if (auto fault = value_fault(member, action[i + 1])) return fault;
        }
        return std::nullopt;
    }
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

std::vector<json::Value> known_actions(const json::Value& actions) {
    std::vector<json::Value> out;
    for (const json::Value& action : actions) {
        if (auto fault = action_fault(action)) {
            log_line("zov: skipping a plugin's action " + json::write(action) + ": " + *fault);
            continue;
        }
        out.push_back(action);
    }
    return out;
}

}  // namespace zov
