#pragma once
// The bodies of POST /autoeq/import and POST /autoeq/fit, and the message a fit sends
// to the "personal-autoeq" plugin.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_fwd.h"
#include "zov/autoeq/measurement.h"

namespace zov::import {

// {"path"}; other members are ignored.
struct ImportRequest {
    std::string path;
};

// {"path", "bass", "tilt", "bands"?}; "bands" null is no "bands"; any other member is
// refused.
struct FitRequest {
    std::string path;
    double bass = 0.0;
    double tilt = 0.0;
    std::optional<std::uint64_t> bands;
};

// Throw korvel::json::Error with the reader's sentence.
ImportRequest read_import_request(const korvel::json::Value& value);
FitRequest read_fit_request(const korvel::json::Value& value);

// {"bands"?, "bass", "equalization", "frequencies", "tilt", "type": "fit"}, members in
// that order.
korvel::json::Value fit_message(const Measurement& curve, const FitRequest& request);

}  // namespace zov::import
