#pragma once
// A text as a torn write, a stray key or a bad copy leaves it, for readers that must
// refuse it well: one byte replaced, the text cut, or one byte added.

#include <random>
#include <string>

namespace korvel::testing {

inline void break_text(std::string& text, std::mt19937_64& rng) {
    static const char spoilers[] = {'\0', '"', '\\', ',', ':', '{', ']', '-', '0', 'e', ' ', '\x80', '\xC3'};
    if (text.empty()) {
        text += spoilers[rng() % sizeof spoilers];
        return;
    }
    switch (rng() % 3) {
    case 0: text[rng() % text.size()] = spoilers[rng() % sizeof spoilers]; break;
    case 1: text.resize(rng() % text.size()); break;
    default: text.insert(rng() % (text.size() + 1), 1, spoilers[rng() % sizeof spoilers]); break;
    }
}

}  // namespace korvel::testing
