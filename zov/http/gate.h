#pragma once
// What every request passes before any route: the gate, and the request target cut
// into path and query.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zov/http/request.h"
#include "zov/support/status_text.h"

namespace zov {

// The gate's refusal of a request, if any: the Host, Origin and Content-Type checks
// against the two allowed hosts of `port`.
std::optional<StatusText> gate(const request::Request& request, std::uint16_t port);

// The request target split at its first "?" into the normalised path and the raw query.
struct Target {
    std::string path;
    std::string query;
};
Target split_target(std::string_view target);

}  // namespace zov
