#include "zov/support/quoted.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstdio>
#include <iterator>

#include "zov/support/utf8.h"

namespace zov {

namespace {

struct Range {
    char32_t first, last;
};

// Characters the C library counts as printable that still show nothing: the Unicode
// format characters (soft hyphen, zero-width and direction marks, byte-order mark, tags),
// the spaces other than U+0020, and the private-use planes.
constexpr Range kSilent[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF},
};

// The C library's Unicode character classes, whatever locale the process runs in.
locale_t unicode_classes() {
    static const locale_t classes = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return classes;
}

bool shows(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c < 0x7F) return true;
    for (const Range& r : kSilent) {
        if (c >= r.first && c <= r.last) return false;
    }
    locale_t classes = unicode_classes();
    // Without the Unicode classes, every character not listed above is taken as shown.
    return classes == static_cast<locale_t>(nullptr) || ::iswprint_l(static_cast<wint_t>(c), classes) != 0;
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t from = at;
        auto decoded = utf8::next(text, at);
        char32_t c = decoded.value_or(U'\uFFFD');
        switch (c) {
            case U'"': out += "\\\""; continue;
            case U'\\': out += "\\\\"; continue;
            case U'\0': out += "\\0"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            default: break;
        }
        if (!shows(c)) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
            out += escape;
        } else if (decoded) {
            out.append(text.substr(from, at - from));
        } else {
            utf8::append(out, c);
        }
    }
    out += '"';
    return out;
}

}  // namespace zov
