/*
 * Wraps one preset's fields in a small versioned envelope and returns it as JSON text.
 */
#include "zov/korvel_file.h"

#include "base/json.h"
#include "zov/named_preset.h"

namespace zov::import {

namespace json = korvel::json;

std::string korvel_file(const NamedPreset& preset) {
    json::Value record = json::Value::object();
    record["name"] = preset.name;
    record["kind"] = std::string(kind_name(preset.kind));
    record["auto_preamp"] = preset.auto_preamp;
    korvel::eq::write_preset_members(preset.preset, record);
    // An absent description or tip leaves its key out instead of writing null.
    if (preset.description) record["description"] = *preset.description;
    if (preset.tip) record["tip"] = *preset.tip;
    json::Value file = json::Value::object();
    file["format"] = "korvel-preset";
    file["version"] = 1;
    // This move empties the record, so new members must be added above.
    file["preset"] = std::move(record);
    return json::write(file);
}

}  // namespace zov::import
