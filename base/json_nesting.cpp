#include "base/json_nesting.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/json.h"

namespace korvel::json {
namespace {

// The bytes a walk outside strings stops at: a string's start and the brackets.
constexpr std::array<bool, 256> kStops = [] {
    std::array<bool, 256> stops{};
    for (unsigned char c : {'"', '[', ']', '{', '}'}) stops[c] = true;
    return stops;
}();

// Where the string whose text starts at `from` ends (its closing quote), or the end of
// `text`: the next quote after an even run of backslashes, found a quote at a time.
std::size_t string_end(std::string_view text, std::size_t from) {
    while (from < text.size()) {
        const void* found = std::memchr(text.data() + from, '"', text.size() - from);
        if (found == nullptr) return text.size();
        const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        std::size_t slashes = 0;
        while (quote - slashes > from && text[quote - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) return quote;
        from = quote + 1;
    }
    return text.size();
}

}  // namespace

std::size_t nesting(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!kStops[static_cast<unsigned char>(c)]) continue;
        if (c == '"') {
            i = string_end(text, i + 1);
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace korvel::json
