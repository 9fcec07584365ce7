/*
 * Reads the `moved` entry of an output's record and answers from the same record whether Keep full
 * volume counts as on. The record is stored JSON, so a null pointer, a record that is no object
 * and a value of the wrong type read as absent or off rather than throwing.
 */
#include "zov/store/moved.h"

#include "base/json.h"

namespace zov::gain_move {

namespace json = korvel::json;

namespace {

Moved read_moved(const json::Value& value) {
    Moved moved;
    if (value.is_array()) {
        // The array form goes by position: [6.0, -3.0] gives `db` 6, `at` -3 and leaves
        // `muted_by_zov` at its default, false.
        if (value.size() < 2 || value.size() > 3)
            throw json::Error("invalid length " + std::to_string(value.size()) + ", expected struct Moved");
        moved.db = json::to_f64(value[0], "db");
        moved.at = json::to_f64(value[1], "at");
        if (value.size() == 3) moved.muted_by_zov = json::to_bool(value[2], "muted_by_zov");
        return moved;
    }
    json::expect_object(value, "struct Moved");
    moved.db = json::to_f64(json::need(value, "db"), "db");
    moved.at = json::to_f64(json::need(value, "at"), "at");
    if (const json::Value* muted = json::find(value, "muted_by_zov")) moved.muted_by_zov = json::to_bool(*muted, "muted_by_zov");
    return moved;
}

}  // namespace

std::optional<Moved> recorded(const json::Value* record) {
    if (record == nullptr || !record->is_object()) return std::nullopt;
    const json::Value* moved = json::find(*record, "moved");
    if (moved == nullptr || moved->is_null()) return std::nullopt;
    // An unreadable raise counts as none, so a caller cannot tell it from a record without one.
    try {
        return read_moved(*moved);
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

}  // namespace zov::gain_move

namespace zov::gain_move {

namespace {

const korvel::json::Value* member(const korvel::json::Value* record, std::string_view key) {
    return record != nullptr && record->is_object() ? korvel::json::find(*record, key) : nullptr;
}

}  // namespace

bool opted_in(const korvel::json::Value* record) {
    const auto* value = member(record, "gain_moving");
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool probed(const korvel::json::Value* record) {
    const auto* value = member(record, "gain_moving_probed");
    // The two flags are not interchangeable: JSON true does not pass here, nor does 1 in
    // `opted_in`.
    return value != nullptr && value->is_number_integer() && value->get<std::int64_t>() == 1;
}

korvel::json::Value moved_to_json(const Moved& moved) {
    korvel::json::Value out = korvel::json::Value::object();
    out["db"] = moved.db;
    out["at"] = moved.at;
    out["muted_by_zov"] = moved.muted_by_zov;
    return out;
}

bool keeps_full_volume(const json::Value* record) {
    // A recorded raise is enough by itself, so after the user switches off this stays true until
    // the `moved` entry is gone.
    return (opted_in(record) && probed(record)) || recorded(record).has_value();
}

}  // namespace zov::gain_move
