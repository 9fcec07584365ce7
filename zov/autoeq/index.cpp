#include "zov/autoeq/index.h"

#include "zov/autoeq/text.h"
#include "zov/http/percent.h"

namespace zov::import {

namespace {

// Characters a path may hold as written: ASCII letters and digits, "/" and the
// unreserved and sub-delimiter characters of a URL path, "%" for escapes.
bool path_byte(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("/-_.~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every segment decodes to a plain folder name: not empty, not "." or "..", without
// NUL, "/" or "\". So an index cannot lead a download out of the results tree.
bool plain_segments(std::string_view path) {
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::optional<std::string> segment = unescape(path.substr(0, slash));
        if (!segment || segment->empty() || *segment == "." || *segment == "..") return false;
        if (segment->find_first_of(std::string_view("\0/\\", 3)) != std::string::npos) return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

std::optional<IndexEntry> parse_index_line(std::string_view line) {
    line = trim(line);
    if (line.substr(0, 3) != "- [") return std::nullopt;
    const std::string_view after_bracket = line.substr(3);
    const std::size_t name_end = after_bracket.find("](");
    if (name_end == std::string_view::npos) return std::nullopt;
    const std::string_view name = after_bracket.substr(0, name_end);
    const std::string_view rest = after_bracket.substr(name_end + 2);
    const std::size_t by = rest.find(") by ");
    if (by == std::string_view::npos) return std::nullopt;
    if (rest.substr(0, 2) != "./" || by < 2 || name.empty()) return std::nullopt;
    const std::string_view source = trim(rest.substr(by + 5));
    if (source.empty()) return std::nullopt;
    const std::string_view path = rest.substr(2, by - 2);
    if (!plain_segments(path)) return std::nullopt;
    for (char c : path)
        if (!path_byte(c)) return std::nullopt;
    return IndexEntry{std::string(name), std::string(source), std::string(path)};
}

std::variant<Index, std::string> parse_index(std::string_view text) {
    auto entries = std::make_shared<std::vector<IndexEntry>>();
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto entry = parse_index_line(line)) entries->push_back(std::move(*entry));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    if (entries->empty()) return std::string("AutoEq index contains no headphone entries");
    return Index(std::move(entries));
}

}  // namespace zov::import
