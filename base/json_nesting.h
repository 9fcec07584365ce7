#pragma once
// One limit on how deeply the JSON the system takes in may nest, and the nesting of a
// text it wrote, so that what is accepted, what is saved and what is read back agree.

#include <cstddef>
#include <string_view>

#include "base/json_fwd.h"

namespace korvel::json {

// The deepest nesting of arrays and objects the system accepts from outside (request
// bodies, plugin replies, peers' answers), counted from 1 for the outermost; the
// reader's default. A file that keeps such a value is read deeper by as many levels as
// it nests the value in (zov/store/store.h).
inline constexpr std::size_t kMaxDepth = 128;
static_assert(ReadLimits{}.max_depth == kMaxDepth, "the reader refuses by default what is not accepted");

// The deepest nesting of arrays and objects in a JSON text as `parse` counts it (0 for
// a lone scalar). The text is one this system wrote: it is not checked.
std::size_t nesting(std::string_view text);

}  // namespace korvel::json
