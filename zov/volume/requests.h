#pragma once
// The bodies of POST /volume and POST /volume/limit. Readers throw json::Error with the
// reader's sentence; the routes put "invalid JSON: " in front.

#include <optional>
#include <string>

#include "base/json_fwd.h"

namespace zov {

// Every member optional; null counts as absent for "db" and "mute", and is refused for
// "device".
struct VolumeRequest {
    std::optional<double> db;
    std::optional<bool> mute;
    std::optional<std::string> device;  // the output the client means
};
VolumeRequest volume_request_from_json(const korvel::json::Value& value);

// Both members required; a null "db" asks for no limit.
struct VolumeLimitRequest {
    std::string device;
    std::optional<double> db;
};
VolumeLimitRequest volume_limit_request_from_json(const korvel::json::Value& value);

}  // namespace zov
