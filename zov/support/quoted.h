#pragma once
// The quoted form in which refusals repeat what a client sent (an id, a format name, a
// query value): a string literal in double quotes, so that an empty value, outer
// blanks, line breaks and invisible characters show plainly.

#include <string>
#include <string_view>

namespace zov {

// `text` in double quotes, with a backslash before `"` and `\`, the escapes \0 \t \r \n,
// and \u{hex} for any other control character, for characters that print nothing or
// turn the text's direction (format characters, spaces other than the plain one,
// private-use and unassigned code points). Bytes that are not UTF-8 read as U+FFFD.
std::string quote(std::string_view text);

}  // namespace zov
