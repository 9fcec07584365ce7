#pragma once
// How every Sweep Tune and Sound check record is read from JSON: strictly, by its
// listed keys, as an object or as an array of its values in key order, with the
// reader's standard sentences ("unknown field `k`, expected `a` or `b`", "missing field
// `k`", "invalid type: string \"x\", expected u64", "invalid length 2, expected struct
// SaveRequest with 4 elements", "unknown variant `x`, expected `flat` or `current`").
// Every failure throws korvel::json::Error.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zov::sweep_tune {

namespace json = korvel::json;

// What a reader found, as its sentences name it: "null", "boolean `true`", "integer
// `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string found(const json::Value& value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(const std::vector<std::string_view>& names);

// One record being read: its keys in declared order. An array form is turned into the
// object of those keys (null for an absent optional value) once its length is checked.
class Record {
public:
    struct Key {
        std::string_view name;
        bool required = true;
    };
    // `what` names the record in type errors ("struct SessionRequest").
    Record(const json::Value& value, std::string_view what, std::initializer_list<Key> keys);

    // The value of a key that is present and not null; nullptr otherwise.
    const json::Value* get(std::string_view key) const;
    // The value of a required key.
    const json::Value& need(std::string_view key) const;

    std::string text(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    std::optional<std::uint64_t> opt_u64(std::string_view key) const;
    double number(std::string_view key) const;
    std::optional<double> opt_number(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_boolean(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;

private:
    json::Value object_;
};

// Values on their own, for members and list elements.
std::string read_text(const json::Value& value);
std::uint64_t read_u64(const json::Value& value);
std::uint32_t read_u32(const json::Value& value);
double read_number(const json::Value& value);
bool read_bool(const json::Value& value);

// An enumeration's name: the JSON string, or an object whose only member is the name
// with null as its value. Answers the index of the name in `names`.
std::size_t read_variant(const json::Value& value, std::string_view what, const std::vector<std::string_view>& names);

}  // namespace zov::sweep_tune
