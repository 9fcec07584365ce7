#pragma once
// Text helpers shared by the APO reader and writer: Unicode white space in UTF-8.

#include <cstddef>
#include <string_view>
#include <vector>

namespace korvel::eq::apo::text {

// Bytes of Unicode White_Space characters at the start of `s` (tab, LF, VT, FF, CR,
// space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::size_t whitespace_prefix(std::string_view s) noexcept;
std::size_t whitespace_suffix(std::string_view s) noexcept;

// `s` without white space at either end.
std::string_view trim(std::string_view s) noexcept;

// The words of `s` between runs of white space.
std::vector<std::string_view> split_words(std::string_view s);

}  // namespace korvel::eq::apo::text
