/*
 * Reads JSON bodies into request structs and combines a fit request with a measured curve into one
 * message. A body that does not read leaves as an exception, so a returned request has all its
 * required members.
 */
#include "zov/autoeq/requests.h"

#include <string_view>

#include "base/json.h"

namespace zov::import {

namespace json = korvel::json;

ImportRequest read_import_request(const json::Value& value) {
    json::expect_object(value, "struct Body");
    return ImportRequest{json::to_string(json::need(value, "path"), "path")};
}

FitRequest read_fit_request(const json::Value& value) {
    json::expect_object(value, "struct Body");
    // This runs before the members are read, so an unknown one is reported even when a required
    // one is missing too.
    for (const auto& [key, member] : value.items()) {
        if (key != "path" && key != "bass" && key != "tilt" && key != "bands")
            throw json::Error("unknown field `" + key + "`, expected one of `path`, `bass`, `tilt`, `bands`");
    }
    FitRequest request;
    request.path = json::to_string(json::need(value, "path"), "path");
    request.bass = json::to_f64(json::need(value, "bass"), "bass");
    request.tilt = json::to_f64(json::need(value, "tilt"), "tilt");
    // Absent and null both leave `bands` unset, and fit_message then leaves the member out instead
    // of sending null.
    if (const json::Value* bands = json::find(value, "bands"); bands && !bands->is_null())
        request.bands = json::to_u64(*bands, "bands");
    return request;
}

json::Value fit_message(const Measurement& curve, const FitRequest& request) {
    json::Value message = json::Value::object();
    if (request.bands) message["bands"] = *request.bands;
    message["bass"] = request.bass;
    message["equalization"] = curve.equalization;
    message["frequencies"] = curve.frequencies;
    message["tilt"] = request.tilt;
    message["type"] = "fit";
    return message;
}

}  // namespace zov::import
