/*
 * Runs every query against the one regex the constructor compiled, reached through a pointer to a
 * type defined only here.
 */
#include "app/support/text_pattern.h"

#include <regex>

namespace korvel::app {

struct TextPattern::Compiled {
    std::regex regex;
};

TextPattern::TextPattern(const char* expression, bool ignoreCase)
    : compiled_(std::make_unique<const Compiled>(
          Compiled{std::regex(expression, ignoreCase ? std::regex::ECMAScript | std::regex::icase
                                                     : std::regex::ECMAScript)})) {}

// Defaulted here because destroying the unique_ptr's object needs `Compiled` complete. A pattern
// moved from holds no regex and must not be queried.
TextPattern::TextPattern(TextPattern&&) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&&) noexcept = default;
TextPattern::~TextPattern() = default;

bool TextPattern::matches(const std::string& text) const { return std::regex_match(text, compiled_->regex); }

bool TextPattern::foundIn(const std::string& text) const { return std::regex_search(text, compiled_->regex); }

std::optional<std::vector<std::optional<std::string>>> TextPattern::groups(const std::string& text) const {
    std::smatch match;
    if (!std::regex_match(text, match, compiled_->regex)) return std::nullopt;
    std::vector<std::optional<std::string>> out;
    out.reserve(match.size());
    // `matched` tells a group that took no part from one that matched empty text: "(a)?b" on "b"
    // gives "b", then none.
    for (const auto& group : match) out.push_back(group.matched ? std::optional(group.str()) : std::nullopt);
    return out;
}

std::string TextPattern::replaced(const std::string& text, const std::string& with) const {
    // Text without a match comes back unchanged.
    return std::regex_replace(text, compiled_->regex, with);
}

}  // namespace korvel::app
