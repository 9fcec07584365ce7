#pragma once
// The headphone search behind GET /autoeq/search: the index entries whose names hold
// every word of the query, compared in compact form (letters and digits only, in
// lowercase, so "HD650", "hd 650" and "HD-650" are one), the best matches first.

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "zov/autoeq/index.h"

namespace zov::import {

// The preference among measurers of one headphone, 0 first: two reviewers whose rigs
// the results trust most, then "Rtings", then "Innerfidelity", then everyone else (4).
// The measurer is the source before its first " on ", compared exactly.
unsigned measurer_rank(std::string_view source);

// At most `limit` matching entries as [{"name", "path", "source"}], ordered: names that
// begin with the whole query, then names where it begins a word, then the others; in
// each group by lowercase name, measurer rank, source, path and index position. "b&w"
// and "b&o" as query words stand for their makers' full names.
korvel::json::Value search_entries(const std::vector<IndexEntry>& entries, std::string_view query,
                                   std::size_t limit);

}  // namespace zov::import
