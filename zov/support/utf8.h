#pragma once
// Reading UTF-8 text that came from outside (request paths, queries) one code point at
// a time, without trusting it to be well formed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zov::utf8 {

// The code point that starts at `at`, advancing `at` past it; none for a byte that does
// not start a well-formed sequence (an overlong form, a surrogate, a value past
// U+10FFFF, a cut sequence), and then `at` moves on by that one byte.
std::optional<char32_t> next(std::string_view text, std::size_t& at);

bool valid(std::string_view text);

// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view text);

// Appends the UTF-8 form of a code point.
void append(std::string& out, char32_t code_point);

}  // namespace zov::utf8
