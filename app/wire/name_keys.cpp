#include "app/wire/name_keys.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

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

std::string trim(std::string_view t) {
    const auto first = t.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = t.find_last_not_of(" \t\n\r\f\v");
    return std::string(t.substr(first, last - first + 1));
}

}  // namespace

std::string normalize(std::string_view text, ContextScope scope) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = instance(&icu::Normalizer2::getNFKCInstance).normalize(unicode(text), status);
    if (U_FAILURE(status)) u = unicode(text);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString joined;
    bool gap = false;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            gap = !joined.isEmpty();
            continue;
        }
        if (gap) joined.append(UChar32(' '));
        gap = false;
        joined.append(c);
    }
    std::string out;
    joined.toUTF8String(out);
    if (scope != ContextScope::artist) return out;
    out += ' ';
    std::size_t cut = out.size();
    for (std::string_view marker : {" feat.", " ft.", " featuring ", "(feat", "[feat"}) {
        const std::size_t at = out.find(marker);
        if (at != std::string::npos && at < cut) cut = at;
    }
    return trim(std::string_view(out).substr(0, cut));
}

std::string fold(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = instance(&icu::Normalizer2::getNFDInstance).normalize(unicode(text), status);
    if (U_FAILURE(status)) u = unicode(text);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    }
    bare.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    bare.toUTF8String(out);
    return out;
}

}  // namespace korvel::app::NameKeys
