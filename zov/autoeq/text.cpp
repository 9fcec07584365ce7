/*
 * Trims, splits and folds UTF-8 text by walking it one character at a time. A single walker hands
 * over the decoded characters with their byte ranges. Trimming and word splitting answer views
 * into the caller's text, which must outlive them, while the compact functions build new strings.
 * Both compact functions use the same filter and the same fold for a character, and must keep
 * doing so for the pieces to add up to the whole. Only the lowercase function hands the whole text
 * to ICU at once.
 */
#include "zov/autoeq/text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <optional>

#include "zov/support/utf8.h"

namespace zov::import {

namespace {

// Calls `each(code point or none, start, end)` for every character of the text.
template <class Each>
void for_each_char(std::string_view text, Each each) {
    // The loop has no step of its own: utf8::next moves `at` past the character, so its start is
    // saved first.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        std::optional<char32_t> c = utf8::next(text, at);
        each(c, start, at);
    }
}

// The marks that accents are made of once a letter is decomposed.
bool diacritical_mark(UChar32 c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// One character's compact form: its full lowercase mapping without accents. Done a
// character at a time, so a name's pieces laid end to end give the name's form.
void append_compact(std::string& out, char32_t c) {
    // ASCII letters carry no accent, so they need no ICU work.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        return;
    }
    icu::UnicodeString lower(static_cast<UChar32>(c));
    lower.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // Without the normalizers the character keeps its accents instead of being lost.
    if (U_FAILURE(status)) {
        lower.toUTF8String(out);
        return;
    }
    // A lowercase "é" decomposes to "e" and U+0301; the mark is dropped and "e" is left.
    const icu::UnicodeString decomposed = nfd->normalize(lower, status);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 part = decomposed.char32At(i);
        if (!diacritical_mark(part)) bare.append(part);
    }
    // Composing again restores what decomposition split without an accent being involved, such as
    // a Hangul syllable broken into its jamo.
    nfc->normalize(bare, status).toUTF8String(out);
}

}  // namespace

bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphanumeric(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(cp);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::string_view trim(std::string_view text) {
    // `first` equal to the size means that nothing but space has been seen, as no character starts
    // there. For "  ab " the range ends up as 2 to 4.
    std::size_t first = text.size();
    std::size_t last = 0;
    for_each_char(text, [&](std::optional<char32_t> c, std::size_t start, std::size_t end) {
        if (c && is_space(*c)) return;
        if (first == text.size()) first = start;
        last = end;
    });
    return first == text.size() ? std::string_view() : text.substr(first, last - first);
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t word_start = std::string_view::npos;
    for_each_char(text, [&](std::optional<char32_t> c, std::size_t start, std::size_t) {
        const bool space = c && is_space(*c);
        if (space && word_start != std::string_view::npos) {
            out.push_back(text.substr(word_start, start - word_start));
            word_start = std::string_view::npos;
        } else if (!space && word_start == std::string_view::npos) {
            word_start = start;
        }
    });
    // The last word has no space after it to close it when the text ends in a word.
    if (word_start != std::string_view::npos) out.push_back(text.substr(word_start));
    return out;
}

std::string compact(std::string_view text) {
    std::string out;
    for_each_char(text, [&](std::optional<char32_t> c, std::size_t, std::size_t) {
        if (c && is_alphanumeric(*c)) append_compact(out, *c);
    });
    return out;
}

std::vector<std::string> compact_pieces(std::string_view text) {
    // There is one piece from the start, so back() is valid, and each separator opens another:
    // "HD-650" gives "hd" and "650". A combining accent typed after its letter is a separator too,
    // so it splits a word in two.
    std::vector<std::string> pieces(1);
    for_each_char(text, [&](std::optional<char32_t> c, std::size_t, std::size_t) {
        if (c && is_alphanumeric(*c))
            append_compact(pieces.back(), *c);
        else
            pieces.emplace_back();
    });
    return pieces;
}

std::string lowercase(std::string_view text) {
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

}  // namespace zov::import
