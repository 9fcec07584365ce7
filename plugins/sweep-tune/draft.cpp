/*
 * Converts draft records between JSON and plain structs. read_draft descends through the pending
 * fix and the bells to their kinds and marks, and the first member that doesn't read throws out of
 * the whole call, so no partly read draft is returned. Only form is checked here: frequency
 * ranges, the order of marks and the number of bells are left alone. In the other direction,
 * draft_action wraps a draft and a possible merge offer into one action.
 */
#include "plugins/sweep-tune/draft.h"

#include "base/json.h"
#include "base/json/record_writer.h"

namespace korvel_sweep_tune {

namespace json = korvel::json;

namespace {

// Absent and null both mean "not given"; a value of another type goes to to_f64 under its key, so
// it isn't treated as missing.
std::optional<double> optional_f64(const json::Value& object, const char* key) {
    const json::Value* v = json::find(object, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return json::to_f64(*v, key);
}

Pending read_pending(const json::Value& value) {
    json::expect_object(value, "struct Pending");
    return Pending{read_kind(json::need(value, "kind"), "kind"), optional_f64(value, "start"), optional_f64(value, "top"),
                   optional_f64(value, "end")};
}

Bell read_bell(const json::Value& value) {
    json::expect_object(value, "struct Bell");
    Bell bell;
    const std::uint64_t id = json::to_u64(json::need(value, "id"), "id");
    // Checked before the cast, which would otherwise wrap: 4294967296 would become id 0 and could
    // collide with another bell.
    if (id > UINT32_MAX) throw json::Error("bell id " + std::to_string(id) + " is too large");
    bell.id = static_cast<std::uint32_t>(id);
    bell.kind = read_kind(json::need(value, "kind"), "kind");
    // Marks are optional because a bell can also be made from a frequency and a Q alone.
    if (const json::Value* marks = json::find(value, "marks"); marks != nullptr && !marks->is_null())
        bell.marks = read_marks(*marks);
    bell.frequency = json::to_f64(json::need(value, "frequency"), "frequency");
    bell.gain = json::to_f64(json::need(value, "gain"), "gain");
    bell.q = json::to_f64(json::need(value, "q"), "q");
    return bell;
}

}  // namespace

Kind read_kind(const json::Value& value, const char* key) {
    if (value == "peak") return Kind::peak;
    if (value == "dip") return Kind::dip;
    if (value.is_string())
        throw json::Error("unknown variant `" + value.get<std::string>() + "`, expected `peak` or `dip`");
    // Reached only for values that aren't strings, since a string of another spelling has already
    // thrown with its text quoted.
    throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected a kind for `" + key + "`");
}

Marks read_marks(const json::Value& value) {
    json::expect_object(value, "struct Marks");
    return Marks{json::to_f64(json::need(value, "start"), "start"), optional_f64(value, "top"),
                 json::to_f64(json::need(value, "end"), "end")};
}

Draft read_draft(const json::Value& value) {
    json::expect_object(value, "struct Draft");
    Draft draft;
    if (const json::Value* pending = json::find(value, "pending"); pending != nullptr && !pending->is_null())
        draft.pending = read_pending(*pending);
    // Unlike the pending fix, the bells are required: an empty array is a draft without bells, but
    // a missing member throws.
    const json::Value& bells = json::need(value, "bells");
    if (!bells.is_array())
        throw json::Error("invalid type: " + std::string(json::kind_name(bells)) + ", expected an array for `bells`");
    for (const json::Value& bell : bells) draft.bells.push_back(read_bell(bell));
    return draft;
}

json::Value to_json(const Bell& bell) { return json::write_record(bell); }

json::Value draft_action(const Draft& draft, const std::optional<MergePreview>& merge) {
    json::Value action{{"type", "sweep_tune_draft"}};
    json::Value members = json::write_record(draft);
    // The draft's members are moved up beside "type" instead of being nested; `members` is a local
    // that isn't used again.
    for (auto& [key, value] : members.items()) action[key] = std::move(value);
    if (merge) action["merge"] = json::Value{{"bells", json::Value::array({merge->first, merge->second})}, {"into", to_json(merge->into)}};
    return action;
}

}  // namespace korvel_sweep_tune
