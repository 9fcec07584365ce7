#include "zov/store/settings_records.h"

#include "base/json.h"
#include "base/json/record_writer.h"
#include "zov/store/request_reading.h"

namespace zov {

namespace {

[[noreturn]] void unknown_variant(const std::string& name, std::initializer_list<std::string_view> expected) {
    std::string text = "unknown variant `" + name + "`, expected one of ";
    bool first = true;
    for (auto v : expected) {
        if (!first) text += ", ";
        first = false;
        text += "`" + std::string(v) + "`";
    }
    throw json::Error(text);
}

// Reads an optional member where null counts as absent.
const json::Value* given(const json::Value& object, std::string_view key) {
    const json::Value* member = json::find(object, key);
    return member == nullptr || member->is_null() ? nullptr : member;
}

}  // namespace

std::string_view volume_mode_name(VolumeMode mode) {
    switch (mode) {
    case VolumeMode::Hardware: return "hardware";
    case VolumeMode::Software: return "software";
    default: return "auto";
    }
}

VolumeMode volume_mode_from_json(const json::Value& value) {
    std::string name = json::to_string(value, "volume");
    if (name == "auto") return VolumeMode::Auto;
    if (name == "hardware") return VolumeMode::Hardware;
    if (name == "software") return VolumeMode::Software;
    unknown_variant(name, {"auto", "hardware", "software"});
}

json::Value advanced_to_json(const Advanced& advanced) {
    json::Value out = json::Value::object();
    out["matched"] = advanced.matched;
    out["level_match"] = advanced.level_match;
    out["volume"] = std::string(volume_mode_name(advanced.volume));
    return out;
}

Advanced advanced_from_json(const json::Value& value) {
    Advanced advanced;
    if (value.is_array()) {
        if (value.size() > 3) throw json::Error("invalid length " + std::to_string(value.size()) + ", expected struct Advanced with 3 elements");
        if (value.size() > 0) advanced.matched = json::to_bool(value[0], "matched");
        if (value.size() > 1) advanced.level_match = json::to_bool(value[1], "level_match");
        if (value.size() > 2) advanced.volume = volume_mode_from_json(value[2]);
        return advanced;
    }
    json::expect_object(value, "struct Advanced");
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (key == "matched")
            advanced.matched = json::to_bool(it.value(), key);
        else if (key == "level_match")
            advanced.level_match = json::to_bool(it.value(), key);
        else if (key == "volume")
            advanced.volume = volume_mode_from_json(it.value());
        else
            json::unknown_field(key, {"matched", "level_match", "volume"});
    }
    return advanced;
}

json::Value level_to_json(const Level& level) {
    json::Value out = json::Value::object();
    out["db"] = level.db;
    out["mute"] = level.mute;
    return out;
}

Level level_from_json(const json::Value& value) {
    Level level;
    json::expect_object(value, "struct Level");
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (key == "db")
            level.db = json::to_f64(it.value(), key);
        else if (key == "mute")
            level.mute = json::to_bool(it.value(), key);
        else
            json::unknown_field(key, {"db", "mute"});
    }
    return level;
}

std::string_view output_kind_name(OutputKind kind) {
    return kind == OutputKind::Speakers ? "speakers" : "headphones";
}

OutputKind output_kind_from_json(const json::Value& value) {
    std::string name = json::to_string(value, "kind");
    if (name == "headphones") return OutputKind::Headphones;
    if (name == "speakers") return OutputKind::Speakers;
    unknown_variant(name, {"headphones", "speakers"});
}

json::Value volume_state_to_json(const VolumeState& state) {
    json::Value out = json::Value::object();
    out["db"] = state.db;
    out["mute"] = state.mute;
    out["min_db"] = state.min_db;
    out["max_db"] = state.max_db;
    out["software"] = state.software;
    out["settable"] = state.settable;
    out["mute_settable"] = state.mute_settable;
    out["limit_db"] = state.limit_db ? json::Value(*state.limit_db) : json::Value(nullptr);
    out["device"] = state.device;
    if (state.moved_db) out["moved_db"] = *state.moved_db;
    if (state.own) out["own"] = *state.own;
    return out;
}

json::Value recovered_to_json(const Recovered& recovered) { return json::write_sorted(recovered); }

OutputRequest output_request_from_json(const json::Value& value) {
    json::expect_object(value, "struct OutputRequest");
    OutputRequest request;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (key != "kind" && key != "correction" && key != "gain_moving" && key != "expected_revision" &&
            key != "require_current")
            json::unknown_field(key, {"kind", "correction", "gain_moving", "expected_revision", "require_current"});
    }
    if (auto* v = json::find(value, "kind"))
        request.kind = v->is_null() ? std::optional<OutputKind>() : output_kind_from_json(*v);
    if (auto* v = json::find(value, "correction"))
        request.correction = v->is_null() ? std::optional<std::string>() : json::to_string(*v, "correction");
    if (auto* v = given(value, "gain_moving")) request.gain_moving = json::to_bool(*v, "gain_moving");
    if (auto* v = given(value, "expected_revision")) request.expected_revision = json::to_u64(*v, "expected_revision");
    if (auto* v = given(value, "require_current")) request.require_current = json::to_bool(*v, "require_current");
    return request;
}

AppVolumeRequest app_volume_request_from_json(const json::Value& value) {
    return read_request<AppVolumeRequest>(value);
}

}  // namespace zov
