/*
 * Matches a JSON record, in object or array form, to its field list and passes each value on by
 * field index. Converting values is left to `set`, and missing members to a later check of the
 * returned flags, such as `require`.
 */
#include "zov/measure/fields.h"

#include <algorithm>

#include "base/json.h"

namespace zov::measure {

namespace json = korvel::json;

namespace {

std::string expected_fields(std::span<const std::string_view> fields) {
    // Two fields read "`a` or `b`"; other counts take the "one of" form.
    if (fields.size() == 2) return "`" + std::string(fields[0]) + "` or `" + std::string(fields[1]) + "`";
    std::string text = "one of ";
    for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? ", `" : "`") + std::string(fields[i]) + "`";
    return text;
}

}  // namespace

std::vector<bool> read_fields(const json::Value& value, const RecordShape& shape,
                              const std::function<void(std::size_t, const json::Value&)>& set) {
    std::vector<bool> seen(shape.fields.size(), false);
    if (value.is_array()) {
        // Checked before the first `set`, so a wrong length stores nothing.
        if (value.size() != shape.fields.size())
            throw json::Error("invalid length " + std::to_string(value.size()) + ", expected " + std::string(shape.name) +
                              " with " + std::to_string(shape.fields.size()) + " elements");
        for (std::size_t i = 0; i < value.size(); ++i) {
            set(i, value[i]);
            // Marks presence only: a null element counts as seen.
            seen[i] = true;
        }
        return seen;
    }
    if (!value.is_object())
        throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected " + std::string(shape.name));
    for (auto it = value.begin(); it != value.end(); ++it) {
        // The index is the place in the declaration, not in the object, so both forms report the
        // same field alike.
        auto at = std::find(shape.fields.begin(), shape.fields.end(), it.key());
        if (at == shape.fields.end()) {
            if (!shape.refuses_unknown) continue;
            // Members met earlier have already gone to `set`.
            throw json::Error("unknown field `" + it.key() + "`, expected " + expected_fields(shape.fields));
        }
        const auto i = static_cast<std::size_t>(at - shape.fields.begin());
        set(i, it.value());
        seen[i] = true;
    }
    return seen;
}

void require(const std::vector<bool>& seen, const RecordShape& shape, std::initializer_list<std::size_t> required) {
    // The order of `required` decides which missing field is named; each index must lie within
    // `shape.fields`.
    for (std::size_t i : required)
        if (!seen[i]) throw json::Error("missing field `" + std::string(shape.fields[i]) + "`");
}

}  // namespace zov::measure
