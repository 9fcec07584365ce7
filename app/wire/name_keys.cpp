/*
 * Turns names into comparable text in two ways: normalize hands the work to the shared
 * name_key_text, while fold does its own with ICU.
 */
#include "app/wire/name_keys.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "base/name_key_text.h"

namespace korvel::app::NameKeys {

namespace {

const icu::Normalizer2& instance(const icu::Normalizer2* (*get)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = get(status);
    if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU has no normalisation data");
    return *n;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::string normalize(std::string_view text, ContextScope scope) {
    return korvel::name_key_text(text, scope == ContextScope::artist ? korvel::NameKeyKind::artist : korvel::NameKeyKind::title);
}

std::string fold(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = instance(&icu::Normalizer2::getNFDInstance).normalize(unicode(text), status);
    // If decomposing fails, the text is taken as it came: case is still folded, but precomposed
    // letters keep their accents.
    if (U_FAILURE(status)) u = unicode(text);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        // Steps one or two UTF-16 units, so a surrogate pair counts as one character.
        i += U16_LENGTH(c);
        // NFD has split "É" into "E" and a combining accent; the accent is dropped here and
        // foldCase then gives "e".
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    }
    bare.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    bare.toUTF8String(out);
    return out;
}

}  // namespace korvel::app::NameKeys
