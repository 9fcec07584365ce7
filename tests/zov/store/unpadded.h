#pragma once
// A store file's text without the spaces a save may end the line before the presets'
// key with (to keep the presets where the file it writes over holds them): what is left
// is the store's own text byte for byte.

#include <cstddef>
#include <string>

namespace zov::testing {

struct Unpadded {
    std::string text;
    std::size_t spaces = 0;  // how many were taken out
};

inline Unpadded unpadded(std::string text) {
    const std::size_t line = text.find("\n  \"presets\": [");
    if (line == std::string::npos) return Unpadded{std::move(text), 0};
    std::size_t from = line;
    while (from > 0 && text[from - 1] == ' ') --from;
    text.erase(from, line - from);
    return Unpadded{std::move(text), line - from};
}

}  // namespace zov::testing
