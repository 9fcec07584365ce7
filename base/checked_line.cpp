/*
 * Frames a journal line with its checksum and gives the text back only when the two agree.
 */
#include "base/checked_line.h"

#include <boost/crc.hpp>
#include <cstdio>

namespace korvel {

std::uint32_t crc32_of(std::string_view bytes) {
    boost::crc_32_type crc;
    crc.process_bytes(bytes.data(), bytes.size());
    return crc.checksum();
}

std::string checked_line(std::string_view text) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32_of(text)));
    std::string line;
    // Eight digits, the space and the end of line make the ten.
    line.reserve(text.size() + 10);
    line.append(crc, 8).append(1, ' ').append(text).append(1, '\n');
    return line;
}

std::optional<std::string_view> checked_line_text(std::string_view line) {
    if (line.size() < 9 || line[8] != ' ') return std::nullopt;
    unsigned crc = 0;
    if (std::sscanf(std::string(line.substr(0, 8)).c_str(), "%8x", &crc) != 1) return std::nullopt;
    // Views the caller's bytes, so it must not outlive them; an empty text is allowed.
    const std::string_view text = line.substr(9);
    if (crc32_of(text) != crc) return std::nullopt;
    return text;
}

}  // namespace korvel
