/*
 * Reads and writes a saved app row through its key table: an array is read by position, anything
 * else as an object.
 */
#include "zov/store/app_saved.h"

#include "base/json.h"
#include "base/json/member_reading.h"
#include "base/json/record_writer.h"

namespace zov::apps {

namespace json = korvel::json;

json::Value saved_to_json(const Saved& saved) { return json::write_record(saved); }

Saved saved_from_json(const json::Value& value) {
    return value.is_array() ? json::read_elements<Saved>(value, false) : json::read_object<Saved>(value);
}

}  // namespace zov::apps
