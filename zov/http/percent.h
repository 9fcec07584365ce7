#pragma once
// Percent-decoding of request paths and queries.

#include <optional>
#include <string>
#include <string_view>

namespace zov {

// The value of a hexadecimal digit, or -1.
int hex_digit(char c);

// Percent-decodes a path part ("+" stays "+"); none for a broken escape or bytes that
// are not UTF-8.
std::optional<std::string> unescape(std::string_view text);

}  // namespace zov
