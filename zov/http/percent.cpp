/*
 * Turns percent-escaped text back into bytes: hex_digit values each escape's two digits, and
 * unescape gives up on the whole text at its first fault.
 */
#include "zov/http/percent.h"

#include "zov/support/utf8.h"

namespace zov {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two more characters, so "%4" at the end is refused while "%41" becomes
        // "A".
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_digit(text[i + 1]);
        int lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked on the whole output, because one character may span several escapes, as in "%C3%A9".
    if (!utf8::valid(out)) return std::nullopt;
    return out;
}

}  // namespace zov
