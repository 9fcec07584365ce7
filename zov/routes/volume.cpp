/*
 * Answers the output volume's reads and writes. Each POST turns its body into a typed request
 * first, so a body that doesn't parse is answered with its refusal and never reaches the volume
 * service.
 */
#include "zov/routes/volume.h"

namespace zov {

Routed get_volume(VolumeService& volume, const Call&) { return volume.current_volume(); }

Routed post_volume(VolumeService& volume, const Call& call) {
    auto request = parse<VolumeRequest>(call.body, volume_request_from_json);
    if (auto* refusal = std::get_if<StatusText>(&request)) return *refusal;
    return volume.set_volume(std::get<VolumeRequest>(request));
}

Routed post_volume_limit(VolumeService& volume, const Call& call) {
    auto request = parse<VolumeLimitRequest>(call.body, volume_limit_request_from_json);
    if (auto* refusal = std::get_if<StatusText>(&request)) return *refusal;
    return volume.set_volume_limit(std::get<VolumeLimitRequest>(request));
}

}  // namespace zov
