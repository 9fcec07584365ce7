#pragma once
// A regular expression in std::regex's ECMAScript grammar, behind a small interface so
// that <regex> and its matcher are compiled once, in text_pattern.cpp, rather than in
// every file that checks a text's shape. Any thread; a pattern is never changed once made.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::app {

class TextPattern {
public:
    // Throws std::regex_error for an expression that does not compile.
    explicit TextPattern(const char* expression, bool ignoreCase = false);
    TextPattern(TextPattern&&) noexcept;
    TextPattern& operator=(TextPattern&&) noexcept;
    ~TextPattern();

    // Whether the whole of `text` matches.
    bool matches(const std::string& text) const;
    // Whether some part of `text` matches.
    bool foundIn(const std::string& text) const;
    // The groups of a whole match of `text`, the whole match first; a group that took no
    // part is none. None when `text` does not match.
    std::optional<std::vector<std::optional<std::string>>> groups(const std::string& text) const;
    // `text` with every match replaced by `with` (in which "$&" and "$1" name the match
    // and its groups).
    std::string replaced(const std::string& text, const std::string& with) const;

private:
    struct Compiled;
    std::unique_ptr<const Compiled> compiled_;
};

}  // namespace korvel::app
