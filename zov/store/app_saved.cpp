#include "zov/store/app_saved.h"

#include "base/json.h"
#include "zov/store/settings_records.h"

namespace zov::apps {

namespace json = korvel::json;

json::Value saved_to_json(const Saved& saved) {
    json::Value out = json::Value::object();
    out["name"] = saved.name;
    out["db"] = saved.db;
    out["mute"] = saved.mute;
    return out;
}

Saved saved_from_json(const json::Value& value) {
    Saved saved;
    if (value.is_array()) {
        if (value.size() != 3)
            throw json::Error("invalid length " + std::to_string(value.size()) + ", expected struct Saved with 3 elements");
        saved.name = json::to_string(value[0], "name");
        saved.db = json::to_f64(value[1], "db");
        saved.mute = json::to_bool(value[2], "mute");
        return saved;
    }
    json::expect_object(value, "struct Saved");
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (key != "name" && key != "db" && key != "mute") json::unknown_field(key, {"name", "db", "mute"});
    }
    saved.name = json::to_string(json::need(value, "name"), "name");
    saved.db = json::to_f64(json::need(value, "db"), "db");
    saved.mute = json::to_bool(json::need(value, "mute"), "mute");
    return saved;
}

}  // namespace zov::apps
