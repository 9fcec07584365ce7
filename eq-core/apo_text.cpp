/*
 * Finds Unicode white space in UTF-8 text and renders words as quoted, escaped strings. The
 * white-space helpers compare raw bytes against one table without decoding, and trimming and
 * splitting return views into the caller's text, which must outlive them. Quoting takes the other
 * path: it decodes one character at a time, escapes those with special meaning or no visible form,
 * and encodes the rest again.
 */
#include "eq-core/apo_text.h"

#include <array>
#include <cstdint>
#include <string>

#include "eq-core/apo.h"

namespace korvel::eq::apo {
namespace text {
namespace {

// The UTF-8 encodings of every white-space character.
constexpr std::array<std::string_view, 25> kWhitespace = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Returns the byte length of one white-space character, not of a run. No table entry is empty, so
// 0 can only mean that none matched, and the loops that add up the result end there.
std::size_t space_at_start(std::string_view s) noexcept {
    for (std::string_view w : kWhitespace) {
        if (s.starts_with(w)) return w.size();
    }
    return 0;
}

std::size_t space_at_end(std::string_view s) noexcept {
    for (std::string_view w : kWhitespace) {
        if (s.ends_with(w)) return w.size();
    }
    return 0;
}

}  // namespace

std::size_t whitespace_prefix(std::string_view s) noexcept {
    std::size_t total = 0;
    while (const std::size_t n = space_at_start(s.substr(total))) total += n;
    return total;
}

// Works backwards from the end, shortening the view by what has been counted so far. In valid
// UTF-8 an entry can't match in the middle of another character, because each one begins with an
// ASCII or lead byte.
std::size_t whitespace_suffix(std::string_view s) noexcept {
    std::size_t total = 0;
    while (const std::size_t n = space_at_end(s.substr(0, s.size() - total))) total += n;
    return total;
}

std::string_view trim(std::string_view s) noexcept {
    // The prefix goes first and the suffix is measured on what remains, so text made of white
    // space alone becomes empty here and isn't removed twice.
    s.remove_prefix(whitespace_prefix(s));
    s.remove_suffix(whitespace_suffix(s));
    return s;
}

std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        if (const std::size_t n = space_at_start(s.substr(i))) {
            i += n;
            continue;
        }
        // A word grows byte by byte. Continuation bytes (0x80 to 0xBF) start no table entry, so a
        // multi-byte character is not cut.
        const std::size_t start = i;
        while (i < s.size() && space_at_start(s.substr(i)) == 0) ++i;
        words.push_back(s.substr(start, i - start));
    }
    return words;
}

}  // namespace text

namespace {

// Decodes one UTF-8 character at s[i]; an invalid sequence yields U+FFFD for one byte.
char32_t decode(std::string_view s, std::size_t& i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and pass
    // the ASCII test.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(s[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t cp = 0;
    // Smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to 0,
    // which is below 0x80, and is refused.
    char32_t min = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + length > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and UTF-16 surrogates. As i has not
    // moved yet, failure skips just the lead byte and decoding resumes at the next one.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

// Characters that do not print: controls, format characters, separators other than the
// space, and private-use characters.
bool prints(char32_t c) {
    struct Range {
        char32_t lo, hi;
    };
    // Both ends are inclusive. U+FFFD is not listed, so an invalid byte shows up in quoted text as
    // the replacement character.
    static constexpr Range kHidden[] = {
        {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605},
        {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891},
        {0x08E2, 0x08E2}, {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200F},
        {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000},
        {0xE000, 0xF8FF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
        {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
    };
    for (const Range& r : kHidden) {
        if (c >= r.lo && c <= r.hi) return false;
    }
    return true;
}

// The reverse of decode, with no checks of its own, so c must be a valid code point. U+00E9 gives
// C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string quoted(std::string_view word) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    // The header has no increment because decode moves i, by at least one byte on each path, which
    // also guarantees the loop ends.
    for (std::size_t i = 0; i < word.size();) {
        const char32_t c = decode(word, i);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        case 0: out += "\\0"; continue;
        default: break;
        }
        if (prints(c)) {
            append_utf8(out, c);
            continue;
        }
        std::string digits;
        for (char32_t v = c; v != 0 || digits.empty(); v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
        out += "\\u{" + digits + "}";
    }
    out += '"';
    return out;
}

}  // namespace korvel::eq::apo
