#include "zov/routes/volume.h"

namespace zov {

Routed get_volume(Daemon& daemon, const Call&) { return daemon.current_volume(); }

Routed post_volume(Daemon& daemon, const Call& call) {
    auto request = parse<VolumeRequest>(call.body, volume_request_from_json);
    if (auto* refusal = std::get_if<StatusText>(&request)) return *refusal;
    return daemon.set_volume(std::get<VolumeRequest>(request));
}

Routed post_volume_limit(Daemon& daemon, const Call& call) {
    auto request = parse<VolumeLimitRequest>(call.body, volume_limit_request_from_json);
    if (auto* refusal = std::get_if<StatusText>(&request)) return *refusal;
    return daemon.set_volume_limit(std::get<VolumeLimitRequest>(request));
}

}  // namespace zov
