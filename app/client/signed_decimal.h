#pragma once
// The daemon's numbers in text: the "Korvel-Revision" header and an event's "id: " line
// both carry a revision written the same way, so both are read here. An optional "+" or
// "-", then one or more ASCII digits to the end, within the signed 64-bit range; anything
// else (a space, a second sign, nothing at all, a value out of range) gives none.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel::app {

std::optional<std::int64_t> signedDecimal(std::string_view text);

}  // namespace korvel::app
