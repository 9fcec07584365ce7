#pragma once
// Bytes kept in the sync ledgers' JSON as Base64 text, and read back strictly: a member
// that is not valid Base64 is refused with its key named.

#include <string>
#include <string_view>

#include "base/json_fwd.h"

namespace korvel::app {

std::string base64(const std::string& bytes);
// Throws json::Error when `value` is not a string of valid Base64.
std::string unbase64(const korvel::json::Value& value, std::string_view key);

}  // namespace korvel::app
