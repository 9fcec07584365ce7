/*
 * Turns output requests into checked values before the services see them: first the uid from the
 * path, then the body. A trial correction is built as a full preset, tied to its output's uid and
 * handed to the daemon, which holds it under a lease until it is ended.
 */
#include "zov/routes/outputs.h"

#include "zov/http/route_inputs.h"

namespace zov {

namespace json = korvel::json;

Routed get_outputs(VolumeService& volume, const Call&) { return volume.outputs_info(); }

Routed post_output(VolumeService& volume, const Call& call) {
    auto uid = output_uid(call.params[0], true);
    if (auto* refusal = std::get_if<StatusText>(&uid)) return *refusal;
    auto request = parse<OutputRequest>(call.body, output_request_from_json);
    if (auto* refusal = std::get_if<StatusText>(&request)) return *refusal;
    return volume.set_output(std::get<std::string>(uid), std::get<OutputRequest>(request));
}

Routed post_trial_correction(Daemon& daemon, const Call& call) {
    auto uid = output_uid(call.params[0], true);
    if (auto* refusal = std::get_if<StatusText>(&uid)) return *refusal;
    auto parsed = parse_json(call.body);
    if (auto* refusal = std::get_if<StatusText>(&parsed)) return *refusal;
    json::Value curve = std::get<json::Value>(std::move(parsed));
    // The assignments below need an object: on an array or a number, a string key would throw
    // outside the try block.
    if (!curve.is_object()) return StatusText{400, "a correction's curve is an object"};
    // These three overwrite whatever the client sent, so a body with "name": "Bass" still becomes
    // "Trial correction", and its kind is parametric in any case.
    curve["id"] = "trial-correction";
    curve["name"] = "Trial correction";
    curve["kind"] = "parametric";
    NamedPreset preset;
    try {
        preset = NamedPreset::from_json(curve);
    } catch (const json::Error& e) {
        return StatusText{400, std::string("bad trial correction: ") + e.what()};
    }
    // Parsing proves the shape and check() the content, so the preamp is worked out from a preset
    // that passed both.
    if (auto fault = preset.check()) return StatusText{400, *fault};
    preset.resolve_preamp(daemon.design(), daemon.engine.sample_rate());
    Routed outcome = daemon.set_trial(std::make_pair(std::get<std::string>(uid), std::move(preset)));
    // The lease starts only once the trial is accepted; a refused one leaves the lease as it was.
    if (!refused(outcome)) daemon.lease(LeaseKind::Trial);
    return outcome;
}

Routed delete_trial_correction(Daemon& daemon, const Call& call) {
    auto uid = output_uid(call.params[0], false);
    if (auto* refusal = std::get_if<StatusText>(&uid)) return *refusal;
    return daemon.end_trial(std::get<std::string>(uid));
}

}  // namespace zov
