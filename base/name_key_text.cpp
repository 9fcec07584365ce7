/*
 * Builds the key text in a fixed order: normalize, fold case, join white space, then cut an
 * artist's featured names. The cut relies on the earlier steps, since its markers are lower case
 * and expect single spaces. Work is on UTF-16 until the joined text becomes UTF-8, which the
 * marker search reads as bytes.
 */
#include "base/name_key_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace korvel {
namespace {

const icu::Normalizer2& nfkc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU has no NFKC data");
    return *n;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string trim(std::string_view t) {
    const auto first = t.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = t.find_last_not_of(" \t\n\r\f\v");
    return std::string(t.substr(first, last - first + 1));
}

}  // namespace

std::string name_key_text(std::string_view text, NameKeyKind kind) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = nfkc().normalize(unicode(text), status);
    // A failed normalization still gives a key, folded from the text as it came.
    if (U_FAILURE(status)) u = unicode(text);
    u.foldCase(U_FOLD_CASE_DEFAULT);  // full folding: the C and F mappings

    // White space runs become one space; none at either end.
    icu::UnicodeString joined;
    bool gap = false;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            // Leading white space sets no gap, and a trailing gap is never written: " A \t B "
            // gives "a b".
            gap = !joined.isEmpty();
            continue;
        }
        if (gap) joined.append(UChar32(' '));
        gap = false;
        joined.append(c);
    }
    std::string out;
    joined.toUTF8String(out);
    if (kind != NameKeyKind::artist) return out;

    // Featured artists are cut off; the appended space lets " featuring " end the text.
    out += ' ';
    // The earliest marker wins, whatever the list's order: "a ft. b feat. c" has them at 1 and 7,
    // leaving "a".
    std::size_t cut = out.size();
    for (std::string_view marker : {" feat.", " ft.", " featuring ", "(feat", "[feat"}) {
        const std::size_t at = out.find(marker);
        if (at != std::string::npos && at < cut) cut = at;
    }
    return trim(std::string_view(out).substr(0, cut));
}

}  // namespace korvel
