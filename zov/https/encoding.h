#pragma once
// Base64url without padding (RFC 4648 section 5) and the reading of one reply header,
// the two encodings every ACME and broker exchange of the certificate engine uses.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zov::remote_tls {

// A reply's headers in the order received; a repeated name keeps every value.
using Headers = std::vector<std::pair<std::string, std::string>>;

std::string b64url(std::string_view bytes);
// Nothing for a character outside the alphabet ("=", "+", "/" and white space
// included) or a length of 4n + 1; the left-over bits of the last character are dropped.
std::optional<std::string> unb64url(std::string_view text);

// The first value of the header `name` (any letter case), or nothing when it is absent
// or holds a byte other than a visible ASCII character, a space or a tab.
std::optional<std::string> header(const Headers& headers, std::string_view name);

// Lower-case hexadecimal, two digits a byte.
std::string hex(std::string_view bytes);

// ASCII letters folded to lower case, every other byte as it is.
std::string ascii_lower(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace zov::remote_tls
