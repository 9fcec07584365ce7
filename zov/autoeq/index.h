#pragma once
// The AutoEq results index ("INDEX.md"): a Markdown list with one line per measured
// headphone, "- [Name](./measurer/kind/Name%20Escaped) by Measurer on Rig". Its entries
// are the only result folders the daemon downloads from, so a path is taken only when
// every one of its segments is a plain folder name.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zov::import {

struct IndexEntry {
    std::string name;    // as written between "- [" and "](", never empty
    std::string source;  // the measurer, optionally " on " and the rig; trimmed, never empty
    std::string path;    // relative to the results base, without "./", still percent-encoded

    friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// One parsed index, in file order. Never changed once parsed; shared by every caller
// that uses it, so a replaced cache does not pull it from under a running search.
using Index = std::shared_ptr<const std::vector<IndexEntry>>;

// The entry of an entry line; none for any other line (headings, prose, malformed
// entries, paths that are not plain relative folders).
std::optional<IndexEntry> parse_index_line(std::string_view line);

// Every entry of the text, or "AutoEq index contains no headphone entries".
std::variant<Index, std::string> parse_index(std::string_view text);

}  // namespace zov::import
