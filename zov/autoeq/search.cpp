/*
 * Filters index entries by the words of a query, ranks the matches and writes the first of them as
 * a JSON array. The query has its aliases expanded, then becomes compact terms, which decide what
 * matches, and one compact whole, which only decides the order. Matches and sort keys point into
 * the caller's entries, so these must stay unchanged until the reply is built.
 */
#include "zov/autoeq/search.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "base/json.h"
#include "zov/autoeq/text.h"

namespace zov::import {

namespace {

// Only `word` is folded, so `lower` must already be lowercase. Words of different lengths are
// unequal.
bool equals_ascii_nocase(std::string_view word, std::string_view lower) {
    return std::equal(word.begin(), word.end(), lower.begin(), lower.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// Compact form drops "&", so "b&w" would be searched as "bw", which "bowerswilkins" does not hold.
// Expanded, it gives the terms "bowers" and "wilkins".
std::string expand_aliases(std::string_view query) {
    std::string expanded;
    for (std::string_view word : words(query)) {
        if (!expanded.empty()) expanded += ' ';
        if (equals_ascii_nocase(word, "b&w"))
            expanded += "bowers & wilkins";
        else if (equals_ascii_nocase(word, "b&o"))
            expanded += "bang & olufsen";
        else
            expanded += word;
    }
    return expanded;
}

// Whether `whole` occurs in the compact name at the start of one of the name's words.
bool at_word_start(std::string_view name, std::string_view compact_name, std::string_view whole) {
    // The pieces laid end to end are the compact name, so their summed sizes are word starts in
    // it. "Sennheiser HD 650" has starts 0, 10 and 12, and "hd650" is found at 10, running across
    // two pieces.
    std::size_t offset = 0;
    for (const std::string& piece : compact_pieces(name)) {
        if (compact_name.substr(offset).starts_with(whole)) return true;
        offset += piece.size();
    }
    return false;
}

struct Match {
    const IndexEntry* entry;
    std::size_t position;
    std::string compact_name;
};

using SortKey = std::tuple<bool, bool, std::string, unsigned, std::string_view, std::string_view, std::size_t>;

}  // namespace

// A source without " on " is compared whole, since find then answers npos.
unsigned measurer_rank(std::string_view source) {
    static constexpr std::string_view kPreferred[] = {"oratory1990", "crinacle", "Rtings", "Innerfidelity"};
    const std::string_view measurer = source.substr(0, source.find(" on "));
    for (unsigned rank = 0; rank < std::size(kPreferred); ++rank)
        if (measurer == kPreferred[rank]) return rank;
    return std::size(kPreferred);
}

korvel::json::Value search_entries(const std::vector<IndexEntry>& entries, std::string_view query,
                                   std::size_t limit) {
    const std::string expanded = expand_aliases(query);
    std::vector<std::string> terms;
    // A lone "&" compacts to nothing and is dropped. A query without any term matches every entry.
    for (std::string_view word : words(expanded))
        if (std::string term = compact(word); !term.empty()) terms.push_back(std::move(term));
    const std::string whole = compact(expanded);

    std::vector<Match> matches;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string name = compact(entries[i].name);
        const bool all = std::all_of(terms.begin(), terms.end(),
                                     [&](const std::string& term) { return name.find(term) != std::string::npos; });
        if (all) matches.push_back(Match{&entries[i], i, std::move(name)});
    }
    std::vector<const IndexEntry*> ordered;
    if (matches.size() < 2) {
        for (const Match& m : matches) ordered.push_back(m.entry);
    } else {
        std::vector<std::pair<SortKey, const IndexEntry*>> keyed;
        keyed.reserve(matches.size());
        for (const Match& m : matches) {
            const IndexEntry& e = *m.entry;
            // False sorts before true, so both tests are negated to put the better matches first.
            // The position comes last and differs between matches, so no two keys are equal and
            // the order is the same on every run, though std::sort is not stable.
            keyed.emplace_back(SortKey{!m.compact_name.starts_with(whole), !at_word_start(e.name, m.compact_name, whole),
                                       lowercase(e.name), measurer_rank(e.source), e.source, e.path, m.position},
                               &e);
        }
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, entry] : keyed) ordered.push_back(entry);
    }

    korvel::json::Value reply = korvel::json::Value::array();
    // The limit applies after the sort, so it cuts off the weakest matches.
    for (std::size_t i = 0; i < ordered.size() && i < limit; ++i) {
        const IndexEntry& e = *ordered[i];
        reply.push_back({{"name", e.name}, {"path", e.path}, {"source", e.source}});
    }
    return reply;
}

}  // namespace zov::import
