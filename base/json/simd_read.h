#pragma once
// The two readers behind `json::parse`: a quick one on simdjson for the texts it can
// read exactly as the event reader would, and the event reader on nlohmann for the
// rest and for every refusal, so that a refused text always gets the same sentence.

#include <optional>
#include <string_view>

#include "base/json_fwd.h"

namespace korvel::json {

// The value of `text` exactly as `read_by_events` gives it (the same number kinds,
// members sorted, the same depth limit), or none for any text the quick reader does
// not take: anything refused, a repeated member, a bare `-0`, a NUL byte.
std::optional<Value> read_quickly(std::string_view text, const ReadLimits& limits);

// The reader on nlohmann's events; throws Error with the sentence `parse` promises.
Value read_by_events(std::string_view text, const ReadLimits& limits);

// Whether simdjson may read `text` as the event reader would: no NUL byte and no bare
// `-0` (simdjson gives the unsigned 0 where the event reader keeps a signed one).
bool quick_reader_may_take(std::string_view text);

}  // namespace korvel::json
