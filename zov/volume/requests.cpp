#include "zov/volume/requests.h"

#include "base/json.h"

namespace zov {

namespace json = korvel::json;

VolumeRequest volume_request_from_json(const json::Value& value) {
    json::expect_object(value, "struct VolumeRequest");
    VolumeRequest request;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        const json::Value& member = it.value();
        if (key == "db") {
            if (!member.is_null()) request.db = json::to_f64(member, key);
        } else if (key == "mute") {
            if (!member.is_null()) request.mute = json::to_bool(member, key);
        } else if (key == "device") {
            request.device = json::to_string(member, key);
        } else {
            json::unknown_field(key, {"db", "mute", "device"});
        }
    }
    return request;
}

VolumeLimitRequest volume_limit_request_from_json(const json::Value& value) {
    json::expect_object(value, "struct VolumeLimitRequest");
    for (auto it = value.begin(); it != value.end(); ++it)
        if (it.key() != "device" && it.key() != "db") json::unknown_field(it.key(), {"device", "db"});
    VolumeLimitRequest request;
    request.device = json::to_string(json::need(value, "device"), "device");
    const json::Value& db = json::need(value, "db");
    if (!db.is_null()) request.db = json::to_f64(db, "db");
    return request;
}

}  // namespace zov
