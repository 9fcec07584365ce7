/*
 * Turns the daemon's JSON requests into updates of a device-to-preset map and into action replies.
 * A request is parsed under a guard against repeated members and deep nesting, then handled by its
 * "type": a configure replaces the map, a selection writes to it, a device message looks it up.
 * The free function for the store write shares the same remember step, so both agree on what
 * counts as a change. Bad input travels as json::Error and ends as an error answer, or as no value
 * in the store path.
 */
#include "plugins/per-device/per_device.h"

#include <set>
#include <vector>

#include "base/json.h"
#include "base/json_nesting.h"

namespace korvel_per_device {
namespace json = korvel::json;
namespace {

constexpr korvel_plugin::Api kTable = korvel_plugin::table<PerDevice>();
constexpr std::size_t kMaxDepth = json::kMaxDepth;

// Follows the parser's events to refuse a repeated member anywhere except among the
// devices of a request's "settings"."presets", where the later value wins (which is
// what the parser keeps), and to bound the nesting.
class DuplicateGuard {
public:
    bool operator()(int, json::Value::parse_event_t event, json::Value& parsed) {
        using E = json::Value::parse_event_t;
        switch (event) {
        case E::object_start:
        case E::array_start:
            // Checked before the push, so exactly kMaxDepth open containers are accepted and the
            // next one is refused.
            if (stack_.size() >= kMaxDepth) throw json::Error("recursion limit exceeded: nested deeper than " + std::to_string(kMaxDepth) + " levels");
            // The frame takes the name its container sits under, which is then cleared so that
            // containers inside an array get an empty one. In {"settings":{"presets":{}}} the
            // three frames carry "", "settings" and "presets".
            stack_.push_back({event == E::object_start, next_key_, {}});
            next_key_.clear();
            break;
        case E::object_end:
        case E::array_end:
            stack_.pop_back();
            break;
        case E::key: {
            Frame& frame = stack_.back();
            next_key_ = parsed.get<std::string>();
            if (!frame.keys.insert(next_key_).second && !among_devices())
                throw json::Error("duplicate field `" + next_key_ + "`");
            break;
        }
        case E::value:
            next_key_.clear();
            break;
        }
        return true;
    }

private:
    struct Frame {
        bool object;
        std::string key;  // the member name this value sits under; empty in arrays
        std::set<std::string> keys;
    };

    // Matches only while the innermost open container is the presets object itself: a name
    // repeated directly in "settings", or inside a device's own value, is still refused.
    bool among_devices() const {
        return stack_.size() == 3 && stack_[0].object && stack_[1].key == "settings" &&
               stack_[2].key == "presets";
    }

    std::vector<Frame> stack_;
    std::string next_key_;
};

json::Value parse_request(std::string_view text) {
    try {
        return json::Value::parse(text.begin(), text.end(), DuplicateGuard{});
    } catch (const json::Value::exception& e) {
        std::string message = e.what();
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        if (!message.empty() && message.front() == '[') {
            const auto end = message.find("] ");
            if (end != std::string::npos) message.erase(0, end + 2);
        }
        throw json::Error(message);
    }
}

// The explicit array() keeps a single action inside a list, giving {"actions":[{...}]}.
std::string reply_with(json::Value action) {
    json::Value reply = json::Value::object();
    reply["actions"] = json::Value::array({std::move(action)});
    return json::write(reply);
}

}  // namespace

Settings Settings::read(const json::Value& value) {
    json::expect_object(value, "the per-device settings");
    // Starts from the defaults, so an empty object reads as enabled with no devices.
    Settings s;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "enabled") {
            s.enabled = json::to_bool(it.value(), "enabled");
        } else if (it.key() == "presets") {
            if (!it.value().is_object())
                throw json::Error("invalid type: " + std::string(json::kind_name(it.value())) +
                                  ", expected an object of preset ids for `presets`");
            for (auto d = it.value().begin(); d != it.value().end(); ++d)
                s.presets[d.key()] = json::to_string(d.value(), "presets`.`" + d.key());
        } else {
            throw json::Error("unknown field `" + it.key() +
                              "` in the settings, expected `enabled` or `presets`");
        }
    }
    return s;
}

json::Value Settings::to_json() const {
    json::Value presets_json = json::Value::object();
    for (const auto& [device, preset] : presets) presets_json[device] = preset;
    json::Value out = json::Value::object();
    out["enabled"] = enabled;
    out["presets"] = std::move(presets_json);
    return out;
}

bool Settings::remember(std::string_view device, std::string_view preset) {
    if (!enabled) return false;
    // try_emplace leaves an existing entry alone, which allows the comparison below. With "a"
    // stored for a device, "a" again returns false and "b" replaces it and returns true, so
    // choosing the same preset twice asks for no second save.
    auto [it, added] = presets.try_emplace(std::string(device), preset);
    if (added) return true;
    if (it->second == preset) return false;
    it->second = preset;
    return true;
}

korvel_plugin::Answer PerDevice::handle(std::string_view text) {
    using korvel_plugin::Answer;
    try {
        const json::Value request = parse_request(text);
        json::expect_object(request, "a request object with a \"type\"");
        const std::string type = json::to_string(json::need(request, "type"), "type");

        // Settings::read builds a complete value before the assignment, so a configure that throws
        // leaves the previous settings in force.
        if (type == "configure") {
            // Replaced whole: devices missing from the new settings are forgotten.
            settings_ = Settings::read(json::need(request, "settings"));
            return Answer::reply("{}");
        }
        if (type == "selection") {
            // Read before the device is looked at, so a malformed preset is an error even when no
            // device is given.
            const std::string preset = json::to_string(json::need(request, "preset"), "preset");
            const json::Value* device = json::find(request, "device");
            if (device == nullptr || device->is_null()) return Answer::reply("{}");
            if (!settings_.remember(json::to_string(*device, "device"), preset))
                return Answer::reply("{}");
            json::Value action = json::Value::object();
            // Carries the whole map, not just the new pair; settings_ already holds the change
            // when the reply leaves.
            action["settings"] = settings_.to_json();
            action["type"] = "save_settings";
            return Answer::reply(reply_with(std::move(action)));
        }
        if (type == "device") {
            const std::string device = json::to_string(json::need(request, "device"), "device");
            if (!settings_.enabled) return Answer::reply("{}");
            const auto it = settings_.presets.find(device);
            // Asked even when that preset is already selected: the plugin cannot know.
            if (it == settings_.presets.end()) return Answer::reply("{}");
            json::Value action = json::Value::object();
            action["preset"] = it->second;
            action["type"] = "select_preset";
            return Answer::reply(reply_with(std::move(action)));
        }
        // Other request types are accepted and ignored, not reported as errors.
        return Answer::reply("{}");
    } catch (const json::Error& e) {
        return Answer::error(e.what());
    }
}

std::optional<json::Value> remembered(const json::Value* stored, std::optional<std::string_view> device,
                                      std::string_view preset) {
    Settings settings;
    // With nothing stored, the defaults are enabled, so the first device is recorded. Settings
    // that do not read give no value, which keeps them from being replaced by defaults plus one
    // device.
    if (stored != nullptr) {
        try {
            settings = Settings::read(*stored);
        } catch (const json::Error&) {
            return std::nullopt;
        }
    }
    if (!device || !settings.remember(*device, preset)) return std::nullopt;
    return settings.to_json();
}

const korvel_plugin::Api& table() noexcept { return kTable; }

}  // namespace korvel_per_device
