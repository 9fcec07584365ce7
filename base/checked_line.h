#pragma once
// A line of a journal that a crash may cut short: the CRC-32 of its text in eight
// lower-case hexadecimal digits, a space, the text and an end of line. A line that does
// not end, or whose checksum fails, was never written whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

std::uint32_t crc32_of(std::string_view bytes);
std::string checked_line(std::string_view text);
// The text of a line given without its end of line; none when its checksum fails.
std::optional<std::string_view> checked_line_text(std::string_view line);

}  // namespace korvel
