#pragma once
// Reading the measurement's request records. A record comes as a JSON object of its
// members or as an array of every member in declaration order. Messages follow one
// form: "missing field `k`", "unknown field `k`, expected one of `a`, `b`", "invalid
// length 3, expected struct Heartbeat with 2 elements", "invalid type: string,
// expected struct Report". The body reader has already refused repeated members.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"

namespace zov::measure {

struct RecordShape {
    std::string_view name;                    // "struct Report"
    std::span<const std::string_view> fields;  // in declaration order
    bool refuses_unknown = true;              // else members it does not list are ignored
};

// Calls `set(field index, value)` for every member given (all of them for the array
// form, which must hold exactly one value per field) and answers which were seen.
std::vector<bool> read_fields(const korvel::json::Value& value, const RecordShape& shape,
                              const std::function<void(std::size_t, const korvel::json::Value&)>& set);

// Throws "missing field `k`" for the first field in `required` that was not seen.
void require(const std::vector<bool>& seen, const RecordShape& shape, std::initializer_list<std::size_t> required);

}  // namespace zov::measure
