#pragma once
// A text read in one pass by simdjson's On-Demand front end, for a reader that takes
// the elements of one large array of the root object straight from the text (into its
// own records) rather than from a value tree: a heap node per value is most of the
// cost of reading a large file, and a parsed tape of the whole text most of the rest.
// Everything else of the root becomes a value tree, exactly as `json::parse` gives it.
//
// The text is taken only where `read_quickly` would take it: a text with a NUL byte, a
// bare `-0`, a repeated member or too deep a nesting outside that array gives none,
// and so should anything inside it that its reader does not take as surely as the
// value tree's readers would. The caller then reads the text as before, so that every
// refusal keeps its sentence.
//
// On-Demand checks only what is read: the array's reader must read every value it
// meets to its end (a number as a number, a string as a string...), never step over
// one, or a malformed value there would pass unseen.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include <simdjson.h>

#include "base/json_fwd.h"

namespace korvel::json {

// The bytes past a text's end the parser reads; with fewer readable there, it reads
// from a copy.
inline constexpr std::size_t kQuickReadPadding = simdjson::SIMDJSON_PADDING;

// Reads the array's elements where they lie, in order; false for anything it does
// not take. Called at most once, and only while the rest of the text is still unread.
using ArrayReader = std::function<bool(simdjson::ondemand::array& elements)>;

// The root with member `key` an empty array, its elements handed to `elements`; none
// unless the root is an object whose member `key` is an array, `elements` took it and
// the rest reads quickly. `readable_past_end` bytes after the text may be read.
std::optional<Value> read_around_array(std::string_view text, const ReadLimits& limits, std::string_view key,
                                       const ArrayReader& elements, std::size_t readable_past_end = 0);

// The scalar `value` read to its end, whatever its kind: false where it is no valid
// scalar, or is an array or an object.
bool read_scalar_through(simdjson::ondemand::value& value);

}  // namespace korvel::json
