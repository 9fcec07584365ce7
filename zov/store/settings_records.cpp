/*
 * Converts the records of settings, outputs and volume to JSON and back. The work goes to the
 * shared reader and writer, driven by the key tables declared beside the types, so a member added
 * to a table is read and written without a change here. The body for an output is the exception,
 * read by hand below.
 */
#include "zov/store/settings_records.h"

#include "base/json.h"
#include "base/json/record_writer.h"
#include "base/json/member_reading.h"
#include "zov/store/request_reading.h"

namespace zov {

namespace {

// Reads an optional member where null counts as absent.
const json::Value* given(const json::Value& object, std::string_view key) {
    const json::Value* member = json::find(object, key);
    return member == nullptr || member->is_null() ? nullptr : member;
}

}  // namespace

std::string_view volume_mode_name(VolumeMode mode) { return json::enum_name(mode); }

VolumeMode volume_mode_from_json(const json::Value& value) { return json::read_member<VolumeMode>(value, "volume"); }

json::Value advanced_to_json(const Advanced& advanced) { return json::write_record(advanced); }

// In the array form the place decides the member: [true, false, "software"] sets `matched`,
// `level_match` and `volume`. Any other type goes to the object reader, which refuses it.
Advanced advanced_from_json(const json::Value& value) {
    return value.is_array() ? json::read_elements<Advanced>(value, true) : json::read_object<Advanced>(value);
}

json::Value level_to_json(const Level& level) { return json::write_record(level); }

Level level_from_json(const json::Value& value) { return json::read_object<Level>(value); }

std::string_view output_kind_name(OutputKind kind) { return json::enum_name(kind); }

OutputKind output_kind_from_json(const json::Value& value) { return json::read_member<OutputKind>(value, "kind"); }

json::Value volume_state_to_json(const VolumeState& state) { return json::write_record(state); }

json::Value recovered_to_json(const Recovered& recovered) { return json::write_sorted(recovered); }

OutputRequest output_request_from_json(const json::Value& value) {
    json::expect_object(value, "struct OutputRequest");
    OutputRequest request;
    // Names are checked before any value is read, so an unknown member is reported first. A new
    // member has to be added to the condition, to the list in the sentence and to the reads below.
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (key != "kind" && key != "correction" && key != "gain_moving" && key != "expected_revision" &&
            key != "require_current")
            json::unknown_field(key, {"kind", "correction", "gain_moving", "expected_revision", "require_current"});
    }
    // The empty value must be a typed optional: it fills the outer one with an empty inner one,
    // which means clear. A plain nullopt would empty the outer one and mean no change.
    if (auto* v = json::find(value, "kind"))
        request.kind = v->is_null() ? std::optional<OutputKind>() : output_kind_from_json(*v);
    if (auto* v = json::find(value, "correction"))
        request.correction = v->is_null() ? std::optional<std::string>() : json::to_string(*v, "correction");
    // From here on null is dropped by `given`, so "gain_moving": null leaves the member empty.
    if (auto* v = given(value, "gain_moving")) request.gain_moving = json::to_bool(*v, "gain_moving");
    if (auto* v = given(value, "expected_revision")) request.expected_revision = json::to_u64(*v, "expected_revision");
    if (auto* v = given(value, "require_current")) request.require_current = json::to_bool(*v, "require_current");
    return request;
}

AppVolumeRequest app_volume_request_from_json(const json::Value& value) {
    return read_request<AppVolumeRequest>(value);
}

}  // namespace zov
