#pragma once
// Unicode rules the AutoEq index and its search share, after the Unicode character
// database as ICU carries it. Texts are UTF-8; a byte that is not part of a
// well-formed sequence counts as a character that is neither space nor letter.

#include <string>
#include <string_view>
#include <vector>

namespace zov::import {

// Unicode white space (the White_Space property).
bool is_space(char32_t c);
// Alphabetic (the Alphabetic property) or numeric (a decimal digit, letter number or
// other number).
bool is_alphanumeric(char32_t c);

// The text without white space at either end.
std::string_view trim(std::string_view text);

// The words of a text between runs of white space; ends ignored.
std::vector<std::string_view> words(std::string_view text);

// Every alphanumeric character in its full lowercase mapping (which may be several
// characters) with its accents taken off, run together: white space, punctuation and
// symbols go. So "Kàto", "KATO" and "kato" are one, whether the accent was typed on the
// letter or after it.
std::string compact(std::string_view text);

// The pieces of a text between its characters that are not alphanumeric (empty pieces
// between neighbouring separators included), each in compact form, in order. Laid end
// to end they are `compact(text)`.
std::vector<std::string> compact_pieces(std::string_view text);

// The Unicode lowercase of the whole text (context rules such as a final sigma apply).
std::string lowercase(std::string_view text);

}  // namespace zov::import
